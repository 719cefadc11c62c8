/*
 * Serves fixed HTTP responses on a loopback port, one connection at a time, from a single
 * background thread. For each connection the thread reads the request target, records it under the
 * mutex, looks up the response by exact target and sends it, whole or in paced chunks. Winsock
 * must be started before a server is constructed, since the constructor opens the listening
 * socket, and must outlast it.
 */
#include "testing/http/canned_http_server.h"

#include <algorithm>

namespace testing_http {

Winsock::Winsock() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

Winsock::~Winsock() {
  WSACleanup();
}

sockaddr_in Loopback(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

SOCKET Listen(int backlog, int* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
  sockaddr_in address = Loopback(0);
  int length = sizeof(address);
  bind(s, reinterpret_cast<sockaddr*>(&address), length);
  listen(s, backlog);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

SOCKET AcceptSoon(SOCKET listener) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  // Waits 20 ms at most, so that Serve gets to check stop_ regularly even when nobody connects.
  timeval wait = {0, 20000};
  if (select(0, &readable, nullptr, nullptr, &wait) != 1)
    return INVALID_SOCKET;
  return accept(listener, nullptr, nullptr);
}

std::string ReadRequestTarget(SOCKET client, DWORD timeout_ms) {
  // The timeout applies to each recv, not to the request as a whole.
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO,
             reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
  std::string request;
  char buffer[1024];
  int received;
  while (request.find("\r\n\r\n") == std::string::npos &&
         (received = recv(client, buffer, sizeof(buffer), 0)) > 0) {
    request.append(buffer, received);
  }
  // For "GET /a?b=1 HTTP/1.1" begin is 4 and the next space is at 10, which yields "/a?b=1". An
  // empty request has no space: npos + 1 wraps to 0 and the result is empty.
  const size_t begin = request.find(' ') + 1;
  return request.substr(begin, request.find(' ', begin) - begin);
}

// Each line in `headers` must bring its own CRLF, because the Connection header follows directly.
std::string Response(const std::string& status_line,
                     const std::string& headers,
                     const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

// The event is manual-reset: once signalled it stays so, and later chunks are not held either.
CannedHttpServer::CannedHttpServer(std::map<std::string, std::string> responses)
    : responses_(std::move(responses)),
      listener_(Listen(8, &port_)),
      release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      thread_([this] { Serve(); }) {}

CannedHttpServer::~CannedHttpServer() {
  // Set before the release, so a thread woken from a hold finds it at its next loop check. The
  // join comes before the handles close because the thread still uses both.
  stop_ = true;
  Release();
  thread_.join();
  closesocket(listener_);
  CloseHandle(release_);
}

void CannedHttpServer::Pace(size_t chunk, DWORD delay_ms, bool hold) {
  delay_ms_ = delay_ms;
  hold_ = hold;
  // Stored last, while Answer loads it first: an answer that sees the new chunk size also sees its
  // delay and hold.
  chunk_ = chunk;
}

std::wstring CannedHttpServer::Url(const std::string& target) const {
  return L"http://127.0.0.1:" + std::to_wstring(port_) +
         std::wstring(target.begin(), target.end());
}

std::vector<std::string> CannedHttpServer::targets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_;
}

void CannedHttpServer::Serve() {
  while (!stop_) {
    SOCKET client = AcceptSoon(listener_);
    if (client == INVALID_SOCKET)
      continue;
    Answer(client);
    closesocket(client);
  }
}

void CannedHttpServer::Answer(SOCKET client) {
  const std::string target = ReadRequestTarget(client, 2000);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(target);
  }
  auto found = responses_.find(target);
  const std::string response = found != responses_.end()
                                   ? found->second
                                   : Response("404 Not Found", "", "");
  // A chunk size of 0 means the whole response at once. With 1000, a response of 2500 bytes goes
  // out as 1000, 1000 and 500, with the hold and delay before the second and third.
  const size_t chunk = chunk_ ? chunk_.load() : response.size();
  for (size_t sent = 0; sent < response.size() && !stop_; sent += chunk) {
    // A test that never releases ends the hold with the server, or after
    // a minute.
    if (sent > 0 && hold_)
      WaitForSingleObject(release_, 60000);
    if (sent > 0)
      Sleep(delay_ms_);
    const int size = static_cast<int>(std::min(chunk, response.size() - sent));
    if (send(client, response.data() + sent, size, 0) != size)
      break;
  }
  // Signals the end of the response to the client, which may have no length header to go by.
  shutdown(client, SD_SEND);
}

}  // namespace testing_http
