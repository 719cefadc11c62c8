/*
 * Lets the calling test thread play the system's main thread: it publishes its own id in
 * g_main_thread_id, starts CEF with a message loop on a separate thread, and then polls its own
 * queue for WM_QUIT.
 */
#include "tests/cefsimple/testing/ui_test_util.h"

#include "tests/cefsimple/main.h"

namespace testing_util {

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
  // The peek makes the system create this thread's message queue. It comes before the thread id is
  // published because a message posted to a thread without a queue is lost.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  g_main_thread_id = GetCurrentThreadId();
  CefSettings settings;
  settings.multi_threaded_message_loop = true;
  settings.no_sandbox = true;
  return CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings,
                       new cef_stand_in::EmptyApp(), nullptr);
}

void CefTest::SetUp() {
  ASSERT_TRUE(StartCef());
}

void CefTest::TearDown() {
  CefShutdown();
  MSG msg;
  // A WM_QUIT left in the queue would otherwise be found by the next test, which runs on this same
  // thread.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace testing_util
