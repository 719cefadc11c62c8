// The clock recovery with a scripted time source: its pages, its pauses, the
// order in which it records a restart, its three roads, its guard, and how
// it ends when stopped.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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
using testing_util::ScopedLogFile;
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
    events_.push_back(
        {what, GetTickCount64() - start_,
         handler_ && SimpleHandlerTestPeer::RestartPending(handler_),
         handler_ ? SimpleHandlerTestPeer::PendingFiletime(handler_) : 0});
  }
  // Before the handler goes: events after that have no handler to read.
  void ForgetHandler() {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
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

const int64_t kServerTime = 133801632000000000;  // 2025-01-01 00:00 UTC
const int64_t kFileTimeUnitsPerMinute = 60 * 10000000LL;

class RecoveryTest : public testing_util::RecoveryTest {
 protected:
  // Starts a recovery for a recording browser that the handler lists, as
  // OnLoadError starts it.
  void StartRecording() {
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
  }

  // Runs a recovery as StartRecording does and waits for its result.
  bool Recover(std::vector<Event>* events) {
    StartRecording();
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

  // What the handler's record of recovery restarts holds; empty for none.
  std::string Record() {
    std::ifstream in{std::filesystem::path(record_path_)};
    std::string text;
    in >> text;
    return text;
  }

  // Waits, bounded, until every walk of the stub has ended, so that none
  // outlives the test.
  void WaitForStubWalks() {
    for (int i = 0; i < 600 && Stub().ended_calls != Stub().calls; ++i)
      Sleep(20);
    ASSERT_EQ(Stub().ended_calls, Stub().calls) << "the stub's walk did not end";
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
  StubTimeSource(true, 0, kServerTime);
  std::vector<Event> events;
  EXPECT_TRUE(Recover(&events));
  delete LastClose();
  EXPECT_EQ(Record(), std::to_string(kServerTime));

  // A new instance of the system in the same folder, a minute later by the
  // servers' time.
  ReleaseAndMakeHandler();
  StubTimeSource(true, 0, kServerTime + kFileTimeUnitsPerMinute);
  EXPECT_FALSE(Recover(&events));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].what, Page(kClockFailedPage));
  EXPECT_FALSE(SimpleHandlerTestPeer::RestartPending(handler_.get()));
  EXPECT_EQ(Record(), std::to_string(kServerTime));
  RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
  MSG msg;
  ASSERT_TRUE(WaitForQuit(&msg));

  // A day later by the servers' time, at the same ticks since boot (a
  // machine without a clock battery, started at a similar uptime).
  ReleaseAndMakeHandler();
  StubTimeSource(false, ERROR_PRIVILEGE_NOT_HELD,
                 kServerTime + 24 * 60 * kFileTimeUnitsPerMinute);
  EXPECT_TRUE(Recover(&events));
  std::unique_ptr<RestartRequest> request(LastClose());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, kRestartElevatedSetTime);
}

TEST_F(RecoveryTest, TheGuardComparesTheServersTimeWithTheRecordedOne) {
  const int64_t guard = kRecoveryRestartGuardMs * 10000;
  struct Case {
    const char* what;
    std::string record;
    bool restarts;
  };
  const Case cases[] = {
      {"no record", "", true},
      {"just now", std::to_string(kServerTime), false},
      {"within the guard", std::to_string(kServerTime - guard + 1), false},
      {"the guard's time ago", std::to_string(kServerTime - guard), true},
      {"later than the servers' time", std::to_string(kServerTime + 1), true},
      {"far in the past", std::to_string(INT64_MIN), true},
      {"not a number", "soon", true},
      {"trailing characters", std::to_string(kServerTime) + "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseAndMakeHandler();
    std::ofstream(std::filesystem::path(record_path_), std::ios::trunc)
        << c.record;
    StubTimeSource(true, 0, kServerTime);
    std::vector<Event> events;
    EXPECT_EQ(Recover(&events), c.restarts);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().what, c.restarts ? "close" : Page(kClockFailedPage));
    // Only a restart replaces the record.
    EXPECT_EQ(Record(), c.restarts ? std::to_string(kServerTime) : c.record);
    RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
    MSG msg;
    ASSERT_TRUE(WaitForQuit(&msg));
    if (msg.wParam == kRestartMessageTag)
      delete reinterpret_cast<RestartRequest*>(msg.lParam);
  }
}

TEST_F(RecoveryTest, TheRecordGoesToTheFirstFileThatCanHoldItElseNoRestart) {
  // A folder in the place of a file stops its creation, as tests run as an
  // administrator whom permissions do not stop.
  const std::wstring occupied = record_path_ + L".occupied";
  const std::wstring fallback = record_path_ + L".fallback";
  const std::wstring new_folder = record_path_ + L".folder";
  std::filesystem::create_directory(occupied);
  struct Case {
    std::vector<std::wstring> files;
    bool restarts;
    std::wstring written;
  };
  const Case cases[] = {
      {{occupied, fallback}, true, fallback},
      {{fallback}, true, fallback},
      {{occupied, new_folder + L"\\record.txt"}, true,
       new_folder + L"\\record.txt"},
      // Only the file's own folder is made.
      {{occupied, occupied + L"\\missing\\deeper\\record.txt"}, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CefString(c.files.back()).ToString());
    DeleteFileW(fallback.c_str());
    ScopedLogFile log(L"record");
    ReleaseAndMakeHandler();
    SimpleHandlerTestPeer::SetRestartRecordFiles(handler_.get(), c.files);
    StubTimeSource(true, 0, kServerTime);
    std::vector<Event> events;
    EXPECT_EQ(Recover(&events), c.restarts);
    std::vector<std::string> warnings = log.Texts("WARNING");
    if (c.restarts) {
      EXPECT_TRUE(warnings.empty());
      std::ifstream in{std::filesystem::path(c.written)};
      std::string text;
      in >> text;
      EXPECT_EQ(text, std::to_string(kServerTime));
    } else {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].what, Page(kClockFailedPage));
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("cannot record a restart"), std::string::npos)
          << warnings[0];
      EXPECT_NE(warnings[0].find("error 5"), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("error 3"), std::string::npos) << warnings[0];
    }
    RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
    MSG msg;
    ASSERT_TRUE(WaitForQuit(&msg));
    if (msg.wParam == kRestartMessageTag)
      delete reinterpret_cast<RestartRequest*>(msg.lParam);
  }
  DeleteFileW(fallback.c_str());
  RemoveDirectoryW(occupied.c_str());
  std::filesystem::remove_all(new_folder);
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

// Closing the last browser or letting the handler go stops a recovery at any
// of its steps: it ends at once, and nothing of it follows, no page, no
// close request, no record and no restart; its walk is let go with the stop
// raised, so that the NTP client sets nothing either.
TEST_F(RecoveryTest, AStoppedRecoveryEndsAtOnceAndHasNoFurtherEffect) {
  enum class Stop { kNone, kLastBrowserCloses, kHandlerGoes };
  struct Case {
    const char* what;
    DWORD walk_ms;
    DWORD stop_at_ms;
    Stop stop;
  };
  const Case cases[] = {
      {"not stopped", 0, 0, Stop::kNone},
      {"closed in the first pause", 0, 1000, Stop::kLastBrowserCloses},
      {"handler gone in the second pause", 0, 2500, Stop::kHandlerGoes},
      {"closed during the NTP walk", 8000, 5500, Stop::kLastBrowserCloses},
      {"handler gone during the NTP walk", 8000, 5500, Stop::kHandlerGoes},
      {"closed in the outcome's pause", 0, 5000, Stop::kLastBrowserCloses},
      {"handler gone in the outcome's pause", 0, 5000, Stop::kHandlerGoes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseAndMakeHandler();
    StubTimeSource(false, ERROR_PRIVILEGE_NOT_HELD, kServerTime, c.walk_ms);
    StartRecording();
    if (c.stop == Stop::kNone) {
      EXPECT_TRUE(SimpleHandlerTestPeer::RecoveryResult(handler_.get()));
      Sleep(300);  // the close request reaches the UI thread
      std::vector<Event> events = recorder_->events();
      ASSERT_EQ(events.size(), 3u);
      EXPECT_EQ(events[2].what, "close");
      EXPECT_EQ(Record(), std::to_string(kServerTime));
      std::unique_ptr<RestartRequest> request(LastClose());
      EXPECT_TRUE(request);
      DeleteFileW(record_path_.c_str());
      continue;
    }
    const ULONGLONG elapsed = GetTickCount64() - recorder_->start();
    if (elapsed < c.stop_at_ms)
      Sleep(static_cast<DWORD>(c.stop_at_ms - elapsed));
    const size_t events_before = recorder_->events().size();
    const ULONGLONG stopped_at = GetTickCount64();
    if (c.stop == Stop::kLastBrowserCloses) {
      RunOnUi([this] { handler_->OnBeforeClose(recording_browser_); });
      EXPECT_FALSE(SimpleHandlerTestPeer::RecoveryResult(handler_.get()));
      EXPECT_LT(GetTickCount64() - stopped_at, 1000u);
      MSG msg;
      ASSERT_TRUE(WaitForQuit(&msg));
      EXPECT_EQ(msg.wParam, 0u);
    } else {
      recorder_->ForgetHandler();
      RunOnUi([this] { handler_ = nullptr; });
      EXPECT_LT(GetTickCount64() - stopped_at, 1000u);
      RunOnUi([] { EXPECT_EQ(SimpleHandler::Instance(), nullptr); });
    }
    Sleep(2500);  // longer than any pause that would have followed
    EXPECT_EQ(recorder_->events().size(), events_before);
    if (handler_) {
      EXPECT_FALSE(SimpleHandlerTestPeer::RestartPending(handler_.get()));
    }
    EXPECT_EQ(Record(), "");
    EXPECT_FALSE(testing_util::HasQuit(0));
    WaitForStubWalks();
    EXPECT_EQ(Stub().stopped_calls, c.walk_ms ? 1 : 0);
  }
}

// A browser that shows the wrong-clock page while a recovery runs gets that
// recovery's outcome, also when the browser that started it has closed, and
// at once when the outcome is known already.
TEST_F(RecoveryTest, EveryBrowserThatShowsTheWrongClockPageGetsTheOutcome) {
  struct Case {
    const char* what;
    bool clock_set;
    DWORD second_error_at_ms;
    bool first_closes;
  };
  const Case cases[] = {
      {"failed, second error in the first pause", false, 1000, false},
      {"failed, the first browser closed meanwhile", false, 1000, true},
      {"corrected, second error after the outcome showed", true, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(record_path_.c_str());
    ReleaseAndMakeHandler();
    StubTimeSource(c.clock_set, c.clock_set ? 0 : WSAETIMEDOUT, kServerTime);
    OpenBrowser("data:text/html,first");
    CefRefPtr<CefBrowser> first = browser_;
    OpenBrowser("data:text/html,second");
    CefRefPtr<CefBrowser> second = browser_;
    auto fail = [this](CefRefPtr<CefBrowser> browser) {
      RunOnUi([&] {
        handler_->OnLoadError(browser, browser->GetMainFrame(),
                              ERR_CERT_DATE_INVALID, "ERR_CERT_DATE_INVALID",
                              "https://kesto.test/");
      });
    };
    fail(first);
    Sleep(c.second_error_at_ms);
    if (c.first_closes) {
      first->GetHost()->CloseBrowser(true);
      ASSERT_TRUE(WaitOnUi([&] {
        return SimpleHandlerTestPeer::Browsers(handler_.get()).size() == 1;
      })) << "the first browser did not close";
    }
    fail(second);
    const std::string outcome =
        Page(c.clock_set ? kClockCorrectedPage : kClockFailedPage);
    auto shows = [&](CefRefPtr<CefBrowser> browser) {
      CefRefPtr<CefFrame> frame = browser->GetMainFrame();
      return frame && frame->GetURL().ToString() == outcome;
    };
    EXPECT_TRUE(WaitOnUi([&] {
      return shows(second) && (c.first_closes || shows(first));
    }, 8000)) << "the outcome page did not show in every browser";
    if (!c.clock_set) {
      EXPECT_EQ(Stub().calls, 1);
      handler_->CloseBrowserWindows(true);
    }
    MSG msg;
    ASSERT_TRUE(WaitForQuit(&msg)) << "the browsers did not close";
    EXPECT_EQ(msg.wParam == kRestartMessageTag, c.clock_set);
    if (msg.wParam == kRestartMessageTag)
      delete reinterpret_cast<RestartRequest*>(msg.lParam);
    browser_ = nullptr;
  }
}

}  // namespace
