/*
 * Binds one UDP socket per scripted host and serves them all from a single thread. Serve() polls
 * the sockets, logs each datagram under the mutex and hands it to Answer(), which picks the host's
 * script, builds the packet and sends it from the socket, address or port that the script asks
 * for. The constructor starts the thread only after every socket is bound, and the destructor
 * stops it before closing them, so the thread uses the socket array without a lock. Because one
 * thread does everything, a reply that waits for a second boundary delays the other hosts too.
 */
#include "tests/cefsimple/testing/fake_ntp_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "libcef_stand_in/testing/bounded_wait.h"

namespace ntp_testing {

namespace {

constexpr uint16_t kPort = 123;
constexpr int kHeaderSize = 48;
constexpr int kOriginateOffset = 24;
constexpr int kTransmitOffset = 40;
constexpr int kTimestampSize = 8;
// Ports on each side of the client's that a spray reaches.
constexpr int kSprayPortsAround = 32;
// Seconds from 1900, where NTP time starts, to 1970, where Unix time starts: Unix second 0 is NTP
// second 2208988800.
constexpr int64_t kNtpEpochOffset = 2208988800LL;
constexpr int kBoundaryWindowMs = 200;
constexpr auto kLifetime = std::chrono::minutes(2);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr long kPollMicroseconds = 20000;

void PutBigEndian32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sockets are IPv6 with IPv4-mapped addresses: Wine binds an IPv4 socket on
// any loopback address but 127.0.0.1 to the wildcard address, so that its
// replies would leave from 127.0.0.1 and all hosts would share one port.
sockaddr_in6 Endpoint(in_addr address, uint16_t port) {
  sockaddr_in6 endpoint = {};
  endpoint.sin6_family = AF_INET6;
  endpoint.sin6_port = htons(port);
  // The bytes FF FF before the last four make the address IPv4-mapped, as in ::ffff:127.0.0.101.
  // `address` is already in network order and is copied as it is; only the port needs htons().
  endpoint.sin6_addr.s6_addr[10] = 0xFF;
  endpoint.sin6_addr.s6_addr[11] = 0xFF;
  memcpy(&endpoint.sin6_addr.s6_addr[12], &address, sizeof(address));
  return endpoint;
}

// Non-blocking, so that the serving thread never waits past its poll: a
// socket that select() calls readable need not have a datagram for
// recvfrom().
SOCKET BoundSocket(const sockaddr_in6& endpoint) {
  SOCKET s = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET)
    return s;
  // Windows turns IPV6_V6ONLY on by default, and a mapped IPv4 address needs it off. It has to be
  // cleared before bind().
  DWORD v6_only = 0;
  u_long non_blocking = 1;
  if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY,
                 reinterpret_cast<const char*>(&v6_only),
                 sizeof(v6_only)) == SOCKET_ERROR ||
      ioctlsocket(s, FIONBIO, &non_blocking) == SOCKET_ERROR ||
      bind(s, reinterpret_cast<const sockaddr*>(&endpoint),
           sizeof(endpoint)) == SOCKET_ERROR) {
    // The caller gets either a fully set up socket that it must close or INVALID_SOCKET, with
    // nothing left open.
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Transmit seconds for |reply| at this moment; waits for the next second
// boundary when the boundary mode asks for it.
uint32_t TransmitSeconds(const NtpReply& reply) {
  if (reply.clock == NtpReply::Clock::kFixed)
    return reply.ntp_seconds;
  int64_t now_ms = NowMilliseconds();
  if (reply.clock == NtpReply::Clock::kAtBoundary &&
      now_ms % 1000 >= kBoundaryWindowMs) {
    // At 350 ms into a second this sleeps 655 ms and wakes about 5 ms into the next one. The extra
    // 5 ms keep an early wake-up from landing in the old second; the clock is then read again, as
    // the second has changed.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(1000 - now_ms % 1000 + 5));
    now_ms = NowMilliseconds();
  }
  // The cast keeps the low 32 bits, which is how NTP seconds wrap round in 2036.
  return static_cast<uint32_t>(now_ms / 1000 + reply.offset_seconds +
                               kNtpEpochOffset);
}

// The reply to |request| (as received, possibly short) for |reply|.
std::vector<uint8_t> BuildPacket(const NtpReply& reply,
                                 uint32_t seconds,
                                 const std::vector<uint8_t>& request) {
  // The buffer holds at least a whole header even when the reply is shorter, so the fixed offsets
  // below stay in bounds. With size 60, the 12 bytes after the header stay 0xA5.
  std::vector<uint8_t> packet(std::max(reply.size, kHeaderSize), 0xA5);
  std::fill(packet.begin(), packet.begin() + kHeaderSize, 0);
  packet[0] = 0x24;  // leap 0, version 4, mode 4 (server)
  packet[1] = 2;     // stratum
  packet[2] = 6;     // poll
  packet[3] = 0xEC;  // precision
  PutBigEndian32(&packet[12], 0x7F000001);  // reference ID: the upstream
  PutBigEndian32(&packet[16], seconds - 16);
  // A request shorter than a header has no complete transmit timestamp to echo, so the originate
  // field stays zero.
  if (request.size() >= static_cast<size_t>(kHeaderSize)) {
    std::copy(request.begin() + kTransmitOffset,
              request.begin() + kTransmitOffset + kTimestampSize,
              packet.begin() + kOriginateOffset);
  }
  switch (reply.header) {
    case NtpReply::Header::kServer:
      break;
    case NtpReply::Header::kWrongOriginate:
      // Flipping the lowest bit guarantees a difference from the echo whatever the request held.
      packet[kOriginateOffset + kTimestampSize - 1] ^= 0x01;
      break;
    case NtpReply::Header::kClientMode:
      packet[0] = 0x23;
      break;
    case NtpReply::Header::kKissOfDeath:
      packet[1] = 0;
      memcpy(&packet[12], "DENY", 4);
      break;
    case NtpReply::Header::kUnsynchronised:
      // 0xE4 is binary 11 100 100: leap indicator 3, with version 4 and mode 4 as before.
      packet[0] = 0xE4;
      break;
  }
  PutBigEndian32(&packet[32], seconds);
  PutBigEndian32(&packet[40], seconds);
  PutBigEndian32(&packet[44], reply.fraction);
  // Cutting comes last, after all fields are written: a size of 20 sends just the first 20 bytes
  // of a normal header.
  packet.resize(reply.size);
  return packet;
}

}  // namespace

NtpReply NtpReply::At(int64_t unix_seconds) {
  // At(0) carries 2208988800. From Unix second 2085978496 on, the sum passes 32 bits and the cast
  // wraps it to start again at 0.
  return WithNtpSeconds(static_cast<uint32_t>(unix_seconds + kNtpEpochOffset));
}

NtpReply NtpReply::WithNtpSeconds(uint32_t ntp_seconds) {
  NtpReply reply;
  reply.ntp_seconds = ntp_seconds;
  return reply;
}

NtpReply NtpReply::Now(int64_t offset_seconds) {
  NtpReply reply;
  reply.clock = Clock::kNow;
  reply.offset_seconds = offset_seconds;
  return reply;
}

NtpReply NtpReply::AtBoundary(int64_t offset_seconds) {
  NtpReply reply = Now(offset_seconds);
  reply.clock = Clock::kAtBoundary;
  return reply;
}

NtpReply NtpReply::Silent() {
  NtpReply reply;
  reply.action = Action::kSilent;
  return reply;
}

FakeNtpServer::FakeNtpServer(std::map<int, NtpReply> replies, NtpReply others)
    : replies_(std::move(replies)), others_(others) {
  // Filled before anything can fail, because the destructor walks the whole array and closes
  // whatever is not INVALID_SOCKET.
  std::fill(std::begin(sockets_), std::end(sockets_), INVALID_SOCKET);
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!started_)
    return;
  for (int host = 0; host < kHostCount; ++host) {
    // When one host fails to bind, the constructor returns with ok_ false and no thread; the
    // sockets bound before it stay open until the destructor.
    sockets_[host] = BoundSocket(Endpoint(HostAddress(host), kPort));
    if (sockets_[host] == INVALID_SOCKET)
      return;
  }
  ok_ = true;
  thread_ = std::thread(&FakeNtpServer::Serve, this);
}

FakeNtpServer::~FakeNtpServer() {
  stop_ = true;
  if (thread_.joinable()) {
    // join() has no time limit, so the promise is waited for first. Once it is set, the thread has
    // left its loop and join() returns shortly.
    if (served_.get_future().wait_for(kStopTimeout) !=
        std::future_status::ready) {
      cef_stand_in::EndTestWaitingFor(
          "the fake NTP server's thread to end",
          std::chrono::duration_cast<std::chrono::milliseconds>(kStopTimeout)
              .count());
    }
    thread_.join();
  }
  for (SOCKET s : sockets_) {
    if (s != INVALID_SOCKET)
      closesocket(s);
  }
  if (started_)
    WSACleanup();
}

std::vector<NtpRequest> FakeNtpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<int> FakeNtpServer::asked_hosts() const {
  std::vector<int> hosts;
  for (const NtpRequest& request : requests())
    hosts.push_back(request.host);
  return hosts;
}

in_addr FakeNtpServer::HostAddress(int host) {
  in_addr address = {};
  address.s_addr = htonl((127u << 24) | static_cast<uint32_t>(101 + host));
  return address;
}

void FakeNtpServer::Serve() {
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    // select() overwrites the set with the sockets that are ready, so it is filled anew on each
    // round. Winsock ignores its first argument.
    fd_set readable;
    FD_ZERO(&readable);
    for (SOCKET s : sockets_)
      FD_SET(s, &readable);
    // The 20 ms limit also bounds how long an idle thread takes to notice stop_.
    timeval wait = {0, kPollMicroseconds};
    int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) {
      // A failing select() returns at once; without this pause the loop would spin until the stop
      // or the deadline.
      std::this_thread::sleep_for(std::chrono::microseconds(kPollMicroseconds));
      continue;
    }
    for (int host = 0; ready > 0 && host < kHostCount; ++host) {
      if (!FD_ISSET(sockets_[host], &readable))
        continue;
      uint8_t buffer[512];
      sockaddr_in6 client = {};
      int client_length = sizeof(client);
      int received = recvfrom(sockets_[host], reinterpret_cast<char*>(buffer),
                              sizeof(buffer), 0,
                              reinterpret_cast<sockaddr*>(&client),
                              &client_length);
      // Negative covers a socket with nothing to read and a datagram larger than the buffer. An
      // empty datagram gives 0 and is logged as a request without bytes.
      if (received < 0)
        continue;
      std::vector<uint8_t> request(buffer, buffer + received);
      {
        // The request is logged before it is answered, so a client that has its reply finds the
        // request in requests(). The lock ends before Answer(), which may sleep for most of a
        // second.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({host, request});
      }
      Answer(host, client, request);
    }
  }
  // Reached both on stop_ and when the lifetime runs out; the destructor counts on it in either
  // case.
  served_.set_value();
}

void FakeNtpServer::Answer(int host,
                           const sockaddr_in6& client,
                           const std::vector<uint8_t>& request) {
  // Silent hosts return below without a packet, but their requests are already logged.
  auto scripted = replies_.find(host);
  const NtpReply& reply = scripted == replies_.end() ? others_ : scripted->second;
  if (reply.action == NtpReply::Action::kSilent)
    return;

  std::vector<uint8_t> packet =
      BuildPacket(reply, TransmitSeconds(reply), request);
  if (reply.action == NtpReply::Action::kSprayFromServerAddress) {
    // The forger knows no request: its originate timestamp is zero.
    std::fill(packet.begin() + kOriginateOffset,
              packet.begin() + kOriginateOffset + kTimestampSize, 0);
    const int port = ntohs(client.sin6_port);
    // A client on port 50000 is sprayed from 49968 to 50032, 65 datagrams with its own port among
    // them. The limits keep the range within 1 to 65535.
    for (int target = std::max(1, port - kSprayPortsAround);
         target <= std::min(0xFFFF, port + kSprayPortsAround); ++target) {
      sockaddr_in6 to = client;
      to.sin6_port = htons(static_cast<uint16_t>(target));
      sendto(sockets_[host], reinterpret_cast<const char*>(packet.data()),
             static_cast<int>(packet.size()), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    return;
  }

  SOCKET sender = sockets_[host];
  if (reply.action == NtpReply::Action::kAnswerFromOtherAddress) {
    in_addr other = {};
    other.s_addr = htonl((127u << 24) | 100u);
    sender = BoundSocket(Endpoint(other, kPort));
  } else if (reply.action == NtpReply::Action::kAnswerFromOtherPort) {
    // Port 0 lets the system choose a free port.
    sender = BoundSocket(Endpoint(HostAddress(host), 0));
  }
  if (sender == INVALID_SOCKET)
    return;
  sendto(sender, reinterpret_cast<const char*>(packet.data()),
         static_cast<int>(packet.size()), 0,
         reinterpret_cast<const sockaddr*>(&client), sizeof(client));
  // Only a socket made for this reply is closed here; those in sockets_ serve further requests and
  // belong to the destructor.
  if (sender != sockets_[host])
    closesocket(sender);
}

}  // namespace ntp_testing
