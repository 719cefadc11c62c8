// The clock recovery with a scripted time source: its pages, its pauses, the
// order in which it records a restart, and its three roads.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "tests/cefsimple/main.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/fake_browser.h"
#include "tests/cefsimple/testing/recovery_test_util.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"

namespace {

using testing_util::RunOnUi;
using testing_util::Stub;
using testing_util::WaitForQuit;
using testing_util::WaitOnUi;

// What happened, with the milliseconds since the recovery started and the
// handler's restart state at that moment.
struct Event {
  std::string what;  // a page's data URL, or "close"
  ULONGLONG at_ms;
  bool restart_pending;
  int64_t pending_filetime;
};

class Recorder {
 public:
  explicit Recorder(SimpleHandler* handler)
      : handler_(handler), start_(GetTickCount64()) {}
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({what, GetTickCount64() - start_,
                       SimpleHandlerTestPeer::RestartPending(handler_),
                       SimpleHandlerTestPeer::PendingFiletime(handler_)});
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  ULONGLONG start() const { return start_; }

 private:
  SimpleHandler* handler_;
  const ULONGLONG start_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

class RecordingFrame : public CefFrame {
 public:
  explicit RecordingFrame(std::shared_ptr<Recorder> recorder)
      : recorder_(std::move(recorder)) {}
  bool IsValid() override { return true; }
  void LoadURL(const CefString& url) override { recorder_->Add(url.ToString()); }
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return CefString(); }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }

 private:
  std::shared_ptr<Recorder> recorder_;
  IMPLEMENT_REFCOUNTING(RecordingFrame);
};

std::string Page(const char* page) {
  return MakeDataUrl(page, "text/html");
}

class RecoveryTest : public testing_util::RecoveryTest {
 protected:
  // Runs a recovery for a recording browser that the handler lists, as
  // OnLoadError starts it, and waits for its result.
  bool Recover(std::vector<Event>* events) {
    recorder_ = std::make_shared<Recorder>(handler_.get());
    std::shared_ptr<Recorder> recorder = recorder_;
    recording_browser_ = new testing_util::FakeBrowser(
        1,
        [recorder](int, bool force) {
          recorder->Add(force ? "close" : "close (not forced)");
        },
        new RecordingFrame(recorder_));
    RunOnUi([this] {
      handler_->OnAfterCreated(recording_browser_);
      SimpleHandlerTestPeer::StartRecovery(handler_.get(), recording_browser_);
    });
    const bool result = SimpleHandlerTestPeer::RecoveryResult(handler_.get());
    Sleep(300);  // a close request posted last reaches the UI thread
    *events = recorder_->events();
    return result;
  }

  void ExpectRestartRoad(const std::vector<Event>& events, const char* outcome,
                         int64_t filetime) {
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, Page(kClockCorrectingPage));
    EXPECT_NEAR(static_cast<double>(events[0].at_ms), 2000, 250);
    EXPECT_NEAR(static_cast<double>(Stub().last_call_tick - recorder_->start()),
                4000, 300);
    EXPECT_EQ(events[1].what, Page(outcome));
    EXPECT_NEAR(static_cast<double>(events[1].at_ms), 4000, 300);
    // The clock value is in place before the page and the flag.
    EXPECT_EQ(events[1].pending_filetime, filetime);
    EXPECT_FALSE(events[1].restart_pending);
    // The flag, then the close request, 2 s after the outcome page.
    EXPECT_EQ(events[2].what, "close");
    EXPECT_NEAR(static_cast<double>(events[2].at_ms - events[1].at_ms), 2000,
                300);
    EXPECT_TRUE(events[2].restart_pending);
    EXPECT_EQ(events[2].pending_filetime, filetime);
  }

  // Closes the recording browser and returns the restart request that the
  // last close posts, or null for a plain quit.
  RestartRequest* LastClose() {
    RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
    MSG msg;
    EXPECT_TRUE(WaitForQuit(&msg));
    return msg.wParam == kRestartMessageTag
               ? reinterpret_cast<RestartRequest*>(msg.lParam)
               : nullptr;
  }

  std::shared_ptr<Recorder> recorder_;
  CefRefPtr<testing_util::FakeBrowser> recording_browser_;
};

TEST_F(RecoveryTest, ClockSetShowsTheOutcomeAndRestartsPlainly) {
  StubTimeSource(true, 0, 133801632000000000);
  std::vector<Event> events;
  EXPECT_TRUE(Recover(&events));
  ExpectRestartRoad(events, kClockCorrectedPage, 0);
  std::unique_ptr<RestartRequest> request(LastClose());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, kRestartPlain);
  EXPECT_EQ(request->filetime, 0);
}

TEST_F(RecoveryTest, MissingPrivilegeRestartsElevatedWithTheServersTime) {
  StubTimeSource(false, ERROR_PRIVILEGE_NOT_HELD, 133801632000000000);
  std::vector<Event> events;
  EXPECT_TRUE(Recover(&events));
  ExpectRestartRoad(events, kClockPermissionPage, 133801632000000000);
  std::unique_ptr<RestartRequest> request(LastClose());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, kRestartElevatedSetTime);
  EXPECT_EQ(request->filetime, 133801632000000000);
}

TEST_F(RecoveryTest, AnyOtherOutcomeLeavesTheFailedPageAndTheBrowsersOpen) {
  for (DWORD code : {DWORD{0}, DWORD{WSAETIMEDOUT}, DWORD{ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(code);
    StubTimeSource(false, code, code ? 133801632000000000 : 0);
    std::vector<Event> events;
    EXPECT_FALSE(Recover(&events));
    Sleep(2300);  // no close follows
    events = recorder_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, Page(kClockCorrectingPage));
    EXPECT_EQ(events[1].what, Page(kClockFailedPage));
    EXPECT_FALSE(SimpleHandlerTestPeer::RestartPending(handler_.get()));
    EXPECT_EQ(SimpleHandlerTestPeer::PendingFiletime(handler_.get()), 0);
    RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
    MSG msg;
    ASSERT_TRUE(WaitForQuit(&msg));
  }
}

TEST_F(RecoveryTest, ARestartSoonAfterTheLastRecoveryRestartFailsInstead) {
  StubTimeSource(true, 0, 133801632000000000);
  std::vector<Event> events;
  EXPECT_TRUE(Recover(&events));
  delete LastClose();
  // A new instance of the system in the same folder, some seconds later.
  ReleaseAndMakeHandler();
  StubTimeSource(true, 0, 133801632000000000);
  EXPECT_FALSE(Recover(&events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].what, Page(kClockFailedPage));
  EXPECT_FALSE(SimpleHandlerTestPeer::RestartPending(handler_.get()));

  // A record from an earlier boot (ticks beyond now) or from long ago does
  // not stop a restart.
  for (ULONGLONG recorded :
       {GetTickCount64() + 1000000, GetTickCount64() - kRecoveryRestartGuardMs - 1}) {
    RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
    MSG msg;
    ASSERT_TRUE(WaitForQuit(&msg));
    ReleaseAndMakeHandler();
    std::ofstream(std::filesystem::path(record_path_)) << recorded;
    StubTimeSource(true, 0, 133801632000000000);
    EXPECT_TRUE(Recover(&events));
    delete LastClose();
  }
}

TEST_F(RecoveryTest, ASecondErrorDuringARecoveryDoesNotHoldTheUiThread) {
  OpenBrowser("data:text/html,page");
  StubTimeSource(false, WSAETIMEDOUT, 0);
  ULONGLONG longest = 0;
  for (int i = 0; i < 3; ++i) {
    RunOnUi([&] {
      const ULONGLONG before = GetTickCount64();
      handler_->OnLoadError(browser_, browser_->GetMainFrame(),
                            ERR_CERT_DATE_INVALID, "ERR_CERT_DATE_INVALID",
                            "https://kesto.test/");
      longest = std::max(longest, GetTickCount64() - before);
    });
    Sleep(500);
  }
  EXPECT_LT(longest, 200u);
  EXPECT_TRUE(WaitOnUi([&] {
    return browser_->GetMainFrame()->GetURL().ToString() ==
           Page(kClockFailedPage);
  }));
  EXPECT_EQ(Stub().calls, 1);
  // Once it has ended, a new error starts a new recovery.
  RunOnUi([&] {
    handler_->OnLoadError(browser_, browser_->GetMainFrame(),
                          ERR_CERT_DATE_INVALID, "ERR_CERT_DATE_INVALID",
                          "https://kesto.test/");
  });
  EXPECT_TRUE(WaitOnUi([&] { return Stub().calls == 2; }, 8000));
}

TEST_F(RecoveryTest, AHandlerDestroyedDuringARecoveryEndsItEarly) {
  OpenBrowser("data:text/html,page");
  StubTimeSource(true, 0, 0);
  RunOnUi([&] {
    handler_->OnLoadError(browser_, browser_->GetMainFrame(),
                          ERR_CERT_DATE_INVALID, "ERR_CERT_DATE_INVALID",
                          "https://kesto.test/");
  });
  // The browser closes (the user closed the window); the handler goes with
  // its last reference while the task still pauses.
  browser_->GetHost()->CloseBrowser(true);
  MSG msg;
  ASSERT_TRUE(WaitForQuit(&msg));
  browser_ = nullptr;
  const ULONGLONG before = GetTickCount64();
  RunOnUi([this] { handler_ = nullptr; });
  EXPECT_LT(GetTickCount64() - before, 2500u);
  EXPECT_EQ(Stub().calls, 0);
  RunOnUi([] { EXPECT_EQ(SimpleHandler::Instance(), nullptr); });
  EXPECT_FALSE(testing_util::HasQuit(2500));
}

}  // namespace
