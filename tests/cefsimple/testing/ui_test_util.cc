#include "tests/cefsimple/testing/ui_test_util.h"

#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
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
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CefPostTask(TID_UI, base::BindOnce(&RunAndSignal, &fn, done)));
  EXPECT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0);
  CloseHandle(done);
}

bool WaitOnUi(std::function<bool()> condition, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    bool met = false;
    RunOnUi([&] { met = condition(); });
    if (met)
      return true;
    if (GetTickCount64() > deadline)
      return false;
    Sleep(20);
  }
}

bool WaitForQuit(MSG* msg, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (PeekMessageW(msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
      return true;
    if (GetTickCount64() > deadline)
      return false;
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
