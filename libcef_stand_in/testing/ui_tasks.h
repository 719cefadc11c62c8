// Tests only: running code on CEF's UI thread from a test's thread, and an
// application that creates nothing.
#ifndef LIBCEF_STAND_IN_TESTING_UI_TASKS_H_
#define LIBCEF_STAND_IN_TESTING_UI_TASKS_H_

#include <windows.h>

#include <functional>

#include "gtest/gtest.h"
#include "include/cef_app.h"

namespace cef_stand_in {

class EmptyApp : public CefApp {
  IMPLEMENT_REFCOUNTING(EmptyApp);
};

// Runs `fn` on CEF's UI thread and waits until it has run. A UI thread that
// does not run it within 30 s ends the test program with a message: the
// task may still run later and use what the test owns.
void RunOnUi(std::function<void()> fn);

// Polls `condition` on the UI thread until it holds or `timeout_ms` passes;
// a failure says how long it waited.
testing::AssertionResult WaitOnUi(std::function<bool()> condition,
                                  DWORD timeout_ms = 10000);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_UI_TASKS_H_
