// Tests only: the socket work of HTTP servers on loopback that tests run in
// their own process.
#ifndef LIBCEF_STAND_IN_TESTING_LOOPBACK_HTTP_H_
#define LIBCEF_STAND_IN_TESTING_LOOPBACK_HTTP_H_

#include <winsock2.h>

#include <string>

namespace cef_stand_in {

// Windows sockets for the lifetime of the object.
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

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_LOOPBACK_HTTP_H_
