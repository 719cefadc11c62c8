#include "tests/cefsimple/main.h"

#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "tests/cefsimple/ntp.h"
#include "tests/cefsimple/simple_app.h"

DWORD g_main_thread_id = 0;

const char kDataFolderName[] = "cef_data/";

namespace {

const char kSetTimeSwitch[] = "set-time";
const char kChromeRuntimeSwitch[] = "enable-chrome-runtime";

// The generic form of a path: forward slashes only.
std::wstring GenericPath(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\')
      c = L'/';
  }
  return path;
}

// The executable's full file name; empty when it cannot be read. A name
// longer than MAX_PATH is read whole, so that the data folder and the
// relaunch work from deep folders too.
std::wstring GetExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD len = GetModuleFileNameW(nullptr, buffer.data(),
                                   static_cast<DWORD>(buffer.size()));
    if (len == 0)
      return std::wstring();
    if (len < buffer.size())
      return buffer.substr(0, len);
    if (buffer.size() >= 32768)
      return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception_pointers) {
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool InitDataFolders(DataFolders& folders) {
  const std::wstring module_path = GetExecutablePath();
  if (module_path.empty())
    return false;
  folders.module_path = module_path;

  const size_t separator = module_path.find_last_of(L"\\/");
  if (separator == std::wstring::npos)
    return false;
  const std::wstring folder = module_path.substr(0, separator + 1);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error) || error)
    return false;

  folders.root_dir = folder + CefString(kDataFolderName).ToWString();
  folders.root_cache_dir = GenericPath(folders.root_dir);
  if (!std::filesystem::is_directory(folders.root_cache_dir, error)) {
    std::filesystem::create_directories(folders.root_cache_dir, error);
    if (!std::filesystem::is_directory(folders.root_cache_dir, error) || error)
      return false;
  }
  folders.cache_dir = folders.root_cache_dir + L"cache";
  folders.user_data_dir = folders.root_cache_dir + L"user_data";
  return true;
}

bool ParseSetTimeValue(const std::wstring& text, int64_t* filetime) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  long long value = std::wcstoll(begin, &end, 10);
  if (end == begin || errno == ERANGE)
    return false;
  *filetime = value;
  return true;
}

void RelaunchIfRequested(const MSG& quit_message,
                         const std::wstring& module_path) {
  if (quit_message.message != WM_QUIT ||
      quit_message.wParam != kRestartMessageTag) {
    return;
  }
  auto* request = reinterpret_cast<RestartRequest*>(quit_message.lParam);
  if (!request)
    return;
  const std::wstring file = GenericPath(module_path);
  if (file.empty()) {
    LOG(ERROR) << "restart failed: the executable's name is not known";
  } else if (request->kind == kRestartPlain) {
    ShellExecuteW(nullptr, L"open", file.c_str(), L"", nullptr, SW_SHOW);
  } else if (request->kind == kRestartElevatedSetTime) {
    const std::wstring parameters =
        L"--set-time=" + std::to_wstring(request->filetime);
    ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr,
                  SW_SHOW);
  }
  delete request;
}

int APIENTRY wWinMain(HINSTANCE hInstance,
                      HINSTANCE hPrevInstance,
                      LPWSTR lpCmdLine,
                      int nCmdShow) {
  SetUnhandledExceptionFilter(CrashDumpFilter);

  int exit_code = CefRunWinMainWithPreferredStackSize(wWinMain, hInstance,
                                                      lpCmdLine, nCmdShow);
  if (exit_code >= 0)
    return exit_code;

  g_main_thread_id = GetCurrentThreadId();
  CefEnableHighDPISupport();

  CefMainArgs main_args(hInstance);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString(::GetCommandLineW());

  if (command_line->HasSwitch(kSetTimeSwitch)) {
    int64_t filetime = 0;
    if (ParseSetTimeValue(
            command_line->GetSwitchValue(kSetTimeSwitch).ToWString(),
            &filetime)) {
      SetSystemTimeFromFileTime(filetime);
    }
  }

  exit_code = CefExecuteProcess(main_args, nullptr, nullptr);
  if (exit_code >= 0)
    return exit_code;

  CefSettings settings;
  if (command_line->HasSwitch(kChromeRuntimeSwitch))
    settings.chrome_runtime = true;
  settings.no_sandbox = true;

  DataFolders folders;
  if (InitDataFolders(folders)) {
    CefString(&settings.cache_path) = folders.cache_dir;
    CefString(&settings.root_cache_path) = folders.root_cache_dir;
    CefString(&settings.user_data_path) = folders.user_data_dir;
  }

  settings.multi_threaded_message_loop = true;

  CefRefPtr<SimpleApp> app(new SimpleApp(hInstance));

  // Without CEF no browser would ever end the loop below.
  if (!CefInitialize(main_args, settings, app.get(), nullptr)) {
    LOG(ERROR) << "CefInitialize failed; the client ends";
    return 1;
  }

  MSG msg = {};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  CefShutdown();

  RelaunchIfRequested(msg, folders.module_path);
  return 0;
}
