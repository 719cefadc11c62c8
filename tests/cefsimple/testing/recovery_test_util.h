// A client handler with a real browser of the CEF stand-in, and a time
// source that the tests script in place of the NTP walk.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_RECOVERY_TEST_UTIL_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_RECOVERY_TEST_UTIL_H_

#include <windows.h>

#include <atomic>
#include <string>

#include "include/cef_browser.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace testing_util {

// What the scripted time source answers, and when it was asked.
struct TimeSourceStub {
  bool result = false;
  DWORD error_code = 0;
  int64_t filetime = 0;
  // How long the walk takes before it answers.
  std::atomic<DWORD> walk_ms{0};
  std::atomic<int> calls{0};
  std::atomic<ULONGLONG> last_call_tick{0};
  // Calls that ended with the caller's stop flag raised, and so would have
  // set nothing.
  std::atomic<int> stopped_calls{0};
  std::atomic<int> ended_calls{0};
};

TimeSourceStub& Stub();

class RecoveryTest : public CefTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens a browser on `url` with the handler and waits for its document.
  void OpenBrowser(const std::string& url);
  // Makes the handler's recovery ask the stub instead of the NTP servers.
  void StubTimeSource(bool result, DWORD error_code, int64_t filetime,
                      DWORD walk_ms = 0);
  bool RecoveryStarted();
  // Replaces the handler with a new one, as a new instance of the system
  // in the same folder would have.
  void ReleaseAndMakeHandler();

  CefRefPtr<SimpleHandler> handler_;
  CefRefPtr<CefBrowser> browser_;
  // The handler's record of recovery restarts, a file of this test's own.
  std::wstring record_path_;
};

}  // namespace testing_util

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_RECOVERY_TEST_UTIL_H_
