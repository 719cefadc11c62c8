// A scriptable NTP server for tests, in-process: it listens on port 123 of
// the addresses to which the test sandbox resolves the server table (entry i
// at 127.0.0.(101 + i)) and answers each host as its script says.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_FAKE_NTP_SERVER_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_FAKE_NTP_SERVER_H_

#include <winsock2.h>
#include <ws2ipdef.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ntp_testing {

// What one host sends back for each request.
struct NtpReply {
  enum class Action {
    kAnswer,
    kSilent,
    kAnswerFromOtherAddress,  // 127.0.0.100, port 123
    kAnswerFromOtherPort,     // the host's address, another port
    // In place of the answer, replies from the host's address and port that
    // echo nothing of the request, sent at a range of the client's ports
    // around the one asking: a forger that never read the request and
    // sprays every port.
    kSprayFromServerAddress,
  };
  // The header of a reply. A server echoes the request's transmit timestamp
  // as the originate timestamp, in mode 4, of stratum 2, leap indicator 0;
  // each other kind differs in one field.
  enum class Header {
    kServer,
    kWrongOriginate,  // the echo with its last byte changed
    kClientMode,      // mode 3
    kKissOfDeath,     // stratum 0, reference ID "DENY"
    kUnsynchronised,  // leap indicator 3
  };
  enum class Clock {
    kFixed,      // |ntp_seconds| as given
    kNow,        // the local clock's second plus |offset_seconds|
    kAtBoundary  // as kNow, sent in the first 200 ms of that second
  };

  // A reply carrying |unix_seconds| as its transmit time.
  static NtpReply At(int64_t unix_seconds);
  // A reply carrying these raw transmit seconds (host order).
  static NtpReply WithNtpSeconds(uint32_t ntp_seconds);
  static NtpReply Now(int64_t offset_seconds);
  // Sent just after a second boundary with that second, so that the client's
  // whole-second time is within a fraction of a second of the local clock.
  static NtpReply AtBoundary(int64_t offset_seconds);
  static NtpReply Silent();

  Action action = Action::kAnswer;
  Clock clock = Clock::kFixed;
  uint32_t ntp_seconds = 0;
  int64_t offset_seconds = 0;
  uint32_t fraction = 0;
  // Bytes sent: shorter than 48 cuts the header, longer pads it.
  int size = 48;
  Header header = Header::kServer;
};

struct NtpRequest {
  int host = 0;
  std::vector<uint8_t> bytes;
};

class FakeNtpServer {
 public:
  static constexpr int kHostCount = 15;

  // Hosts not in |replies| answer with |others|, by default with transmit
  // seconds of zero, which a client refuses at once: a walk that goes on
  // where it should stop fails fast instead of waiting on silent hosts. The
  // server runs at once, on one thread, until it is destroyed or, at the
  // latest, for two minutes. A thread that does not end within 10 s of the
  // destruction ends the test program with a message.
  explicit FakeNtpServer(std::map<int, NtpReply> replies,
                         NtpReply others = NtpReply::WithNtpSeconds(0));
  FakeNtpServer(const FakeNtpServer&) = delete;
  FakeNtpServer& operator=(const FakeNtpServer&) = delete;
  ~FakeNtpServer();

  // False when a host's socket could not be bound; nothing is served then.
  bool ok() const { return ok_; }

  // The requests received so far, in order of arrival.
  std::vector<NtpRequest> requests() const;
  // The hosts of those requests.
  std::vector<int> asked_hosts() const;

  // 127.0.0.(101 + host) in network order.
  static in_addr HostAddress(int host);

 private:
  void Serve();
  void Answer(int host,
              const sockaddr_in6& client,
              const std::vector<uint8_t>& request);

  std::map<int, NtpReply> replies_;
  NtpReply others_;
  bool started_ = false;
  bool ok_ = false;
  SOCKET sockets_[kHostCount];
  std::atomic<bool> stop_{false};
  std::promise<void> served_;  // Set by the serving thread as it ends.
  mutable std::mutex mutex_;
  std::vector<NtpRequest> requests_;  // Guarded by |mutex_|.
  std::thread thread_;
};

}  // namespace ntp_testing

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_FAKE_NTP_SERVER_H_
