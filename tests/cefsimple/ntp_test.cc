// The network time client. Walk tests run against the in-process fake server
// and need the test sandbox, which resolves server i to 127.0.0.(101 + i).
// Outcomes of setting the clock are Wine's own unless a test swaps an entry
// of the import table: Wine sets the clock only within 0.5 s of the host's
// and otherwise fails with ERROR_PRIVILEGE_NOT_HELD.
#include "tests/cefsimple/ntp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "libcef_stand_in/testing/bounded_wait.h"
#include "libcef_stand_in/testing/scoped_log_file.h"
#include "tests/cefsimple/std_format.h"
#include "tests/cefsimple/testing/fake_ntp_server.h"

// Import table entries of this program; the code under test calls Windows
// through them.
extern "C" void* __imp_SetSystemTime;
extern "C" void* __imp_WSAStartup;
extern "C" void* __imp_WSACleanup;
extern "C" void* __imp_getaddrinfo;
extern "C" void* __imp_socket;
extern "C" void* __imp_setsockopt;
extern "C" void* __imp_sendto;
extern "C" void* __imp_BCryptGenRandom;
extern "C" void* __imp_malloc;

namespace {

using ntp_testing::FakeNtpServer;
using ntp_testing::NtpReply;
using testing::AnyOf;
using testing::ElementsAre;
using testing::IsEmpty;

// FILETIME counts in 100 ns steps, so one second is 10,000,000 of them.
constexpr int64_t kUnitsPerSecond = 10000000;
// Start values of the walk's out parameters. No case here expects a walk to produce them, so
// finding them afterwards shows that nothing was written.
constexpr DWORD kUntouchedError = 4242;
constexpr int64_t kUntouchedFileTime = 777;

// Server times far from any host clock; Wine refuses to set them.
constexpr int64_t kTime0 = 1735689600;  // 2025-01-01 00:00:00 UTC
// Differs from kTime0, so that the file time left by a walk tells which server's answer was taken.
constexpr int64_t kTime1 = 1700000000;
constexpr int64_t kTime14 = 1600000000;

// Wine's ntdll exports this function and Windows' does not, so a non-null address means Wine.
bool RunsUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
}

// Moves the epoch from 1970 back to 1601 before scaling: 1735689600 + 11644473600 = 13380163200 s,
// which gives 133801632000000000. The offset is written out, so a wrong constant in ntp.h shows up
// as a mismatch.
int64_t FileTimeOf(int64_t unix_seconds) {
  return (unix_seconds + 11644473600LL) * kUnitsPerSecond;
}

// Whole seconds, cut off rather than rounded. Tests read it before and after a walk, to bracket
// the clock value that the walk itself saw.
int64_t LocalSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Querying(int host) {
  return std::string("INFO querying NTP server: ") + kNtpServers[host];
}

// The record that closes an attempt to set the clock. It is expected after success (err:0) as well
// as after a failure.
std::string SetRecord(int64_t filetime, DWORD error) {
  return stdfmt::format("INFO set system time with:{} err:{}", filetime,
                        error);
}

// Replies that fail an attempt at once.
NtpReply Sized(int size) {
  // The time is a good one, so the size alone decides: 47 is one byte short of a packet, and 97 is
  // one byte more than the receive buffer holds.
  NtpReply reply = NtpReply::At(kTime0);
  reply.size = size;
  return reply;
}

NtpReply ZeroSeconds() {
  NtpReply reply = NtpReply::WithNtpSeconds(0);
  // Half a second, so that the timestamp as a whole is not zero: the reply must be refused for its
  // seconds alone.
  reply.fraction = 0x80000000;
  return reply;
}

// The time is valid, so a refusal can only come from where or how the reply was sent.
NtpReply FromElsewhere(NtpReply::Action action) {
  NtpReply reply = NtpReply::At(kTime0);
  reply.action = action;
  return reply;
}

NtpReply WithHeader(NtpReply::Header header) {
  NtpReply reply = NtpReply::At(kTime0);
  reply.header = header;
  return reply;
}

// A reply together with the one record that its refusal logs, so that a test can build its replies
// and its expected log from the same source.
struct FastFailure {
  NtpReply reply;
  const char* record;
};

// The three quick ways to fail, taken in turn by host index.
FastFailure FastFailureFor(int host) {
  // Hosts 0, 3, 6 and so on send a short packet, hosts 1, 4, 7 zero seconds, and the rest answer
  // from another port; host 14 is one of these, as 14 % 3 = 2.
  switch (host % 3) {
    case 0:
      return {Sized(47), "ERROR received packet too short (47 bytes)."};
    case 1:
      return {ZeroSeconds(), "ERROR received invalid NTP timestamp (0)."};
    default:
      return {FromElsewhere(NtpReply::Action::kAnswerFromOtherPort),
              "ERROR received reply from unexpected sender, ignored."};
  }
}

// Points one import table entry at |replacement| while it lives. The fake
// server's thread calls through the same table, so |*original| gets the
// entry's value before the entry changes: a replacement entered at once
// already finds the function that it hands calls to.
class ScopedImportPatch {
 public:
  // |slot_| must be set first, as |original_| is read from the caller's slot before anything is
  // written. Patches of the same slot have to end in reverse order, or an outdated value is put
  // back.
  ScopedImportPatch(void** slot, void* replacement, void** original)
      : slot_(slot), original_(*slot) {
    *original = original_;
    Write(replacement);
  }
  // A copy would write the original back when it dies, while the first object still counts on its
  // replacement.
  ScopedImportPatch(const ScopedImportPatch&) = delete;
  ScopedImportPatch& operator=(const ScopedImportPatch&) = delete;
  ~ScopedImportPatch() { Write(original_); }

 private:
  // The page that holds the import table may be read-only, so it is made writable for the one
  // store and then gets its former protection back.
  void Write(void* value) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &protection);
    *slot_ = value;
    // VirtualProtect fails without a place for the protection it replaces. The new value is passed
    // by value, so the same variable can serve for both.
    VirtualProtect(slot_, sizeof(*slot_), protection, &protection);
  }

  void** slot_;
  void* original_;
};

// Function pointers do not convert to void* by themselves. Deducing the type lets one helper take
// functions of any signature and calling convention.
template <typename Function>
void* AsSlotValue(Function* function) {
  return reinterpret_cast<void*>(function);
}

// SetSystemTime replaced: call n gets results[n] (the last one repeats);
// kCallWindows hands the call to Windows.
constexpr DWORD kCallWindows = 0xFFFFFFFF;
// Must hold at least one entry while the fake is installed, because FakeSetSystemTime computes
// size() - 1.
std::vector<DWORD> g_set_time_results;
// The times passed in, in call order. Its size is also the number of the next call.
std::vector<SYSTEMTIME> g_set_time_calls;
void* g_windows_set_system_time = nullptr;

BOOL WINAPI FakeSetSystemTime(const SYSTEMTIME* time) {
  // Taken before the call is recorded, so the first call gets index 0. With two results, calls 0,
  // 1, 2 and 3 use entries 0, 1, 1 and 1.
  size_t call = std::min(g_set_time_calls.size(), g_set_time_results.size() - 1);
  g_set_time_calls.push_back(*time);
  DWORD result = g_set_time_results[call];
  if (result == kCallWindows) {
    return reinterpret_cast<decltype(&SetSystemTime)>(
        g_windows_set_system_time)(time);
  }
  // Mirrors the Windows contract: the caller learns of a failure from the FALSE result and reads
  // the code from the last error.
  SetLastError(result);
  return result == 0;
}

// Installs the fake for its own lifetime. Results and calls are globals, since a plain function
// has to reach them, so only one instance may live at a time.
class ScopedFakeSetSystemTime {
 public:
  explicit ScopedFakeSetSystemTime(std::vector<DWORD> results)
      : results_(std::move(results)),
        patch_(&__imp_SetSystemTime, AsSlotValue(&FakeSetSystemTime),
               &g_windows_set_system_time) {}
  // Refers to the global list, which the next instance empties; it must be read before another
  // fake is made.
  const std::vector<SYSTEMTIME>& calls() const { return g_set_time_calls; }

 private:
  // Set before the patch, which FakeSetSystemTime needs.
  struct Results {
    // Holds no data. It is a member only so that its constructor runs at a fixed point: members
    // are initialised in the order of their declaration, whatever the initialiser list says.
    explicit Results(std::vector<DWORD> results) {
      g_set_time_results = std::move(results);
      g_set_time_calls.clear();
    }
  } results_;
  ScopedImportPatch patch_;
};

// Calls replaced: the next |g_failures_left| calls made on the walk's thread
// fail with |g_injected_error|; the fake server's calls, and later ones,
// reach Windows.
std::atomic<DWORD> g_walk_thread{0};
// A test sets this before its walk, and TakeFailure counts it down. At 0 the replacements pass
// calls straight through.
std::atomic<int> g_failures_left{0};
// Read as a return value or as a last error, depending on how the replaced function reports its
// failures.
int g_injected_error = 0;
// Shared by the replacements that use Windows(), so only one of them may be installed at a time; a
// second patch would overwrite the first one's original.
void* g_windows_function = nullptr;

// Outside Walk() the stored thread is 0, which no running thread has as its id, so nothing fails
// there. Only the walk's thread gets past the check to the decrement, so checking and counting
// down need not be one atomic step.
bool TakeFailure() {
  if (GetCurrentThreadId() != g_walk_thread || g_failures_left == 0)
    return false;
  --g_failures_left;
  return true;
}

// The argument only supplies the type. Its value is not used, so it does no harm that the name may
// lead to the replacement instead of the original.
template <typename Function>
Function* Windows(Function*) {
  return reinterpret_cast<Function*>(g_windows_function);
}

int WSAAPI FailingGetaddrinfo(PCSTR node,
                              PCSTR service,
                              const ADDRINFOA* hints,
                              PADDRINFOA* result) {
  // getaddrinfo returns its error code directly, so no last error is set here, unlike in the
  // socket replacements.
  if (TakeFailure())
    return g_injected_error;
  return Windows(&getaddrinfo)(node, service, hints, result);
}

SOCKET WSAAPI FailingSocket(int family, int type, int protocol) {
  if (TakeFailure()) {
    // The code must be in place before the return, because INVALID_SOCKET alone does not say what
    // went wrong.
    WSASetLastError(g_injected_error);
    return INVALID_SOCKET;
  }
  return Windows(&socket)(family, type, protocol);
}

int WSAAPI FailingSetsockopt(SOCKET s,
                             int level,
                             int name,
                             const char* value,
                             int length) {
  if (TakeFailure()) {
    WSASetLastError(g_injected_error);
    return SOCKET_ERROR;
  }
  return Windows(&setsockopt)(s, level, name, value, length);
}

int WSAAPI FailingSendto(SOCKET s,
                         const char* data,
                         int length,
                         int flags,
                         const sockaddr* to,
                         int to_length) {
  // Fails before anything is sent, so the fake server does not see this request.
  if (TakeFailure()) {
    WSASetLastError(g_injected_error);
    return SOCKET_ERROR;
  }
  return Windows(&sendto)(s, data, length, flags, to, to_length);
}

NTSTATUS WINAPI FailingGenRandom(BCRYPT_ALG_HANDLE algorithm,
                                 PUCHAR buffer,
                                 ULONG size,
                                 ULONG flags) {
  // The result is an NTSTATUS: the injected 0xC0000001 is negative as an int, and negative values
  // mean failure.
  if (TakeFailure())
    return g_injected_error;
  return Windows(&BCryptGenRandom)(algorithm, buffer, size, flags);
}

// Sends the whole datagram but reports one byte less.
int WSAAPI ShortCountSendto(SOCKET s,
                            const char* data,
                            int length,
                            int flags,
                            const sockaddr* to,
                            int to_length) {
  // The real send comes first, so the server gets all 48 bytes and answers. Only the count
  // returned to the walk is changed, from 48 to 47.
  int sent = Windows(&sendto)(s, data, length, flags, to, to_length);
  return TakeFailure() ? sent - 1 : sent;
}

// The runtime's malloc, clearing the last error on the walk's thread, as a
// log that calls Windows while it formats a record may.
void* g_windows_malloc = nullptr;

void* __cdecl ClobberingMalloc(size_t size) {
  void* block = reinterpret_cast<decltype(&malloc)>(g_windows_malloc)(size);
  // Done after the real allocation, so that whatever it left is wiped too. Winsock keeps its error
  // in the same per-thread value, so a walk that reads the code after formatting has begun would
  // log 0.
  if (GetCurrentThreadId() == g_walk_thread)
    SetLastError(ERROR_SUCCESS);
  return block;
}

int g_startups = 0;
int g_cleanups = 0;
// Any value but 0 makes the start fail with that code.
int g_startup_result = 0;
void* g_windows_startup = nullptr;
void* g_windows_cleanup = nullptr;

// Counts, then fails with |g_startup_result| or hands over to Windows.
int WSAAPI CountingStartup(WORD version, LPWSADATA data) {
  // Failed starts count as well. There is no check of the thread, so a call from any thread is
  // counted.
  ++g_startups;
  // Returns before Windows is called, so no start is left behind that would need a cleanup.
  if (g_startup_result != 0)
    return g_startup_result;
  return reinterpret_cast<decltype(&WSAStartup)>(g_windows_startup)(version,
                                                                    data);
}

int WSAAPI CountingCleanup() {
  ++g_cleanups;
  return reinterpret_cast<decltype(&WSACleanup)>(g_windows_cleanup)();
}

// Counts socket starts and cleanups while it lives. Tests create it after the fake server, so that
// it is also destroyed first and the server's own setup and teardown stay out of the counts.
class ScopedSocketStartCounter {
 public:
  explicit ScopedSocketStartCounter(int startup_result)
      : counts_(startup_result),
        startup_(&__imp_WSAStartup, AsSlotValue(&CountingStartup),
                 &g_windows_startup),
        cleanup_(&__imp_WSACleanup, AsSlotValue(&CountingCleanup),
                 &g_windows_cleanup) {}

 private:
  // Set before the patches, which the counting functions need.
  struct Counts {
    explicit Counts(int startup_result) {
      g_startups = g_cleanups = 0;
      g_startup_result = startup_result;
    }
  } counts_;
  ScopedImportPatch startup_;
  ScopedImportPatch cleanup_;
};

// Sends the records of the test's process to a file of its own.
class NtpLogTest : public testing::Test {
 protected:
  void ClearLog() { log_.Clear(); }

  // "SEVERITY text" of every record so far; each must come from ntp.cc.
  std::vector<std::string> Records() {
    // Group 1 is the severity, 2 the file name and 3 the text.
    // "[7:9:0101/000000.000:ERROR:ntp.cc(5)] sendto failed: 10051" becomes "ERROR sendto failed:
    // 10051"; ids, time and source line are matched but dropped, as they differ from run to run.
    static const std::regex kRecord(
        R"(\[\d+:\d+:\d{4}/\d{6}\.\d{3}:(INFO|WARNING|ERROR):([^(]+)\(\d+\)\] (.*))");
    std::vector<std::string> records;
    for (const std::string& line : log_.Lines()) {
      std::smatch m;
      if (!std::regex_match(line, m, kRecord)) {
        // Marks the test as failed but reads on, so that the remaining records can still be
        // compared.
        ADD_FAILURE() << "not a record: " << line;
        continue;
      }
      // The file name is not part of the returned text, so this is the one place where it is
      // checked.
      EXPECT_EQ(m[2], "ntp.cc") << line;
      records.push_back(m[1].str() + " " + m[3].str());
    }
    return records;
  }

  cef_stand_in::ScopedLogFile log_{L"ntp_test"};
};

// Runs walks against the fake server under a time limit, and marks the walk's thread so that
// injected failures hit only the code under test.
class NtpWalkTest : public NtpLogTest {
 protected:
  void SetUp() override {
    NtpLogTest::SetUp();
    // A fatal failure in SetUp skips the test body. Outside the sandbox, then, no walk gets as far
    // as asking a real server or setting the clock by its answer.
    ASSERT_TRUE(ResolvesToTheFakeServer())
        << kNtpServers[0] << " must resolve to 127.0.0.101: run the tests "
        << "inside tools/sandbox.sh";
    // Clears what an earlier test may have left, such as an injected failure that was not used up.
    g_walk_thread = 0;
    g_failures_left = 0;
  }

  // Looks up server 0 only and compares the first address found. It starts and ends sockets
  // itself, since no walk has started them yet.
  static bool ResolvesToTheFakeServer() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
      return false;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    bool local = false;
    // |list| is valid only after success, so it is read and freed inside this branch. The hints
    // ask for AF_INET, which makes the cast to sockaddr_in valid.
    if (getaddrinfo(kNtpServers[0], kNtpPort, &hints, &list) == 0) {
      local = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr ==
              FakeNtpServer::HostAddress(0).s_addr;
      freeaddrinfo(list);
    }
    WSACleanup();
    return local;
  }

  // The walk's own waits are what these tests check, so the test does not
  // trust them to end: the longest walk here lasts about 10 s.
  void Walk(const std::function<void()>& walk) {
    cef_stand_in::RunWithin(60000, "the NTP walk to end", [&] {
      // Set inside the callback, so that it names the thread that really runs the walk, whichever
      // one RunWithin uses.
      g_walk_thread = GetCurrentThreadId();
      walk();
      // From here on, calls by the test on this thread can no longer use up a failure.
      g_walk_thread = 0;
    });
  }

  bool Sync() {
    bool synced = false;
    Walk([&] { synced = SyncTimeWithNtp(&error_, &filetime_); });
    return synced;
  }

  // QueryNtpTime does not start sockets, so the caller must have done so.
  bool Query(uint32_t* server_index, int64_t* unix_seconds) {
    bool answered = false;
    Walk([&] { answered = QueryNtpTime(server_index, unix_seconds); });
    return answered;
  }

  // Both values carry over from one walk to the next within a test. A loop that expects them
  // untouched has to reset them first.
  DWORD error_ = kUntouchedError;
  int64_t filetime_ = kUntouchedFileTime;
};

// The first case reads as 0xEB1F0400 = 3944678400, and 3944678400 - 2208988800 = 1735689600. All
// zero bytes give 0 instead of -2208988800, although one second later the plain subtraction
// applies again.
TEST(NtpConversionTest, NtpSecondsToUnixSecondsReadsTheWireBytesAsEra0) {
  struct Case {
    uint8_t bytes[4];
    int64_t unix_seconds;
  } const cases[] = {
      {{0xEB, 0x1F, 0x04, 0x00}, 1735689600},
      {{0x83, 0xAA, 0x7E, 0x80}, 0},            // 1970-01-01
      {{0xFF, 0xFF, 0xFF, 0xFF}, 2085978495},  // 2036-02-07 06:28:15
      {{0x00, 0x00, 0x00, 0x01}, -2208988799},  // after the wrap
      {{0x83, 0xAA, 0x70, 0x70}, -3600},
      {{0x00, 0x00, 0x00, 0x00}, 0},
  };
  for (const Case& c : cases) {
    uint32_t wire;
    // Copies the bytes in wire order, so the conversion has to swap them itself on a little-endian
    // machine.
    memcpy(&wire, c.bytes, sizeof(wire));
    EXPECT_EQ(NtpSecondsToUnixSeconds(wire), c.unix_seconds)
        << testing::PrintToString(c.bytes);
  }
}

// The lower limit is tested on both sides: -43200 is exactly 12 hours before 1970 and -43201 is
// one second beyond it.
TEST(NtpConversionTest, FormatUtcTimeWithinAndOutsideTheRuntimeRange) {
  // Windows' runtime takes times down to 12 hours before 1970; Wine's takes
  // none before 1970.
  const bool wine = RunsUnderWine();
  struct Case {
    int64_t unix_seconds;
    const char* text;
  } const cases[] = {
      {1735689600, "2025-01-01 00:00:00 UTC"},
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},
      {32503680000, "3000-01-01 00:00:00 UTC"},
      {32537894400, "error formatting time"},  // 3001-02-01
      {-43200, wine ? "error formatting time" : "1969-12-31 12:00:00 UTC"},
      {-43201, "error formatting time"},
      {-2208988799, "error formatting time"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatUtcTime(c.unix_seconds), c.text) << c.unix_seconds;
}

// Nothing is replaced here. -1 already fails the conversion to SYSTEMTIME with 87, the 2025 time
// converts but may not be set (1314), and the current time is accepted.
TEST_F(NtpLogTest, SetSystemTimeFromFileTimeReportsEachOutcome) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const int64_t current =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                           now.dwLowDateTime);
  // |current| is read once before the loop, so the last case relies on the two before it being
  // quick: Wine accepts it only within 0.5 s.
  struct Case {
    int64_t filetime;
    DWORD error;
    std::vector<std::string> records;
  } const cases[] = {
      {-1, ERROR_INVALID_PARAMETER,
       {"ERROR failed to convert systemtime",
        "INFO set system time with:-1 err:87"}},
      {133801632000000000, ERROR_PRIVILEGE_NOT_HELD,
       {"ERROR failed to set systemtime",
        "INFO set system time with:133801632000000000 err:1314"}},
      {current, 0, {SetRecord(current, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filetime);
    ClearLog();
    EXPECT_EQ(SetSystemTimeFromFileTime(c.filetime), c.error);
    EXPECT_EQ(Records(), c.records);
  }
}

TEST_F(NtpWalkTest, SendsTheClientRequestAndSetsTheServersTime) {
  NtpReply reply = NtpReply::WithNtpSeconds(0xEB1F0400);
  reply.fraction = 0xFFFFFFFF;  // never rounded up
  FakeNtpServer server({{0, reply}});
  ASSERT_TRUE(server.ok());
  // Reports success without touching the clock, so that a time far from the host's can follow the
  // path of a successful setting.
  ScopedFakeSetSystemTime set_time({0});

  const int64_t before = LocalSeconds();
  EXPECT_TRUE(Sync());
  const int64_t after = LocalSeconds();

  EXPECT_EQ(error_, 0u);
  EXPECT_EQ(filetime_, 133801632000000000);
  // 0x23 and zeros up to the transmit timestamp, which is random.
  std::vector<uint8_t> header(40, 0);
  // In NTP's first byte, 0x23 is binary 00 100 011: no leap warning, version 4, mode 3 (client).
  header[0] = 0x23;
  std::vector<ntp_testing::NtpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, 0);
  ASSERT_EQ(requests[0].bytes.size(), 48u);
  // Only bytes 0 to 39 are compared. The last eight hold the random timestamp, which differs in
  // each request.
  EXPECT_EQ(std::vector<uint8_t>(requests[0].bytes.begin(),
                                 requests[0].bytes.begin() + 40),
            header);

  ASSERT_EQ(set_time.calls().size(), 1u);
  const SYSTEMTIME& got = set_time.calls()[0];
  // The milliseconds must be 0 although the reply's fraction was close to a full second.
  EXPECT_EQ(std::vector<int>({got.wYear, got.wMonth, got.wDay, got.wHour,
                              got.wMinute, got.wSecond, got.wMilliseconds}),
            std::vector<int>({2025, 1, 1, 0, 0, 0, 0}));

  // Builds the two records that depend on the local clock, both from one second, so that they must
  // agree with each other.
  auto local_records = [](int64_t local) {
    return std::vector<std::string>{
        "INFO local system time (for comparison): " + FormatUtcTime(local),
        stdfmt::format("INFO difference (NTP - Local): {:.2f} seconds",
                       static_cast<double>(1735689600 - local))};
  };
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_THAT(std::vector<std::string>(records.begin(), records.begin() + 4),
              ElementsAre(Querying(0),
                          "INFO successfully received time from NTP server.",
                          "INFO NTP time (Unix epoch): 1735689600",
                          "INFO formatted NTP time: 2025-01-01 00:00:00 UTC"));
  // The walk may cross a second boundary after |before| was read, so either second is accepted,
  // but only for both records together.
  EXPECT_THAT(std::vector<std::string>(records.begin() + 4, records.begin() + 6),
              AnyOf(local_records(before), local_records(after)));
  EXPECT_EQ(records[6],
            "INFO set system time with:133801632000000000 err:0");
}

// An hour off in either direction is still set: the difference is only logged and does not hold
// the clock back.
TEST_F(NtpWalkTest, LogsTheDifferenceAndSetsTheClockWhateverItIs) {
  struct Case {
    int64_t offset;
    const char* record;
  } const cases[] = {
      {3600, "INFO difference (NTP - Local): 3600.00 seconds"},
      {-3600, "INFO difference (NTP - Local): -3600.00 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ClearLog();
    // The server answers just after a second boundary, so the walk reads its local time within the
    // same second and the difference comes out as exactly 3600.00.
    FakeNtpServer server({{0, NtpReply::AtBoundary(c.offset)}});
    ASSERT_TRUE(server.ok());
    ScopedFakeSetSystemTime set_time({0});

    const int64_t before = LocalSeconds();
    EXPECT_TRUE(Sync());
    const int64_t after = LocalSeconds();

    EXPECT_EQ(error_, 0u);
    // Reverses FileTimeOf: back to whole seconds, then from the 1601 epoch to 1970.
    const int64_t server_seconds =
        filetime_ / kUnitsPerSecond - 11644473600LL;
    EXPECT_EQ(filetime_ % kUnitsPerSecond, 0);
    EXPECT_GE(server_seconds, before + c.offset);
    EXPECT_LE(server_seconds, after + c.offset);
    std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[5], c.record);
    ASSERT_EQ(set_time.calls().size(), 1u);
    // The fake received split date fields; turning them back into one number shows that nothing
    // was lost between |filetime_| and the call.
    FILETIME set;
    ASSERT_TRUE(SystemTimeToFileTime(&set_time.calls()[0], &set));
    EXPECT_EQ(static_cast<int64_t>((static_cast<uint64_t>(set.dwHighDateTime)
                                    << 32) |
                                   set.dwLowDateTime),
              filetime_);
  }
}

// No fake is installed, so this goes through the real SetSystemTime. The answer at a second
// boundary keeps the server's time within the 0.5 s that Wine allows.
TEST_F(NtpWalkTest, SetsTheClockForRealWhenTheServerAgreesWithIt) {
  FakeNtpServer server({{0, NtpReply::AtBoundary(0)}});
  ASSERT_TRUE(server.ok());

  const int64_t before = LocalSeconds();
  EXPECT_TRUE(Sync());
  const int64_t after = LocalSeconds();

  EXPECT_EQ(error_, 0u);
  EXPECT_EQ(filetime_ % kUnitsPerSecond, 0);
  EXPECT_GE(filetime_, FileTimeOf(before));
  EXPECT_LE(filetime_, FileTimeOf(after));
  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[5], "INFO difference (NTP - Local): 0.00 seconds");
  EXPECT_EQ(records[6], SetRecord(filetime_, 0));
}

// NTP second 1 is -2208988799 in Unix time, yet still positive as a file time: (11644473600 -
// 2208988799) * 10000000 = 94354848010000000. So the setting is tried, and it fails for the
// privilege, not for the conversion.
TEST_F(NtpWalkTest, TimesBefore1970LogNoDifferenceAndAreStillTried) {
  struct Case {
    uint32_t ntp_seconds;
    const char* unix_record;
    std::string formatted_record;
    int64_t filetime;
  } const cases[] = {
      // Formatted as the runtime can (see FormatUtcTime's own test).
      {2208988800u - 3600, "INFO NTP time (Unix epoch): -3600",
       "INFO formatted NTP time: " + FormatUtcTime(-3600),
       116444700000000000},
      {1, "INFO NTP time (Unix epoch): -2208988799",
       "INFO formatted NTP time: error formatting time", 94354848010000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix_record);
    ClearLog();
    FakeNtpServer server({{0, NtpReply::WithNtpSeconds(c.ntp_seconds)}});
    ASSERT_TRUE(server.ok());

    EXPECT_FALSE(Sync());

    EXPECT_EQ(error_, static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(filetime_, c.filetime);
    std::vector<std::string> records = Records();
    // One record more than after a success, because the refused setting logs an error before its
    // closing record.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[2], c.unix_record);
    EXPECT_EQ(records[3], c.formatted_record);
    EXPECT_EQ(records[5], "INFO difference (NTP - Local): 0.00 seconds");
    EXPECT_EQ(records[6], "ERROR failed to set systemtime");
    EXPECT_EQ(records[7], SetRecord(c.filetime, 1314));
  }
}

// Each refused reply must log its own reason and pass the walk on to server 1. 96 bytes just fill
// the receive buffer and are taken; 97 overflow it and give WSAEMSGSIZE (10040).
TEST_F(NtpWalkTest, TakesOnlyAServersReplyToTheRequestFromTheAskedAddress) {
  struct Case {
    const char* name;
    NtpReply reply;
    const char* failure;  // null: taken
  } const cases[] = {
      {"47 bytes", Sized(47), "ERROR received packet too short (47 bytes)."},
      {"96 bytes", Sized(96), nullptr},
      {"97 bytes", Sized(97), "ERROR recvfrom failed: 10040"},
      {"zero seconds", ZeroSeconds(),
       "ERROR received invalid NTP timestamp (0)."},
      {"wrong originate", WithHeader(NtpReply::Header::kWrongOriginate),
       "ERROR received reply that answers no request of ours (originate "
       "timestamp differs), ignored."},
      {"spray from the server's address",
       FromElsewhere(NtpReply::Action::kSprayFromServerAddress),
       "ERROR received reply that answers no request of ours (originate "
       "timestamp differs), ignored."},
      {"client mode", WithHeader(NtpReply::Header::kClientMode),
       "ERROR received reply in mode 3, not from a server, ignored."},
      {"kiss-o'-death", WithHeader(NtpReply::Header::kKissOfDeath),
       "ERROR received kiss-o'-death reply \"DENY\", ignored."},
      {"unsynchronised", WithHeader(NtpReply::Header::kUnsynchronised),
       "ERROR received reply from an unsynchronised server, ignored."},
      {"other address",
       FromElsewhere(NtpReply::Action::kAnswerFromOtherAddress),
       "ERROR received reply from unexpected sender, ignored."},
      {"other port", FromElsewhere(NtpReply::Action::kAnswerFromOtherPort),
       "ERROR received reply from unexpected sender, ignored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    // Server 1 sends a good but different time, so |filetime_| shows whether server 0's reply was
    // taken.
    FakeNtpServer server({{0, c.reply}, {1, NtpReply::At(kTime1)}});
    ASSERT_TRUE(server.ok());

    EXPECT_FALSE(Sync());  // Wine refuses both times

    std::vector<std::string> records = Records();
    // Guards the reads of records 0 to 2 below; an ASSERT is needed, as an EXPECT would run on
    // into a missing element.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0], Querying(0));
    if (c.failure) {
      EXPECT_EQ(records[1], c.failure);
      EXPECT_EQ(records[2], Querying(1));
      EXPECT_EQ(filetime_, FileTimeOf(kTime1));
      EXPECT_THAT(server.asked_hosts(), ElementsAre(0, 1));
    } else {
      EXPECT_EQ(records[1], "INFO successfully received time from NTP server.");
      EXPECT_EQ(filetime_, FileTimeOf(kTime0));
      EXPECT_THAT(server.asked_hosts(), ElementsAre(0));
    }
  }
}

TEST_F(NtpWalkTest, MissingPrivilegeEndsTheWalkAtThatServer) {
  // Server 1 would be set for real; it must not be asked.
  FakeNtpServer server(
      {{0, NtpReply::At(kTime0)}, {1, NtpReply::AtBoundary(0)}});
  ASSERT_TRUE(server.ok());

  EXPECT_FALSE(Sync());

  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_EQ(filetime_, FileTimeOf(kTime0));
  EXPECT_THAT(server.asked_hosts(), ElementsAre(0));
  std::vector<std::string> records = Records();
  // Exactly one query: a refused privilege is not followed by another try at the same server.
  EXPECT_EQ(std::count(records.begin(), records.end(), Querying(0)), 1);
  // Query, success, Unix time, formatted time, local time and difference make six; the error and
  // the closing record follow.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[6], "ERROR failed to set systemtime");
  EXPECT_EQ(records[7], SetRecord(FileTimeOf(kTime0), 1314));
}

TEST_F(NtpWalkTest, ARaisedStopEndsTheWalkAtTheNextAnswerWithoutSetting) {
  // The lowered flag is the control case: with the same setup the clock is set, so in the other
  // round it is the flag that prevents it.
  for (bool raised : {false, true}) {
    SCOPED_TRACE(raised);
    FakeNtpServer server({{0, NtpReply::At(kTime0)}});
    ASSERT_TRUE(server.ok());
    ScopedFakeSetSystemTime set_time({0});
    // The first round leaves 0 here, which would hide whether the second round left the value
    // alone.
    error_ = kUntouchedError;
    const std::atomic<bool> stop{raised};

    // Called directly, as Sync() passes no stop flag. The time limit of Walk() therefore does not
    // apply.
    EXPECT_EQ(SyncTimeWithNtp(&error_, &filetime_, &stop), !raised);

    EXPECT_EQ(set_time.calls().size(), raised ? 0u : 1u);
    EXPECT_EQ(error_, raised ? kUntouchedError : 0u);
    // Server 0 is asked even though the flag was up from the start, because the flag takes effect
    // at an answer and not before a request.
    EXPECT_THAT(server.asked_hosts(), ElementsAre(0));
  }
}

TEST_F(NtpWalkTest, AllServersFailingLeaveTheOutParametersAlone) {
  std::map<int, NtpReply> replies;
  std::vector<std::string> expected;
  // Fills the replies and the expected log side by side: 15 hosts with two records each, 30 in
  // all, in table order.
  for (int host = 0; host < FakeNtpServer::kHostCount; ++host) {
    replies[host] = FastFailureFor(host).reply;
    expected.push_back(Querying(host));
    expected.push_back(FastFailureFor(host).record);
  }
  FakeNtpServer server(replies);
  ASSERT_TRUE(server.ok());
  ScopedSocketStartCounter counter(0);

  EXPECT_FALSE(Sync());

  EXPECT_EQ(error_, kUntouchedError);
  EXPECT_EQ(filetime_, kUntouchedFileTime);
  EXPECT_EQ(Records(), expected);
  EXPECT_THAT(server.asked_hosts(),
              ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14));
  // One start and one cleanup serve the whole walk, not one pair for each server.
  EXPECT_EQ(g_startups, 1);
  EXPECT_EQ(g_cleanups, 1);
}

TEST_F(NtpWalkTest, SilentServerTimesOutAfterFiveSeconds) {
  // Without the socket's receive time-out the wait is bounded all the same.
  const bool fail_setsockopt[] = {false, true};
  for (bool fail : fail_setsockopt) {
    SCOPED_TRACE(fail ? "time-out not set" : "time-out set");
    ClearLog();
    FakeNtpServer server({{0, NtpReply::Silent()}, {1, NtpReply::At(kTime1)}});
    ASSERT_TRUE(server.ok());
    g_injected_error = WSAENOPROTOOPT;
    // The patch is in place in both rounds; with 0 it only passes calls on. One failure is enough,
    // as it hits server 0's socket and leaves server 1's alone.
    g_failures_left = fail ? 1 : 0;
    ScopedImportPatch patch(&__imp_setsockopt, AsSlotValue(&FailingSetsockopt),
                            &g_windows_function);

    // A steady clock, so that a change of the system time cannot distort the measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Sync());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The lower bound allows for a timer that fires a little early. The upper one leaves room for
    // one wait of 5 s and server 1's quick answer, but not for two waits.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
    EXPECT_EQ(filetime_, FileTimeOf(kTime1));
    std::vector<std::string> expected = {Querying(0)};
    if (fail)
      expected.push_back("WARNING set time out failed:  (10042)");
    expected.push_back("ERROR recvfrom timed out.");
    expected.push_back(Querying(1));
    std::vector<std::string> records = Records();
    // Only the start of the log is compared; the records of server 1's answer come after it.
    ASSERT_GE(records.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(records.begin(),
                                       records.begin() + expected.size()),
              expected);
  }
}

// An error other than the missing privilege would normally lead on to the next server. Here the
// answer comes from the last one, so the walk ends with that server's time and error still in the
// out parameters.
TEST_F(NtpWalkTest, OtherSettingErrorAtTheLastServerEndsTheWalk) {
  std::map<int, NtpReply> replies;
  for (int host = 0; host < 14; ++host)
    replies[host] = FastFailureFor(host).reply;
  replies[14] = NtpReply::At(kTime14);
  FakeNtpServer server(replies);
  ASSERT_TRUE(server.ok());
  ScopedFakeSetSystemTime set_time({ERROR_INVALID_PARAMETER});

  EXPECT_FALSE(Sync());

  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(filetime_, FileTimeOf(kTime14));
  EXPECT_EQ(set_time.calls().size(), 1u);
  std::vector<std::string> records = Records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& r) {
                            // Matches at position 0 only, so it tests whether the record starts
                            // with this text.
                            return r.rfind("INFO querying NTP server: ", 0) ==
                                   0;
                          }),
            15);
  ASSERT_GE(records.size(), 3u);
  // These must be the very last records: running out of servers adds none of its own.
  EXPECT_THAT(std::vector<std::string>(records.end() - 2, records.end()),
              ElementsAre("ERROR failed to set systemtime",
                          SetRecord(FileTimeOf(kTime14), 87)));
}

TEST_F(NtpWalkTest, OtherSettingErrorGoesOnToTheNextServer) {
  FakeNtpServer server(
      {{0, NtpReply::At(kTime0)}, {1, NtpReply::AtBoundary(0)}});
  ASSERT_TRUE(server.ok());
  // The first setting fails; Windows (Wine) sets the second for real.
  ScopedFakeSetSystemTime set_time({ERROR_INVALID_PARAMETER, kCallWindows});

  const int64_t before = LocalSeconds();
  EXPECT_TRUE(Sync());
  const int64_t after = LocalSeconds();

  EXPECT_EQ(error_, 0u);
  EXPECT_GE(filetime_, FileTimeOf(before));
  EXPECT_LE(filetime_, FileTimeOf(after));
  // Both attempts went through the fake, the second of them on its way to Windows.
  EXPECT_EQ(set_time.calls().size(), 2u);
  EXPECT_THAT(server.asked_hosts(), ElementsAre(0, 1));
  std::vector<std::string> records = Records();
  // Eight records from the failed attempt at server 0 and seven from the successful one at server
  // 1.
  ASSERT_EQ(records.size(), 15u);
  EXPECT_THAT(std::vector<std::string>(records.begin() + 6,
                                       records.begin() + 9),
              ElementsAre("ERROR failed to set systemtime",
                          SetRecord(FileTimeOf(kTime0), 87), Querying(1)));
  EXPECT_EQ(records[14], SetRecord(filetime_, 0));
}

TEST_F(NtpWalkTest, SocketsFailingToStartAskNoServer) {
  // No host has a reply of its own, so the default applies to all of them: a server asked by
  // mistake would answer and show up in asked_hosts().
  FakeNtpServer server({}, NtpReply::AtBoundary(0));
  ASSERT_TRUE(server.ok());
  ScopedSocketStartCounter counter(WSASYSNOTREADY);

  EXPECT_FALSE(Sync());

  EXPECT_EQ(error_, kUntouchedError);
  EXPECT_EQ(filetime_, kUntouchedFileTime);
  EXPECT_THAT(Records(),
              ElementsAre("ERROR sync time failed due to startup failure: "
                          "10091"));
  EXPECT_THAT(server.asked_hosts(), IsEmpty());
  // A start that failed must not be paired with a cleanup.
  EXPECT_EQ(g_cleanups, 0);
}

// Fails one Windows call per case. Without an address, a socket, a random timestamp or a send,
// server 0 is given up; a missing time-out or a wrong byte count only logs a warning and its
// answer is still used.
TEST_F(NtpWalkTest, FailedSocketCallsFailTheServerOrOnlyWarn) {
  struct Case {
    const char* name;
    void** slot;
    void* replacement;
    int error;
    std::vector<std::string> records;  // after the first "querying"
    // 0 where the failure only warns, 1 where the walk has to move on.
    int answering_host;
  } const cases[] = {
      {"getaddrinfo", &__imp_getaddrinfo, AsSlotValue(&FailingGetaddrinfo),
       WSAHOST_NOT_FOUND,
       {"ERROR getaddrinfo failed: Host not found.  (11001)", Querying(1)},
       1},
      {"socket", &__imp_socket, AsSlotValue(&FailingSocket), WSAEAFNOSUPPORT,
       {"ERROR socket creation failed for family 2: 10047",
        "ERROR failed to create a valid socket for server 'ntp.ntsc.ac.cn'.",
        Querying(1)},
       1},
      {"setsockopt", &__imp_setsockopt, AsSlotValue(&FailingSetsockopt),
       WSAENOPROTOOPT,
       // Wine has no text for this code: that part stays empty.
       {"WARNING set time out failed:  (10042)",
        "INFO successfully received time from NTP server."},
       0},
      {"sendto", &__imp_sendto, AsSlotValue(&FailingSendto), WSAENETUNREACH,
       {"ERROR sendto failed: 10051", Querying(1)},
       1},
      {"random source", &__imp_BCryptGenRandom, AsSlotValue(&FailingGenRandom),
       static_cast<int>(0xC0000001),
       {"ERROR random transmit timestamp failed: 0xC0000001", Querying(1)},
       1},
      {"sendto count", &__imp_sendto, AsSlotValue(&ShortCountSendto), 0,
       {"WARNING sent 47 bytes, expected 48.",
        "INFO successfully received time from NTP server."},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    FakeNtpServer server({{0, NtpReply::At(kTime0)}, {1, NtpReply::At(kTime1)}});
    ASSERT_TRUE(server.ok());
    {
      // Every record must carry the code of the call that failed, however
      // the log's formatting treats the last error.
      g_injected_error = c.error;
      // Only the first call fails, so the same call works when server 1's turn comes.
      g_failures_left = 1;
      // This patch keeps its original in a variable of its own, so it can be active together with
      // the one below.
      ScopedImportPatch clobber(&__imp_malloc, AsSlotValue(&ClobberingMalloc),
                                &g_windows_malloc);
      ScopedImportPatch patch(c.slot, c.replacement, &g_windows_function);
      EXPECT_FALSE(Sync());  // Wine refuses the time
    }
    EXPECT_EQ(filetime_, FileTimeOf(c.answering_host == 0 ? kTime0 : kTime1));
    // Only one host: the calls that give up server 0 fail before a datagram has left for it.
    EXPECT_THAT(server.asked_hosts(), ElementsAre(c.answering_host));
    std::vector<std::string> records = Records();
    // Strictly more, since the first query and the records of the answer are not in the case's
    // list.
    ASSERT_GT(records.size(), c.records.size());
    EXPECT_EQ(records[0], Querying(0));
    EXPECT_EQ(std::vector<std::string>(records.begin() + 1,
                                       records.begin() + 1 + c.records.size()),
              c.records);
  }
}

TEST_F(NtpWalkTest, QueryNtpTimeAsksOnlyTheServersAfterTheIndex) {
  FakeNtpServer server({{13, ZeroSeconds()}, {14, NtpReply::At(kTime14)}});
  ASSERT_TRUE(server.ok());
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);

  // 14 names the last server, so none is left: the index moves to 15, |seconds| keeps its 5 and
  // nothing is logged.
  uint32_t index = 14;
  int64_t seconds = 5;
  EXPECT_FALSE(Query(&index, &seconds));
  EXPECT_EQ(index, 15u);
  EXPECT_EQ(seconds, 5);
  EXPECT_THAT(Records(), IsEmpty());

  // Continues with servers 13 and 14; the first fails and the second answers, which leaves the
  // index at 14.
  index = 12;
  EXPECT_TRUE(Query(&index, &seconds));
  EXPECT_EQ(index, 14u);
  EXPECT_EQ(seconds, kTime14);
  EXPECT_THAT(server.asked_hosts(), ElementsAre(13, 14));
  // The log ends with the query of server 14: QueryNtpTime itself writes no record for a success.
  EXPECT_THAT(Records(),
              ElementsAre(Querying(13),
                          "ERROR received invalid NTP timestamp (0).",
                          Querying(14)));
  // Balances the start made by this test.
  WSACleanup();
}

}  // namespace
