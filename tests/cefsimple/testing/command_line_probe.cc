// Stands in for the client in relaunch tests: writes the command line it
// was started with, as UTF-8, to the file that KESTO_PROBE_OUT names.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t out[MAX_PATH];
  if (!GetEnvironmentVariableW(L"KESTO_PROBE_OUT", out, MAX_PATH))
    return 2;
  const wchar_t* line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr,
                                 nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr,
                      nullptr);
  // Written under a temporary name and renamed, so a reader never sees half.
  std::wstring partial = std::wstring(out) + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  CloseHandle(file);
  return MoveFileExW(partial.c_str(), out, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
