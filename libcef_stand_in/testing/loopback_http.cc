/*
 * Small blocking socket helpers for a test's own HTTP server. A Winsock object must be alive
 * around all of them; Listen then makes the listener, AcceptSoon polls it for a connection, and
 * ReadRequestTarget reads from the accepted socket. The caller closes the sockets it gets.
 */
#include "libcef_stand_in/testing/loopback_http.h"

#include "gtest/gtest.h"

namespace cef_stand_in {

Winsock::Winsock() {
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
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
  // Port 0 lets the system choose a free one; getsockname below reads back which.
  sockaddr_in address = Loopback(0);
  int length = sizeof(address);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(listen(s, backlog), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

SOCKET AcceptSoon(SOCKET listener) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval wait = {0, 20000};
  if (select(0, &readable, nullptr, nullptr, &wait) != 1)
    return INVALID_SOCKET;
  return accept(listener, nullptr, nullptr);
}

std::string ReadRequestTarget(SOCKET client, DWORD timeout_ms) {
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO,
             reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
  std::string request;
  char buffer[1024];
  int received;
  while (request.find("\r\n\r\n") == std::string::npos &&
         (received = recv(client, buffer, sizeof(buffer), 0)) > 0) {
    request.append(buffer, received);
  }
  // In "GET /a?b HTTP/1.1" the first space is at 3, so `begin` is 4, and the next space at 8 gives
  // the 4 characters "/a?b". With no space, npos + 1 wraps to 0 and whatever arrived is returned
  // whole.
  const size_t begin = request.find(' ') + 1;
  return request.substr(begin, request.find(' ', begin) - begin);
}

}  // namespace cef_stand_in
