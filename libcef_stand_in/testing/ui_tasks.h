// Tests only: running code on CEF's UI thread from a test's thread, and an
// application that creates nothing.
#ifndef LIBCEF_STAND_IN_TESTING_UI_TASKS_H_
#define LIBCEF_STAND_IN_TESTING_UI_TASKS_H_

#include <windows.h>

#include <functional>

#include "include/cef_app.h"

namespace cef_stand_in {

class EmptyApp : public CefApp {
  IMPLEMENT_REFCOUNTING(EmptyApp);
};

// Runs `fn` on CEF's UI thread and waits until it has run.
void RunOnUi(std::function<void()> fn);

// Polls `condition` on the UI thread until it holds or `timeout_ms` passes.
bool WaitOnUi(std::function<bool()> condition, DWORD timeout_ms = 10000);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_UI_TASKS_H_
