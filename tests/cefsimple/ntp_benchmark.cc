// Times one successful NTP walk against the local fake server and one raw UDP
// round trip on the same loopback, from the same process, and prints their
// ratio. Run it inside tools/sandbox.sh, where the server table resolves to
// the fake server.
#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "libcef_stand_in/stand_in_logging.h"
#include "tests/cefsimple/ntp.h"
#include "tests/cefsimple/std_format.h"
#include "tests/cefsimple/testing/fake_ntp_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRawHost = 1;
constexpr int kMedianRounds = 101;

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
}

// One request and its reply on |s|, which is already open; negative on
// failure.
double RawRoundTrip(SOCKET s, const sockaddr_in& server) {
  char request[kNtpPacketSize] = {0x23};
  char reply[kNtpReceiveBufferSize];
  const Clock::time_point start = Clock::now();
  if (sendto(s, request, sizeof(request), 0,
             reinterpret_cast<const sockaddr*>(&server),
             sizeof(server)) != sizeof(request)) {
    return -1;
  }
  if (recvfrom(s, reply, sizeof(reply), 0, nullptr, nullptr) < kNtpPacketSize)
    return -1;
  return Microseconds(Clock::now() - start);
}

// Sleeps until just after the next second boundary, so that the fake
// server's boundary mode answers at once.
void WaitForSecondBoundary() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto into_second =
      std::chrono::duration_cast<std::chrono::milliseconds>(now) %
      std::chrono::seconds(1);
  std::this_thread::sleep_for(std::chrono::seconds(1) - into_second +
                              std::chrono::milliseconds(10));
}

}  // namespace

int main() {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring log_path = std::wstring(dir) + L"ntp_benchmark.log";
  cef_stand_in::SetLogFile(log_path);

  ntp_testing::FakeNtpServer server(
      {{0, ntp_testing::NtpReply::AtBoundary(0)},
       {kRawHost, ntp_testing::NtpReply::At(1735689600)}});
  if (!server.ok()) {
    Print("the fake server could not bind its ports; run in tools/sandbox.sh\n");
    return 1;
  }

  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return 1;
  SOCKET raw = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  DWORD timeout_ms = 2000;
  setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO,
             reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
  sockaddr_in raw_server = {};
  raw_server.sin_family = AF_INET;
  raw_server.sin_addr = ntp_testing::FakeNtpServer::HostAddress(kRawHost);
  raw_server.sin_port = htons(123);
  // Not timed: the first send binds the socket.
  RawRoundTrip(raw, raw_server);

  WaitForSecondBoundary();
  DWORD error_code = 0;
  int64_t filetime = 0;
  const Clock::time_point walk_start = Clock::now();
  const bool synced = SyncTimeWithNtp(&error_code, &filetime);
  const double walk_us = Microseconds(Clock::now() - walk_start);

  const double round_trip_us = RawRoundTrip(raw, raw_server);
  std::vector<double> rounds;
  for (int i = 0; i < kMedianRounds; ++i)
    rounds.push_back(RawRoundTrip(raw, raw_server));
  std::sort(rounds.begin(), rounds.end());
  const double median_us = rounds[kMedianRounds / 2];

  closesocket(raw);
  WSACleanup();
  cef_stand_in::SetLogFile(L"");
  DeleteFileW(log_path.c_str());

  if (!synced || round_trip_us < 0 || rounds.front() < 0) {
    Print(stdfmt::format("failed: walk result {} error {}, round trip {}\n",
                         synced, error_code, round_trip_us));
    return 1;
  }
  Print(stdfmt::format("successful walk (clock set): {:.0f} us\n", walk_us));
  Print(stdfmt::format("raw UDP round trip:          {:.0f} us\n",
                       round_trip_us));
  Print(stdfmt::format("ratio walk / round trip:     {:.1f}\n",
                       walk_us / round_trip_us));
  Print(stdfmt::format(
      "(median of {} further round trips: {:.0f} us, ratio {:.1f})\n",
      kMedianRounds, median_us, walk_us / median_us));
  return 0;
}
