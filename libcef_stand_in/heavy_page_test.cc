// The stand-in browser under pages that send more than it can show: a huge
// body, a body that never ends, one endless line, thousands of iframes.
// While such a page loads, a probe measures how long a task posted to the
// UI thread waits, the process's private memory and its number of threads.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/page_loader.h"
#include "libcef_stand_in/page_view.h"
#include "libcef_stand_in/testing/page_text.h"
#include "libcef_stand_in/testing/recording_client.h"
#include "testing/http/canned_http_server.h"

namespace cef_stand_in {
namespace {

using std::chrono::milliseconds;
using testing_http::AcceptSoon;
using testing_http::Listen;
using testing_http::ReadRequestTarget;
using testing_http::Winsock;
using std::chrono::steady_clock;

// The window answers within a tenth of a second on a quiet machine. On one
// that other programs keep busy, creating a bare window alone can take most
// of a second; the bound leaves that room and is still far below a freeze.
constexpr DWORD kWorstUiLatencyMs = 1000;
constexpr size_t kMaxMemoryGrowth = 200u << 20;
// The UI thread, the loads and the stand-in's helpers; a thread per frame
// would be thousands.
constexpr int kMaxClientThreads = 64;
constexpr int kFramesOfPage = 3000;

// The line that the long bodies repeat.
const std::string kLine = "a line of the page that goes on and on\n";

// What the server sends for a target.
enum class Body { kHuge, kEndless, kOneLine, kFrames, kFrame, kNone };

// A page server on an ephemeral loopback port that answers each connection
// on a thread of its own. Its bodies are sent piece by piece, so that the
// server holds little of them.
class PageServer {
 public:
  PageServer()
      : listener_(Listen(SOMAXCONN, &port_)),
        acceptor_([this] { Accept(); }) {}
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  ~PageServer() {
    stop_ = true;
    acceptor_.join();
    closesocket(listener_);
    // Each answer ends at its next send, by the send time-out at the latest.
    for (int i = 0; i < 1000 && answering_ > 0; ++i)
      Sleep(10);
    EXPECT_EQ(answering_, 0) << "the server's answers did not end";
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  int answering() const { return answering_; }

 private:
  void Accept() {
    while (!stop_) {
      SOCKET client = AcceptSoon(listener_);
      if (client == INVALID_SOCKET)
        continue;
      ++answering_;
      std::thread([this, client] {
        Answer(client);
        closesocket(client);
        --answering_;
      }).detach();
    }
  }

  static Body BodyOf(const std::string& target) {
    if (target == "/huge")
      return Body::kHuge;
    if (target == "/endless")
      return Body::kEndless;
    if (target == "/one-line")
      return Body::kOneLine;
    if (target == "/frames")
      return Body::kFrames;
    if (target.starts_with("/frame/"))
      return Body::kFrame;
    return Body::kNone;
  }

  bool Send(SOCKET client, const std::string& bytes) {
    return !stop_ && send(client, bytes.data(), static_cast<int>(bytes.size()),
                          0) == static_cast<int>(bytes.size());
  }

  // Sends `piece` until `total` bytes are sent (for ever when 0), the
  // client stops reading or the server stops.
  void SendRepeated(SOCKET client, const std::string& piece, size_t total) {
    for (size_t sent = 0; total == 0 || sent < total; sent += piece.size()) {
      if (!Send(client, piece))
        return;
    }
  }

  void Answer(SOCKET client) {
    const DWORD timeout_ms = 1000;
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO,
               reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
    const std::string target = ReadRequestTarget(client, timeout_ms);
    const std::string plain =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    std::string piece;
    while (piece.size() < 64 * 1024)
      piece += kLine;
    switch (BodyOf(target)) {
      case Body::kHuge: {
        const size_t total = (200u << 20) / piece.size() * piece.size();
        if (Send(client, plain + "Content-Length: " + std::to_string(total) +
                             "\r\n\r\n"))
          SendRepeated(client, piece, total);
        break;
      }
      case Body::kEndless:
        if (Send(client, plain + "\r\n"))
          SendRepeated(client, piece, 0);
        break;
      case Body::kOneLine:
        if (Send(client, plain + "\r\n"))
          SendRepeated(client, std::string(piece.size(), 'x'), 16u << 20);
        break;
      case Body::kFrames: {
        std::string page = "<html><body>";
        for (int i = 0; i < kFramesOfPage; ++i)
          page += "<iframe src=\"/frame/" + std::to_string(i) + "\"></iframe>";
        page += "</body></html>";
        Send(client,
             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
             "Connection: close\r\nContent-Length: " +
                 std::to_string(page.size()) + "\r\n\r\n" + page);
        break;
      }
      case Body::kFrame: {
        const std::string text = "frame " + target.substr(7);
        Send(client, plain + "Content-Length: " + std::to_string(text.size()) +
                         "\r\n\r\n" + text);
        break;
      }
      case Body::kNone:
        Send(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        break;
    }
    shutdown(client, SD_SEND);
  }

  Winsock winsock_;
  int port_ = 0;
  SOCKET listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answering_{0};
  std::thread acceptor_;
};

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(),
                       reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof(counters));
  return counters.PrivateUsage;
}

int ThreadsOfProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return -1;
  int threads = 0;
  THREADENTRY32 entry = {sizeof(entry)};
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId())
      ++threads;
  }
  CloseHandle(snapshot);
  return threads;
}

// Samples, until it is destroyed, how long a task posted to the UI thread
// waits until it runs, the process's private memory and its threads other
// than the server's.
class Probe {
 public:
  explicit Probe(const PageServer& server)
      : server_(server),
        memory_at_start_(PrivateBytes()),
        memory_peak_(memory_at_start_),
        thread_([this] { Sample(); }) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    stop_ = true;
    thread_.join();
  }

  DWORD worst_latency_ms() const { return worst_latency_ms_; }
  size_t memory_growth() const { return memory_peak_ - memory_at_start_; }
  int most_threads() const { return most_threads_; }

 private:
  void Sample() {
    while (!stop_) {
      // When the task ran; an unresponsive thread shows as the wait's
      // bound.
      auto ran_at = std::make_shared<std::atomic<ULONGLONG>>(0);
      const ULONGLONG posted = GetTickCount64();
      CefPostTask(TID_UI, base::BindOnce(
                              [](std::shared_ptr<std::atomic<ULONGLONG>> at) {
                                *at = GetTickCount64();
                              },
                              ran_at));
      while (!*ran_at && GetTickCount64() - posted < 20000)
        Sleep(1);
      const ULONGLONG ran = ran_at->load();
      const DWORD latency =
          static_cast<DWORD>((ran ? ran : GetTickCount64()) - posted);
      worst_latency_ms_ = std::max<DWORD>(worst_latency_ms_, latency);
      memory_peak_ = std::max(memory_peak_.load(), PrivateBytes());
      most_threads_ =
          std::max(most_threads_.load(),
                   ThreadsOfProcess() - server_.answering() - 2);
      Sleep(10);
    }
  }

  const PageServer& server_;
  const size_t memory_at_start_;
  std::atomic<bool> stop_{false};
  std::atomic<DWORD> worst_latency_ms_{0};
  std::atomic<size_t> memory_peak_;
  std::atomic<int> most_threads_{0};
  std::thread thread_;
};

// Counts the loads that end and fail.
class CountingClient : public CefClient,
                       public CefLifeSpanHandler,
                       public CefLoadHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = browser;
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int status) override {
    ++(frame->IsMain() ? main_loaded_ : sub_loaded_);
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode code, const CefString& text,
                   const CefString& url) override {
    ++failed_;
  }

  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }
  int main_loaded() const { return main_loaded_; }
  int sub_loaded() const { return sub_loaded_; }
  int failed() const { return failed_; }

 private:
  std::mutex mutex_;
  CefRefPtr<CefBrowser> browser_;
  std::atomic<int> main_loaded_{0};
  std::atomic<int> sub_loaded_{0};
  std::atomic<int> failed_{0};
  IMPLEMENT_REFCOUNTING(CountingClient);
};

// Polls `condition` every 20 ms for at most `timeout_ms`.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms) {
  const auto end = steady_clock::now() + milliseconds(timeout_ms);
  while (!condition()) {
    if (steady_clock::now() >= end)
      return false;
    Sleep(20);
  }
  return true;
}

std::wstring PageText(CefRefPtr<CefBrowser> browser) {
  return ReadPageText(browser->GetHost()->GetWindowHandle());
}

std::wstring WithoutLineBreaks(std::wstring text) {
  std::erase_if(text, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
  return text;
}

class HeavyPageTest : public StandInTest {
 protected:
  CefRefPtr<CountingClient> Open(const std::string& url) {
    CefRefPtr<CountingClient> client = StandInTest::Open<CountingClient>(url);
    EXPECT_TRUE(WaitUntil([&] { return client->browser() != nullptr; }, 10000))
        << "no browser for " << url;
    return client;
  }

  PageServer server_;
};

TEST_F(HeavyPageTest, ABodyTooLongToKeepShowsItsBeginningPromptly) {
  const struct {
    const char* target;
    std::string first_line;
  } cases[] = {
      {"/huge", kLine},
      {"/endless", kLine},
      {"/one-line", std::string(PageView::kMaxLineChars * 3, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CefRefPtr<CountingClient> client = Open(server_.Url(c.target));
    ASSERT_TRUE(client->browser());
    Probe probe(server_);
    ASSERT_TRUE(WaitUntil([&] { return client->main_loaded() == 1; }, 30000))
        << "the page did not finish loading";
    ASSERT_TRUE(WaitUntil([&] { return !PageText(client->browser()).empty(); },
                          5000))
        << "the page showed no text";
    EXPECT_EQ(client->failed(), 0);

    const std::wstring shown = PageText(client->browser());
    EXPECT_LE(WithoutLineBreaks(shown).size(), PageView::kMaxShownChars);
    std::wstring sent;
    while (sent.size() < 2 * PageView::kMaxShownChars)
      sent += std::wstring(c.first_line.begin(), c.first_line.end());
    EXPECT_TRUE(WithoutLineBreaks(sent).starts_with(WithoutLineBreaks(shown)))
        << "shown text is not the body's beginning";
    for (size_t line = 0, end; line < shown.size(); line = end + 2) {
      end = std::min(shown.find(L"\r\n", line), shown.size());
      EXPECT_LE(end - line, PageView::kMaxLineChars) << "line at " << line;
    }

    EXPECT_LT(probe.worst_latency_ms(), kWorstUiLatencyMs);
    EXPECT_LT(probe.memory_growth(), kMaxMemoryGrowth);
    client->browser()->GetHost()->CloseBrowser(true);
  }
}

TEST_F(HeavyPageTest, APageOfThousandsOfFramesLoadsQuicklyOnFewThreads) {
  CefRefPtr<CountingClient> client = Open(server_.Url("/frames"));
  ASSERT_TRUE(client->browser());
  Probe probe(server_);
  const int frames = static_cast<int>(kMaxSubFrames);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return client->main_loaded() == 1 && client->sub_loaded() == frames;
      },
      120000))
      << "the frames did not finish loading: " << client->sub_loaded()
      << " of " << frames;
  EXPECT_EQ(client->failed(), 0);
  // Further iframes stay empty, as in Chromium.
  EXPECT_EQ(client->browser()->GetFrameCount(), kMaxSubFrames + 1);

  // The frames' texts in the order of the frames, whatever order they came
  // in, as far as they fit.
  std::wstring all_frames;
  for (int i = 0; i < frames; ++i)
    all_frames += L"frame " + std::to_wstring(i) + L"\r\n\r\n";
  const std::wstring first_frames =
      all_frames.substr(0, all_frames.find(L"frame 3"));
  EXPECT_TRUE(WaitUntil(
      [&] { return PageText(client->browser()).starts_with(first_frames); },
      5000))
      << "the first frames' texts are not shown in order";
  const std::wstring shown = PageText(client->browser());
  EXPECT_TRUE(all_frames.starts_with(shown));
  EXPECT_LE(static_cast<size_t>(std::count(shown.begin(), shown.end(), L'\n')),
            PageView::kMaxShownLines);

  EXPECT_LT(probe.worst_latency_ms(), kWorstUiLatencyMs);
  EXPECT_LT(probe.most_threads(), kMaxClientThreads);
  EXPECT_GT(probe.most_threads(), 0);
}

}  // namespace
}  // namespace cef_stand_in
