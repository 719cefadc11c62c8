// Expectations on the real client that several end-to-end tests share.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_CLIENT_EXPECTATIONS_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_CLIENT_EXPECTATIONS_H_

#include <windows.h>

#include "gtest/gtest.h"
#include "tests/cefsimple/testing/client_process.h"

namespace testing_util {

// Closes the window as a user would and expects a clean end.
inline void CloseAndExpectExitCodeZero(ClientProcess& client, HWND window) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD exit_code = 99;
  ASSERT_TRUE(client.WaitForExit(20000, &exit_code))
      << "the client did not end within 20 s of its window's close";
  EXPECT_EQ(exit_code, 0u);
}

}  // namespace testing_util

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_CLIENT_EXPECTATIONS_H_
