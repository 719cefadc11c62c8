// A plain HTTP server on an ephemeral loopback port for tests: it answers
// each request with the canned response of its target (404 for others),
// one connection at a time, and records the targets it was asked for.
#ifndef TESTING_HTTP_CANNED_HTTP_SERVER_H_
#define TESTING_HTTP_CANNED_HTTP_SERVER_H_

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

// Starts and ends Windows sockets for its owner's life.
class Winsock {
 public:
  Winsock();
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  ~Winsock();
};

sockaddr_in Loopback(int port);

// Binds a listening socket to an ephemeral loopback port.
SOCKET Listen(int backlog, int* port);

// The next connection, or INVALID_SOCKET when none comes within 20 ms.
SOCKET AcceptSoon(SOCKET listener);

// Reads a request's head, waiting at most `timeout_ms` for each part, and
// returns its target ("/path?query").
std::string ReadRequestTarget(SOCKET client, DWORD timeout_ms);

// A whole response that closes its connection.
std::string Response(const std::string& status_line,
                     const std::string& headers,
                     const std::string& body);

class CannedHttpServer {
 public:
  explicit CannedHttpServer(std::map<std::string, std::string> responses);
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;
  ~CannedHttpServer();

  // Sends every response from now on in pieces of `chunk` bytes, `delay_ms`
  // apart, as a slow network would; with `hold`, the pieces after the first
  // wait for Release.
  void Pace(size_t chunk, DWORD delay_ms, bool hold = false);
  void Release() { SetEvent(release_); }

  std::wstring Url(const std::string& target) const;
  std::vector<std::string> targets() const;

 private:
  void Serve();
  void Answer(SOCKET client);

  Winsock winsock_;
  const std::map<std::string, std::string> responses_;
  int port_ = 0;
  SOCKET listener_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> chunk_{0};
  std::atomic<DWORD> delay_ms_{0};
  std::atomic<bool> hold_{false};
  const HANDLE release_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace testing_http

#endif  // TESTING_HTTP_CANNED_HTTP_SERVER_H_
