/*
 * Runs test code on the UI thread by posting a closure and blocking on an event until it has
 * finished; WaitOnUi polls its condition through the same path. RunOnUi must not be called on the
 * UI thread, which would then wait for a task that it alone can run.
 */
#include "libcef_stand_in/testing/ui_tasks.h"

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/testing/bounded_wait.h"

namespace cef_stand_in {
namespace {

void RunAndSignal(std::function<void()>* fn, HANDLE done) {
  (*fn)();
  // Signalled last, because the waiter may return at once and `fn` points into its frame.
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
    EndTestWaitingFor("the UI thread to run a task", kTimeoutMs);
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
    // Checked after the condition, so even a timeout of 0 tests it once, and a condition that
    // comes true late still counts.
    if (GetTickCount64() > deadline) {
      return testing::AssertionFailure()
             << "the condition did not hold on the UI thread within "
             << timeout_ms << " ms";
    }
    Sleep(20);
  }
}

}  // namespace cef_stand_in
