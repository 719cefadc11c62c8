/*
 * Gives each test a fresh client handler with its own restart record file and, on request, a
 * scripted time source. StubTimeSource() fills the one shared stub and points the handler's sync
 * function at StubSyncTime(), which the recovery then calls in place of the real walk. The handler
 * is created and released through RunOnUi().
 */
#include "tests/cefsimple/testing/recovery_test_util.h"

#include "tests/cefsimple/testing/simple_handler_test_peer.h"

namespace testing_util {
namespace {

bool StubSyncTime(DWORD* error_code, int64_t* filetime,
                  const std::atomic<bool>* stop) {
  TimeSourceStub& stub = Stub();
  // Stored before the count goes up, so a test that sees the call counted also sees its tick.
  stub.last_call_tick = GetTickCount64();
  ++stub.calls;
  Sleep(stub.walk_ms);
  // The flag is read after the sleep, so a stop raised at any time during the walk counts.
  // ended_calls rises last: once it has, stopped_calls is settled for that call.
  if (*stop)
    ++stub.stopped_calls;
  ++stub.ended_calls;
  *error_code = stub.error_code;
  *filetime = stub.filetime;
  return stub.result;
}

}  // namespace

TimeSourceStub& Stub() {
  static TimeSourceStub stub;
  return stub;
}

void RecoveryTest::SetUp() {
  CefTest::SetUp();
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // The process id keeps test programs that run at the same time apart; a leftover file from an
  // earlier process with that id is deleted before the handler is made.
  record_path_ = std::wstring(dir) + L"recovery_restart_" +
                 std::to_wstring(GetCurrentProcessId()) + L".txt";
  DeleteFileW(record_path_.c_str());
  ReleaseAndMakeHandler();
}

void RecoveryTest::ReleaseAndMakeHandler() {
  RunOnUi([this] {
    // Drops the old handler before the new one is constructed. Both use the same record file, so
    // what the first wrote is there for the second.
    handler_ = nullptr;
    handler_ = new SimpleHandler(false, nullptr);
    SimpleHandlerTestPeer::SetRestartRecordFiles(handler_.get(),
                                                 {record_path_});
  });
}

void RecoveryTest::TearDown() {
  browser_ = nullptr;
  RunOnUi([this] { handler_ = nullptr; });
  CefTest::TearDown();
  DeleteFileW(record_path_.c_str());
}

void RecoveryTest::OpenBrowser(const std::string& url) {
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "test");
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, handler_.get(), url,
                                            CefBrowserSettings(), nullptr,
                                            nullptr));
  // The handler lists the browser before its document need be there, so the wait goes on until the
  // main frame's URL equals `url` exactly.
  ASSERT_TRUE(WaitOnUi([&] {
    auto browsers = SimpleHandlerTestPeer::Browsers(handler_.get());
    if (browsers.empty())
      return false;
    browser_ = browsers.back();
    return browser_->GetMainFrame()->GetURL().ToString() == url;
  }));
}

void RecoveryTest::StubTimeSource(bool result, DWORD error_code,
                                  int64_t filetime, DWORD walk_ms) {
  TimeSourceStub& stub = Stub();
  stub.result = result;
  stub.error_code = error_code;
  stub.filetime = filetime;
  stub.walk_ms = walk_ms;
  stub.calls = 0;
  stub.stopped_calls = 0;
  stub.ended_calls = 0;
  // Set on the current handler only: after ReleaseAndMakeHandler() the stub has to be installed
  // again. Call this before recovery starts, as the answer fields are plain values that the walk
  // reads.
  SimpleHandlerTestPeer::SetSyncTime(handler_.get(), &StubSyncTime);
}

bool RecoveryTest::RecoveryStarted() {
  return SimpleHandlerTestPeer::HasTimeTask(handler_.get());
}

}  // namespace testing_util
