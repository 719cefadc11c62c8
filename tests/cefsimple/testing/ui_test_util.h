// In-process tests of the client against the CEF stand-in: CEF started with
// an application of the test's own, and helpers that run code on the UI
// thread and wait for conditions and thread messages.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_UI_TEST_UTIL_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_UI_TEST_UTIL_H_

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_app.h"
#include "libcef_stand_in/testing/scoped_log_file.h"
#include "libcef_stand_in/testing/ui_tasks.h"

namespace testing_util {

// Starts CEF with an application that creates nothing. The calling thread
// plays the system's main thread: it gets a message queue and the handler's
// quit messages.
bool StartCef();

using cef_stand_in::RunOnUi;
using cef_stand_in::WaitOnUi;

// Waits for a WM_QUIT in the calling thread's queue; a failure says how long
// it waited.
testing::AssertionResult WaitForQuit(MSG* msg, DWORD timeout_ms = 10000);

// Whether a WM_QUIT is waiting in the calling thread's queue, after
// giving the UI thread `settle_ms` to post one.
bool HasQuit(DWORD settle_ms = 300);

using cef_stand_in::ScopedLogFile;

// CEF started with an application that creates nothing; stopped at the end
// of the test. The test thread is the "main thread" of the system.
class CefTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testing_util

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_UI_TEST_UTIL_H_
