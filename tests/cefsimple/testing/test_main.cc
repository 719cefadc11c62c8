// The main of test programs that open browsers: like the client, the
// program is also every sub-process that CEF starts from it.
#include <windows.h>

#include "gtest/gtest.h"
#include "include/cef_app.h"

int main(int argc, char** argv) {
  const int exit_code =
      CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), nullptr, nullptr);
  if (exit_code >= 0)
    return exit_code;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
