#include "libcef_stand_in/testing/ui_tasks.h"

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"

namespace cef_stand_in {
namespace {

void RunAndSignal(std::function<void()>* fn, HANDLE done) {
  (*fn)();
  SetEvent(done);
}

}  // namespace

void RunOnUi(std::function<void()> fn) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CefPostTask(TID_UI, base::BindOnce(&RunAndSignal, &fn, done)));
  EXPECT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0)
      << "the task on the UI thread did not end within 30 s";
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

}  // namespace cef_stand_in
