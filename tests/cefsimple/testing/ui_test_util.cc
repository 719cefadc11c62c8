#include "tests/cefsimple/testing/ui_test_util.h"

#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/testing/bounded_wait.h"
#include "tests/cefsimple/main.h"

namespace testing_util {
namespace {

class EmptyApp : public CefApp {
  IMPLEMENT_REFCOUNTING(EmptyApp);
};

void RunAndSignal(std::function<void()>* fn, HANDLE done) {
  (*fn)();
  SetEvent(done);
}

}  // namespace

void RunOnUi(std::function<void()> fn) {
  constexpr DWORD kTimeoutMs = 30000;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(done) << "no event: " << GetLastError();
  ASSERT_TRUE(CefPostTask(TID_UI, base::BindOnce(&RunAndSignal, &fn, done)))
      << "the UI thread takes no tasks";
  // The task refers to this frame, so a wait that gives up ends the program.
  if (WaitForSingleObject(done, kTimeoutMs) != WAIT_OBJECT_0)
    cef_stand_in::EndTestWaitingFor("the UI thread to run a task", kTimeoutMs);
  CloseHandle(done);
}

testing::AssertionResult WaitOnUi(std::function<bool()> condition,
                                  DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    bool met = false;
    RunOnUi([&] { met = condition(); });
    if (met)
      return testing::AssertionSuccess();
    if (GetTickCount64() > deadline) {
      return testing::AssertionFailure()
             << "the condition did not hold on the UI thread within "
             << timeout_ms << " ms";
    }
    Sleep(20);
  }
}

testing::AssertionResult WaitForQuit(MSG* msg, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (PeekMessageW(msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
      return testing::AssertionSuccess();
    if (GetTickCount64() > deadline) {
      return testing::AssertionFailure()
             << "no WM_QUIT reached the main thread within " << timeout_ms
             << " ms";
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_POSTMESSAGE);
  }
}

bool HasQuit(DWORD settle_ms) {
  Sleep(settle_ms);
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

bool StartCef() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  g_main_thread_id = GetCurrentThreadId();
  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  settings.no_sandbox = true;
  return CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings,
                       new EmptyApp(), nullptr);
}

void CefTest::SetUp() {
  ASSERT_TRUE(StartCef());
}

void CefTest::TearDown() {
  CefShutdown();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace testing_util
