// Where the test programs are.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_TEST_PATHS_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_TEST_PATHS_H_

#include <windows.h>

#include <string>

namespace testing_util {

// The folder of the running program, with its trailing separator.
inline std::wstring ExecutableFolder() {
  wchar_t path[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, len);
  return full.substr(0, full.find_last_of(L"\\/") + 1);
}

}  // namespace testing_util

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_TEST_PATHS_H_
