#include "tests/cefsimple/ntp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <bcrypt.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>

#include "include/base/cef_logging.h"
#include "tests/cefsimple/std_format.h"

// The sandbox of the tests reads the host names from the lines between this
// table's first line and its closing brace, one quoted name per entry.
const char* const kNtpServers[] = {
    "ntp.ntsc.ac.cn",
    "ntp.tencent.com",
    "ntp1.tencent.com",
    "ntp2.tencent.com",
    "ntp3.tencent.com",
    "ntp4.tencent.com",
    "ntp5.tencent.com",
    "ntp.aliyun.com",
    "ntp1.aliyun.com",
    "ntp2.aliyun.com",
    "ntp3.aliyun.com",
    "ntp4.aliyun.com",
    "ntp5.aliyun.com",
    "ntp6.aliyun.com",
    "ntp7.aliyun.com",
};
static_assert(std::size(kNtpServers) == kNtpServerCount);

namespace {

constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

// The request: leap indicator 0, version 4, mode 3 (client); the rest zero
// but the transmit timestamp.
constexpr char kRequestFirstByte = 0x23;

// Fields of the header: the first byte holds the leap indicator (bits 7-6)
// and the mode (bits 2-0).
constexpr int kStratumOffset = 1;
constexpr int kReferenceIdOffset = 12;
constexpr int kOriginateOffset = 24;
constexpr int kTransmitOffset = 40;
constexpr int kTimestampSize = 8;
constexpr uint8_t kServerMode = 4;
constexpr uint8_t kLeapUnsynchronised = 3;
// A reply of stratum 0 is a kiss-o'-death: its reference ID holds a code
// in ASCII, and its times mean nothing.
constexpr uint8_t kKissOfDeathStratum = 0;

constexpr int kSenderAddressSize = 128;
static_assert(sizeof(sockaddr_storage) == kSenderAddressSize);

constexpr DWORD kSystemTextSize = 1024;
constexpr size_t kCalendarTextSize = 80;

// The system's one-line text for |code| in the user's language; empty when
// the system has none.
std::string SystemErrorText(DWORD code) {
  char text[kSystemTextSize] = {};
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, LANG_USER_DEFAULT, text, kSystemTextSize, nullptr);
  return std::string(text, length);
}

class ScopedAddressList {
 public:
  explicit ScopedAddressList(addrinfo* list) : list_(list) {}
  ScopedAddressList(const ScopedAddressList&) = delete;
  ScopedAddressList& operator=(const ScopedAddressList&) = delete;
  ~ScopedAddressList() { freeaddrinfo(list_); }

  const addrinfo* get() const { return list_; }

 private:
  addrinfo* list_;
};

class ScopedSocket {
 public:
  explicit ScopedSocket(SOCKET socket) : socket_(socket) {}
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  ~ScopedSocket() {
    if (socket_ != INVALID_SOCKET)
      closesocket(socket_);
  }

  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// Whether a datagram from |sender| comes from |asked|: family, address and
// port must match.
bool IsSameEndpoint(const sockaddr* asked,
                    const sockaddr_storage& sender,
                    int sender_length) {
  if (sender.ss_family != asked->sa_family)
    return false;
  if (asked->sa_family == AF_INET) {
    if (sender_length < static_cast<int>(sizeof(sockaddr_in)))
      return false;
    const auto* a = reinterpret_cast<const sockaddr_in*>(asked);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&sender);
    return a->sin_port == b->sin_port &&
           a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (asked->sa_family == AF_INET6) {
    if (sender_length < static_cast<int>(sizeof(sockaddr_in6)))
      return false;
    const auto* a = reinterpret_cast<const sockaddr_in6*>(asked);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&sender);
    return a->sin6_port == b->sin6_port &&
           memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(a->sin6_addr)) == 0;
  }
  return false;
}

// The four-letter code of a kiss-o'-death reply, its bytes outside
// printable ASCII shown as '?'.
std::string KissCode(const char* reference_id) {
  std::string code(reference_id, 4);
  for (char& c : code) {
    if (c < 0x20 || c > 0x7E)
      c = '?';
  }
  return code;
}

// Waits up to kNtpReceiveTimeoutMs for a datagram on |s|. Returns 0 when one
// waits, WSAETIMEDOUT when none came, else the error of the wait.
int WaitForDatagram(SOCKET s) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {kNtpReceiveTimeoutMs / 1000,
                  (kNtpReceiveTimeoutMs % 1000) * 1000};
  int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR)
    return WSAGetLastError();
  return ready == 0 ? WSAETIMEDOUT : 0;
}

// One request to |host| and its reply. Everything it acquires is released
// when it returns.
bool AskServer(const char* host, int64_t* unix_seconds) {
  LOG(INFO) << "querying NTP server: " << host;

  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* resolved = nullptr;
  int result = getaddrinfo(host, kNtpPort, &hints, &resolved);
  if (result != 0) {
    LOG(ERROR) << "getaddrinfo failed: " << SystemErrorText(result) << " ("
               << result << ")";
    return false;
  }
  ScopedAddressList addresses(resolved);

  // The first address that gives a socket is the only one used: a failed
  // send or receive on it fails the whole host.
  const addrinfo* address = addresses.get();
  SOCKET created = INVALID_SOCKET;
  for (; address; address = address->ai_next) {
    created = socket(address->ai_family, address->ai_socktype,
                     address->ai_protocol);
    if (created != INVALID_SOCKET)
      break;
    int error = WSAGetLastError();
    LOG(ERROR) << "socket creation failed for family " << address->ai_family
               << ": " << error;
  }
  ScopedSocket server(created);
  if (server.get() == INVALID_SOCKET) {
    LOG(ERROR) << "failed to create a valid socket for server '" << host
               << "'.";
    return false;
  }

  DWORD timeout_ms = kNtpReceiveTimeoutMs;
  const bool receive_times_out =
      setsockopt(server.get(), SOL_SOCKET, SO_RCVTIMEO,
                 reinterpret_cast<const char*>(&timeout_ms),
                 sizeof(timeout_ms)) != SOCKET_ERROR;
  if (!receive_times_out) {
    int error = WSAGetLastError();
    LOG(WARNING) << "set time out failed: " << SystemErrorText(error) << " ("
                 << error << ")";
  }

  // A random transmit timestamp, which the server echoes as the reply's
  // originate timestamp: a datagram that does not echo it answers no
  // request of ours.
  char request[kNtpPacketSize] = {kRequestFirstByte};
  NTSTATUS random = BCryptGenRandom(
      nullptr, reinterpret_cast<PUCHAR>(request + kTransmitOffset),
      kTimestampSize, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(random)) {
    LOG(ERROR) << "random transmit timestamp failed: "
               << stdfmt::format("0x{:08X}", static_cast<uint32_t>(random));
    return false;
  }
  int sent = sendto(server.get(), request, kNtpPacketSize, 0,
                    address->ai_addr, static_cast<int>(address->ai_addrlen));
  if (sent == SOCKET_ERROR) {
    int error = WSAGetLastError();
    LOG(ERROR) << "sendto failed: " << error;
    return false;
  }
  if (sent != kNtpPacketSize) {
    LOG(WARNING) << "sent " << sent << " bytes, expected " << kNtpPacketSize
                 << ".";
  }

  // Without its time-out the receive would wait until a datagram came,
  // for ever if none does.
  char reply[kNtpReceiveBufferSize];
  sockaddr_storage sender = {};
  int sender_length = kSenderAddressSize;
  int received = SOCKET_ERROR;
  int error = receive_times_out ? 0 : WaitForDatagram(server.get());
  if (error == 0) {
    received = recvfrom(server.get(), reply, kNtpReceiveBufferSize, 0,
                        reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (received == SOCKET_ERROR)
      error = WSAGetLastError();
  }
  if (received == SOCKET_ERROR) {
    if (error == WSAETIMEDOUT)
      LOG(ERROR) << "recvfrom timed out.";
    else
      LOG(ERROR) << "recvfrom failed: " << error;
    return false;
  }
  if (!IsSameEndpoint(address->ai_addr, sender, sender_length)) {
    LOG(ERROR) << "received reply from unexpected sender, ignored.";
    return false;
  }
  if (received < kNtpPacketSize) {
    LOG(ERROR) << "received packet too short (" << received << " bytes).";
    return false;
  }

  if (memcmp(reply + kOriginateOffset, request + kTransmitOffset,
             kTimestampSize) != 0) {
    LOG(ERROR) << "received reply that answers no request of ours "
                  "(originate timestamp differs), ignored.";
    return false;
  }
  const uint8_t leap = static_cast<uint8_t>(reply[0]) >> 6;
  const uint8_t mode = static_cast<uint8_t>(reply[0]) & 0x07;
  const uint8_t stratum = static_cast<uint8_t>(reply[kStratumOffset]);
  if (mode != kServerMode) {
    LOG(ERROR) << "received reply in mode " << static_cast<int>(mode)
               << ", not from a server, ignored.";
    return false;
  }
  if (stratum == kKissOfDeathStratum) {
    LOG(ERROR) << "received kiss-o'-death reply \""
               << KissCode(reply + kReferenceIdOffset) << "\", ignored.";
    return false;
  }
  if (leap == kLeapUnsynchronised) {
    LOG(ERROR) << "received reply from an unsynchronised server, ignored.";
    return false;
  }

  uint32_t transmit_seconds;
  memcpy(&transmit_seconds, reply + kTransmitOffset, sizeof(transmit_seconds));
  if (transmit_seconds == 0) {
    LOG(ERROR) << "received invalid NTP timestamp (0).";
    return false;
  }
  *unix_seconds = NtpSecondsToUnixSeconds(transmit_seconds);
  return true;
}

}  // namespace

bool SyncTimeWithNtp(DWORD* error_code, int64_t* filetime,
                     const std::atomic<bool>* stop) {
  WSADATA wsa_data;
  int started = WSAStartup(MAKEWORD(2, 2), &wsa_data);
  if (started != 0) {
    LOG(ERROR) << "sync time failed due to startup failure: " << started;
    return false;
  }

  bool synced = false;
  uint32_t server_index = static_cast<uint32_t>(-1);
  int64_t server_seconds = 0;
  while (QueryNtpTime(&server_index, &server_seconds)) {
    LOG(INFO) << "successfully received time from NTP server.";
    LOG(INFO) << "NTP time (Unix epoch): " << server_seconds;
    LOG(INFO) << "formatted NTP time: " << FormatUtcTime(server_seconds);

    int64_t local_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    LOG(INFO) << "local system time (for comparison): "
              << FormatUtcTime(local_seconds);

    // Logged only. The runtime's _difftime64 is meant to give 0 for negative
    // times, but not every runtime checks, so the rule is applied here.
    double difference = server_seconds < 0 || local_seconds < 0
                            ? 0.0
                            : _difftime64(server_seconds, local_seconds);
    LOG(INFO) << "difference (NTP - Local): "
              << stdfmt::format("{:.2f}", difference) << " seconds";

    // Checked as late as possible: the caller may have let the walk go
    // while it waited for this answer.
    if (stop && *stop)
      break;
    // No correction for the network delay or the time spent since the
    // reply: only the server's whole seconds are used.
    *filetime = (server_seconds + kUnixToFileTimeEpochSeconds) *
                kFileTimeUnitsPerSecond;
    *error_code = SetSystemTimeFromFileTime(*filetime);
    if (*error_code == ERROR_PRIVILEGE_NOT_HELD)
      break;  // Any later server would fail alike; the caller elevates.
    if (*error_code == 0) {
      synced = true;
      break;
    }
  }

  WSACleanup();
  return synced;
}

bool QueryNtpTime(uint32_t* server_index, int64_t* unix_seconds) {
  for (++*server_index; *server_index < kNtpServerCount; ++*server_index) {
    int64_t seconds = 0;
    if (AskServer(kNtpServers[*server_index], &seconds)) {
      *unix_seconds = seconds;
      return true;
    }
  }
  return false;
}

int64_t NtpSecondsToUnixSeconds(uint32_t network_order_seconds) {
  if (network_order_seconds == 0)
    return 0;
  return static_cast<int64_t>(ntohl(network_order_seconds)) -
         kNtpToUnixEpochSeconds;
}

std::string FormatUtcTime(int64_t unix_seconds) {
  __time64_t time = unix_seconds;
  tm fields = {};
  if (_gmtime64_s(&fields, &time) != 0)
    return "error formatting time";
  char text[kCalendarTextSize];
  size_t length =
      strftime(text, kCalendarTextSize, "%Y-%m-%d %H:%M:%S UTC", &fields);
  return std::string(text, length);
}

DWORD SetSystemTimeFromFileTime(int64_t filetime) {
  DWORD error = 0;
  const uint64_t bits = static_cast<uint64_t>(filetime);
  FILETIME file_time;
  file_time.dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFF);
  file_time.dwHighDateTime = static_cast<DWORD>(bits >> 32);
  SYSTEMTIME system_time;
  if (!FileTimeToSystemTime(&file_time, &system_time)) {
    error = GetLastError();
    LOG(ERROR) << "failed to convert systemtime";
  } else if (!SetSystemTime(&system_time)) {
    error = GetLastError();
    LOG(ERROR) << "failed to set systemtime";
  }
  LOG(INFO) << "set system time with:" << filetime << " err:" << error;
  return error;
}
