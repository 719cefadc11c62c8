// Network time: asks public NTP servers for the time over UDP and sets the
// system clock to the first answer that can be set.
#ifndef CEF_TESTS_CEFSIMPLE_NTP_H_
#define CEF_TESTS_CEFSIMPLE_NTP_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// Host count of the server table, and the bound of one walk.
constexpr uint32_t kNtpServerCount = 15;

// The servers, asked strictly in this order.
extern const char* const kNtpServers[kNtpServerCount];

// Service name handed to name resolution.
constexpr char kNtpPort[] = "123";

// Size of the request, and the least size of an accepted reply.
constexpr int kNtpPacketSize = 48;

// Receive buffer; a longer datagram fails the receive.
constexpr int kNtpReceiveBufferSize = 96;

constexpr DWORD kNtpReceiveTimeoutMs = 5000;

// 1900-01-01 to 1970-01-01, UTC.
constexpr int64_t kNtpToUnixEpochSeconds = 2208988800LL;

// 1601-01-01 to 1970-01-01, UTC.
constexpr int64_t kUnixToFileTimeEpochSeconds = 11644473600LL;

// Walks the server table and sets the system clock to the first server time
// that can be set. Returns true when the clock was set (|error_code| 0).
// Returns false with ERROR_PRIVILEGE_NOT_HELD when the process may not set
// the clock; |filetime| then holds the server's time, for an elevated retry.
// Every answering server overwrites |filetime| with its time and then
// |error_code| with the result of setting it; both are left as they are when
// sockets fail to start or no server answers. Once |stop| (when given) is
// raised, the walk ends at the next answer without setting the clock and
// returns false: a caller that has let the walk go changes nothing through it.
bool SyncTimeWithNtp(DWORD* error_code, int64_t* filetime,
                     const std::atomic<bool>* stop = nullptr);

// Asks the servers after the one |server_index| names (all bits set: none
// yet) in table order. Returns true at the first acceptable reply, with
// |server_index| naming that server and |unix_seconds| written; else false
// with |server_index| at kNtpServerCount. Needs Windows sockets started.
bool QueryNtpTime(uint32_t* server_index, int64_t* unix_seconds);

// |network_order_seconds| is the transmit timestamp's seconds as the bytes
// stand in the reply. 0 gives 0; times from 2036-02-07 06:28:16 UTC on and
// before 1970 give negative values (NTP era 0 only).
int64_t NtpSecondsToUnixSeconds(uint32_t network_order_seconds);

// "2025-01-01 00:00:00 UTC", or "error formatting time" out of the runtime's
// range (12 hours before 1970 to January 3001).
std::string FormatUtcTime(int64_t unix_seconds);

// Sets the system clock to |filetime| (100 ns units since 1601-01-01 UTC) and
// logs the outcome. Returns 0 or the Windows error code.
DWORD SetSystemTimeFromFileTime(int64_t filetime);

#endif  // CEF_TESTS_CEFSIMPLE_NTP_H_
