// Network loads against real servers on loopback: the tls fixture's
// openssl servers, and plain HTTP servers and silent listeners of the
// tests' own. Only loopback addresses are ever contacted; the unknown host
// is asked of the sandbox's resolver, which knows no network.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "include/internal/cef_types.h"
#include "libcef_stand_in/net/url_loader.h"
#include "libcef_stand_in/testing/loopback_http.h"

namespace cef_stand_in {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A port that nothing listens on: refused at once.
int ClosedPort() {
  // Constructed before the first socket call below and destroyed after closesocket has run.
  Winsock winsock;
  int port = 0;
  // Listen stores the port it got in `port`; closing the socket straight away leaves a number that
  // nothing listens on.
  closesocket(Listen(1, &port));
  return port;
}

// Every line in `headers` must bring its own "\r\n", because the Connection line follows directly.
// Response("200 OK", "", "x") gives "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nx". No length is
// sent, so the end of the connection marks the end of the body.
std::string Response(const std::string& status_line,
                     const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

// A plain HTTP server on an ephemeral loopback port that answers each
// request with the canned response of its target (404 for others) and
// records the targets it was asked for.
class CannedHttpServer {
 public:
  // Listening starts before the constructor returns, so a test may load from Url() at once: a
  // connection waits in the backlog until the thread accepts it.
  explicit CannedHttpServer(std::map<std::string, std::string> responses)
      : responses_(std::move(responses)),
        listener_(Listen(8, &port_)),
        thread_([this] { Serve(); }) {}
  // The thread holds `this`, so the object must stay where it was built.
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;
  ~CannedHttpServer() {
    stop_ = true;
    // The thread still uses listener_ until it has seen stop_, so it is joined before the socket
    // is closed.
    thread_.join();
    closesocket(listener_);
  }

  std::wstring Url(const std::string& target) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) +
           std::wstring(target.begin(), target.end());
  }
  // Returns a copy made under the lock, as the server thread may still be appending.
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  void Serve() {
    while (!stop_) {
      // stop_ is looked at only between calls, so the destructor's join waits until AcceptSoon
      // returns; without a client it yields INVALID_SOCKET and the loop checks again. Clients are
      // served one at a time.
      SOCKET client = AcceptSoon(listener_);
      if (client == INVALID_SOCKET)
        continue;
      Answer(client);
      closesocket(client);
    }
  }

  void Answer(SOCKET client) {
    const std::string target = ReadRequestTarget(client, 2000);
    {
      // The target is recorded before the answer is sent, so once a load has returned with its
      // response, targets() already contains that request.
      std::lock_guard<std::mutex> lock(mutex_);
      targets_.push_back(target);
    }
    // The match is exact and includes the query: "/new?a=1" is a different key from "/new". The
    // map is const, so this thread reads it without the lock.
    auto found = responses_.find(target);
    const std::string response =
        found != responses_.end() ? found->second
                                  : Response("404 Not Found", "", "");
    send(client, response.data(), static_cast<int>(response.size()), 0);
    // Ends the sending side after the queued bytes, which tells the client that the body is
    // complete.
    shutdown(client, SD_SEND);
  }

  // Members are built in this order and destroyed in reverse, so winsock_ comes before the Listen
  // call that fills listener_ and outlives the sockets.
  Winsock winsock_;
  const std::map<std::string, std::string> responses_;
  // Must stay above listener_: Listen writes the port through &port_, and an initializer running
  // later would set it back to 0.
  int port_ = 0;
  SOCKET listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  // Must stay last: Serve starts running during construction and uses the listener, the stop flag,
  // the mutex and the target list.
  std::thread thread_;
};

// A loopback listener that never accepts: connections complete in the
// kernel's backlog and their requests go unanswered.
class SilentListener {
 public:
  // The smallest backlog is requested, so that FillBacklog needs few connections to exhaust it.
  SilentListener() : listener_(Listen(0, &port_)) {}
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() {
    for (SOCKET client : clients_)
      closesocket(client);
    closesocket(listener_);
  }

  std::wstring Url() const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/";
  }

  // Queues connections until one goes unanswered: the backlog is full and
  // the kernel drops every further connection request.
  bool FillBacklog() {
    // Bounded at 16 attempts of at most 200 ms each, about 3.2 s if the queue never fills.
    for (int i = 0; i < 16; ++i) {
      SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      // Kept open until the destructor, including the unanswered one: the queued connections have
      // to go on occupying the backlog while the test runs.
      clients_.push_back(client);
      // Non-blocking, so that connect returns at once and select below decides how long to wait
      // for the handshake.
      u_long non_blocking = 1;
      ioctlsocket(client, FIONBIO, &non_blocking);
      sockaddr_in address = Loopback(port_);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(client, &writable);
      timeval wait = {0, 200000};
      // A socket becomes writable once its connection is established, so 0 after 200 ms means that
      // the kernel did not answer this one. Otherwise the connection took a place in the queue and
      // the next is tried.
      if (select(0, nullptr, &writable, nullptr, &wait) == 0)
        return true;
    }
    return false;
  }

 private:
  Winsock winsock_;
  int port_ = 0;
  SOCKET listener_;
  std::vector<SOCKET> clients_;
};

// Puts a whole response into the folder that the tls fixture's servers
// serve. Their responses need a length: see testing/tls/start_server.sh.
void WriteResponse(const std::string& name, const std::string& status_line,
                   const std::string& headers, const std::string& body) {
  // Binary mode keeps each "\r\n" as written; text mode would turn it into "\r\r\n" on Windows. An
  // existing page of the same name is replaced.
  std::ofstream file(std::string("Z:") + KESTO_TLS_PAGES_DIR + "/" + name,
                     std::ios::binary | std::ios::trunc);
  // The length is counted in bytes of `body`, so an empty body gives "Content-Length: 0". The file
  // is flushed and closed when the function returns, before the caller loads it.
  file << "HTTP/1.0 " << status_line << "\r\n" << headers
       << "Content-Length: " << body.size() << "\r\n\r\n"
       << body;
  // A fatal assertion leaves only this function; the calling test goes on with its next statement.
  ASSERT_TRUE(file.good()) << name;
}

// The certificate is checked against the host name "localhost" used here. `path` has no leading
// slash and must be ASCII, since each char is widened on its own.
std::wstring HttpsUrl(int port, const std::string& path) {
  return L"https://localhost:" + std::to_wstring(port) + L"/" +
         std::wstring(path.begin(), path.end());
}

// Besides the code, this checks that nothing of a response leaks into a failed load: no status, no
// type and no body.
void ExpectFailure(const LoadResult& result, int code) {
  EXPECT_EQ(result.error_code, code) << NetErrorText(result.error_code);
  EXPECT_EQ(result.http_status, 0);
  EXPECT_EQ(result.mime_type, "");
  EXPECT_EQ(result.body, "");
}

TEST(NetErrorTextTest, GivesCefNamesAndFailedForUnknownCodes) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {ERR_NONE, ""},
      {ERR_ABORTED, "ERR_ABORTED"},
      {ERR_TIMED_OUT, "ERR_TIMED_OUT"},
      {ERR_CONNECTION_REFUSED, "ERR_CONNECTION_REFUSED"},
      {ERR_NAME_NOT_RESOLVED, "ERR_NAME_NOT_RESOLVED"},
      {ERR_CONNECTION_TIMED_OUT, "ERR_CONNECTION_TIMED_OUT"},
      {ERR_CERT_COMMON_NAME_INVALID, "ERR_CERT_COMMON_NAME_INVALID"},
      {ERR_CERT_DATE_INVALID, "ERR_CERT_DATE_INVALID"},
      {ERR_CERT_AUTHORITY_INVALID, "ERR_CERT_AUTHORITY_INVALID"},
      {ERR_CERT_INVALID, "ERR_CERT_INVALID"},
      {ERR_INVALID_URL, "ERR_INVALID_URL"},
      {ERR_UNKNOWN_URL_SCHEME, "ERR_UNKNOWN_URL_SCHEME"},
      {ERR_INVALID_RESPONSE, "ERR_INVALID_RESPONSE"},
      {ERR_FAILED, "ERR_FAILED"},
      {-1, "ERR_FAILED"},
      {-199, "ERR_FAILED"},
      {12157, "ERR_FAILED"},
  };
  // The code is printed on failure because several cases expect the same "ERR_FAILED" text.
  for (const auto& c : cases)
    EXPECT_EQ(NetErrorText(c.code), c.text) << c.code;
}

TEST(HttpsLoadTest, TrustedServerDeliversStatusTypeCharsetAndBody) {
  const std::string html = "<html><body>kesto</body></html>";
  // The body must come back as these raw bytes, not converted to another encoding. The last hex
  // escape ends at "<", which is not a hex digit.
  const std::string gbk = "<html>\xC4\xE3\xBA\xC3</html>";  // 你好
  WriteResponse("valid_page.html", "200 OK", "Content-Type: text/html\r\n",
                html);
  WriteResponse("valid_gbk", "200 OK",
                "Content-Type: Text/HTML; Charset=\"GBK\"\r\n", gbk);
  // The second page's header, Text/HTML; Charset="GBK", has to arrive as "text/html" and "gbk":
  // lower-cased and with the quotes removed.
  const struct {
    std::wstring url;
    std::string charset;
    std::string body;
  } cases[] = {
      {HttpsUrl(KESTO_TLS_PORT_VALID, "valid_page.html"), "", html},
      {HttpsUrl(KESTO_TLS_PORT_VALID, "valid_gbk"), "gbk", gbk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    const LoadResult result = LoadHttpUrl(c.url, nullptr);
    EXPECT_EQ(result.error_code, ERR_NONE) << NetErrorText(result.error_code);
    EXPECT_EQ(result.http_status, 200);
    EXPECT_EQ(result.mime_type, "text/html");
    EXPECT_EQ(result.charset, c.charset);
    EXPECT_EQ(result.body, c.body);
  }
}

TEST(HttpsLoadTest, RefusedCertificateGivesItsErrorAndNoResponse) {
  // Every server has the page, so only the certificate stands between the
  // loader and a response.
  WriteResponse("refused.html", "200 OK", "Content-Type: text/html\r\n",
                "<html>must not arrive</html>");
  // The valid server answers this one, and only the redirect's target has the expired certificate.
  // The load must report the second hop's error with status 0, not the 302 already received.
  WriteResponse("to_expired", "302 Found",
                "Location: https://localhost:" +
                    std::to_string(KESTO_TLS_PORT_EXPIRED) +
                    "/refused.html\r\n",
                "");
  const struct {
    std::wstring url;
    int code;
  } cases[] = {
      {HttpsUrl(KESTO_TLS_PORT_EXPIRED, "refused.html"), ERR_CERT_DATE_INVALID},
      {HttpsUrl(KESTO_TLS_PORT_UNKNOWN_CA, "refused.html"),
       ERR_CERT_AUTHORITY_INVALID},
      {HttpsUrl(KESTO_TLS_PORT_WRONG_NAME, "refused.html"),
       ERR_CERT_COMMON_NAME_INVALID},
      {HttpsUrl(KESTO_TLS_PORT_VALID, "to_expired"), ERR_CERT_DATE_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    ExpectFailure(LoadHttpUrl(c.url, nullptr), c.code);
  }
}

TEST(HttpLoadTest, ErrorStatusIsAResponse) {
  CannedHttpServer server(
      {{"/gone", Response("404 Not Found", "Content-Type: text/html\r\n",
                          "<html>no such page</html>")},
       {"/broken", Response("500 Internal Server Error", "", "oops")}});
  // A flag that stays false must not disturb a load; the second load below passes null instead.
  const std::atomic<bool> never_cancelled{false};
  LoadResult result = LoadHttpUrl(server.Url("/gone"), &never_cancelled);
  EXPECT_EQ(result.error_code, ERR_NONE);
  EXPECT_EQ(result.http_status, 404);
  EXPECT_EQ(result.mime_type, "text/html");
  EXPECT_EQ(result.body, "<html>no such page</html>");

  result = LoadHttpUrl(server.Url("/broken"), nullptr);
  EXPECT_EQ(result.error_code, ERR_NONE);
  EXPECT_EQ(result.http_status, 500);
  EXPECT_EQ(result.mime_type, "");
  EXPECT_EQ(result.body, "oops");
}

TEST(HttpLoadTest, ReadsMimeTypeAndCharsetOfContentType) {
  // The third header has blanks around the type, the parameter name and the equals sign, all of
  // which are dropped. An empty charset value gives "", and "charsetx" must not match as a prefix
  // of another name.
  const struct {
    const char* header;
    const char* mime_type;
    const char* charset;
  } cases[] = {
      {"text/html", "text/html", ""},
      {"text/html; charset=UTF-8", "text/html", "utf-8"},
      {" Text/Plain ;Charset = \"ISO-8859-1\" ", "text/plain", "iso-8859-1"},
      {"text/plain; format=flowed; charset=gbk; x=1", "text/plain", "gbk"},
      {"application/json;charset=", "application/json", ""},
      {"text/html; charsetx=utf-8", "text/html", ""},
  };
  std::map<std::string, std::string> responses;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The target is the case's index, "/0", "/1" and so on, so one server can hold a separate
    // header for each case.
    responses["/" + std::to_string(i)] = Response(
        "200 OK", std::string("Content-Type: ") + cases[i].header + "\r\n",
        "x");
  }
  CannedHttpServer server(responses);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].header);
    const LoadResult result =
        LoadHttpUrl(server.Url("/" + std::to_string(i)), nullptr);
    EXPECT_EQ(result.error_code, ERR_NONE);
    EXPECT_EQ(result.mime_type, cases[i].mime_type);
    EXPECT_EQ(result.charset, cases[i].charset);
    EXPECT_EQ(result.body, "x");
  }
}

TEST(HttpLoadTest, FollowsRedirectsAndSendsNoFragment) {
  CannedHttpServer server(
      {{"/old", Response("302 Found", "Location: /new?a=1\r\n", "")},
       {"/new?a=1", Response("200 OK", "Content-Type: text/html\r\n", "new")}});
  // The "?x=1" stands after the "#", so it belongs to the fragment and is not a query: the server
  // must be asked for plain "/old".
  const LoadResult result = LoadHttpUrl(server.Url("/old#/login?x=1"), nullptr);
  EXPECT_EQ(result.error_code, ERR_NONE);
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.body, "new");
  // Exact equality also rules out repeated requests and a fragment carried over to the redirect's
  // target.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/old", "/new?a=1"}));
}

TEST(HttpLoadTest, LoopbackGoesAroundTheProxy) {
  CannedHttpServer server({{"/", Response("200 OK", "", "direct")}});
  const std::wstring port = std::to_wstring(ClosedPort());
  // Wine's WinHTTP takes its default proxy from http_proxy; this one
  // refuses every connection.
  ASSERT_TRUE(SetEnvironmentVariableW(
      L"http_proxy", (L"http://127.0.0.1:" + port).c_str()));
  std::wstring localhost_url = server.Url("/");
  localhost_url.replace(localhost_url.find(L"127.0.0.1"), 9, L"localhost");
  const LoadResult by_address = LoadHttpUrl(server.Url("/"), nullptr);
  const LoadResult by_name = LoadHttpUrl(localhost_url, nullptr);
  // Other hosts go to the proxy, which refuses.
  const LoadResult elsewhere =
      LoadHttpUrl(L"http://no-such-host.invalid/", nullptr);
  // The variable belongs to the whole process, so it is removed once the three loads are done,
  // before later tests can pick it up.
  SetEnvironmentVariableW(L"http_proxy", nullptr);
  EXPECT_EQ(by_address.body, "direct");
  EXPECT_EQ(by_name.body, "direct");
  // Shows that the proxy setting was in force: loaded directly, an unknown host gives
  // ERR_NAME_NOT_RESOLVED, as the next test expects.
  EXPECT_EQ(elsewhere.error_code, ERR_CONNECTION_REFUSED);
}

TEST(LoadFailureTest, MapsConnectionAndAddressFailures) {
  // Invalid URLs here lack a scheme or a host, or have a port above 65535. The last two have a
  // readable scheme that the loader does not support, which is a different error.
  const struct {
    std::wstring url;
    int code;
  } cases[] = {
      {L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/",
       ERR_CONNECTION_REFUSED},
      {L"https://no-such-host.invalid/", ERR_NAME_NOT_RESOLVED},
      {L"", ERR_INVALID_URL},
      {L"no url at all", ERR_INVALID_URL},
      {L"http://", ERR_INVALID_URL},
      {L"https:///path", ERR_INVALID_URL},
      {L"http://127.0.0.1:99999/", ERR_INVALID_URL},
      {L"ftp://127.0.0.1/", ERR_UNKNOWN_URL_SCHEME},
      {L"data:text/html,x", ERR_UNKNOWN_URL_SCHEME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    ExpectFailure(LoadHttpUrl(c.url, nullptr), c.code);
  }
}

class LoadTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLoadTimeoutsForTesting(500, 500); }
  // Zeros restore the defaults; the short time-outs would otherwise stay in force for the tests
  // that follow.
  void TearDown() override { SetLoadTimeoutsForTesting(0, 0); }
};

TEST_F(LoadTimeoutTest, UnansweredConnectIsConnectionTimedOut) {
  SilentListener listener;
  // Without a full backlog the kernel would complete the connection, and the load would fail later
  // with ERR_TIMED_OUT, as in the next test. This runs before the clock starts because filling
  // takes time of its own.
  ASSERT_TRUE(listener.FillBacklog());
  const auto start = steady_clock::now();
  ExpectFailure(LoadHttpUrl(listener.Url(), nullptr), ERR_CONNECTION_TIMED_OUT);
  // The lower bound leaves 100 ms of slack under the 500 ms time-out and shows that the load
  // really waited; the upper one is below the 10 s default, so the test's setting must have
  // applied.
  EXPECT_GE(steady_clock::now() - start, milliseconds(400));
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
}

TEST_F(LoadTimeoutTest, UnansweredRequestIsTimedOut) {
  // The backlog is left empty here, so connecting succeeds and it is the wait for the response
  // that runs out.
  SilentListener listener;
  const auto start = steady_clock::now();
  ExpectFailure(LoadHttpUrl(listener.Url(), nullptr), ERR_TIMED_OUT);
  EXPECT_GE(steady_clock::now() - start, milliseconds(400));
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
}

TEST(LoadCancelTest, CancelledLoadReturnsAbortedPromptly) {
  // The request waits for an answer that would take the full 30 s time-out.
  SilentListener listener;
  std::atomic<bool> cancelled{false};
  // The flag is set from another thread because LoadHttpUrl blocks this one.
  std::thread canceller([&cancelled] {
    std::this_thread::sleep_for(milliseconds(300));
    cancelled = true;
  });
  const auto start = steady_clock::now();
  ExpectFailure(LoadHttpUrl(listener.Url(), &cancelled), ERR_ABORTED);
  const auto elapsed = steady_clock::now() - start;
  // Joined after the time is taken, so the join does not count; a std::thread destroyed while
  // still joinable would end the process.
  canceller.join();
  EXPECT_GE(elapsed, milliseconds(300));
  // Allows about 700 ms after the flag is set for the poll to notice it, far less than the
  // request's own time-out.
  EXPECT_LT(elapsed, milliseconds(1000));

  // Already cancelled: nothing is loaded.
  CannedHttpServer server({{"/", Response("200 OK", "", "x")}});
  // `cancelled` is still true from the first half, so the load must give up before it sends a
  // request; the empty target list confirms that.
  ExpectFailure(LoadHttpUrl(server.Url("/"), &cancelled), ERR_ABORTED);
  EXPECT_TRUE(server.targets().empty());
}

}  // namespace
}  // namespace cef_stand_in
