/*
 * Starts the CEF client, keeps its main thread in a message loop and, when asked, starts the
 * program again after it ends. wWinMain installs the crash dump filter, applies a clock value from
 * the command line, hands CEF's child processes over to CefExecuteProcess and then initializes CEF
 * with folders beside the executable. The loop ends on a WM_QUIT, whose parameters may carry a
 * restart request; that request counts only if it matches the pointer in the shared atomic slot.
 * The relaunch comes last, after CefShutdown, and may pass the new clock value to an elevated
 * instance.
 */
#include "tests/cefsimple/main.h"

#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "shared/executable_path.h"
#include "tests/cefsimple/ntp.h"
#include "tests/cefsimple/simple_app.h"
#include "tests/cefsimple/std_format.h"

// Zero until wWinMain has got past the stack size step, then the id of the thread that runs the
// message loop.
DWORD g_main_thread_id = 0;

// The closing slash is needed: InitDataFolders appends the subfolder names directly to this path.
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

// Room for the dump writer's own calls, whatever stack the executable's
// threads get by default.
const SIZE_T kDumpWriterStackSize = 1024 * 1024;

// Lives on the failing thread's stack, so that thread must not go on before the writer is done.
struct CrashDumpJob {
  DWORD thread_id;  // the failing thread
  EXCEPTION_POINTERS* exception_pointers;
};

DWORD WINAPI WriteCrashDump(void* param) {
  const auto* job = static_cast<const CrashDumpJob*>(param);
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::string name = CrashDumpFileName(shared::GetExecutablePath(), now);
  // The wide-character call: the ANSI code page may lack the folder's
  // characters.
  HANDLE file = CreateFileW(CefString(name).ToWString().c_str(), GENERIC_WRITE,
                            0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Fetched before logging, whose own system calls could overwrite the last error.
    const DWORD error = GetLastError();
    LOG(ERROR) << stdfmt::format("failed to create {} {} is not directory",
                                 name, error);
    return 0;
  }
  // The thread id is the failing thread's, not that of the writer running this code. FALSE says
  // that the exception pointers are addresses in this process.
  MINIDUMP_EXCEPTION_INFORMATION exception_information = {
      job->thread_id, job->exception_pointers, FALSE};
  if (!MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                         MiniDumpWithFullMemory, &exception_information,
                         nullptr, nullptr)) {
    const DWORD error = GetLastError();
    LOG(ERROR) << stdfmt::format("failed to dump. {} ", error);
  }
  CloseHandle(file);
  return 0;
}

}  // namespace

// Holds the one request the client itself has posted. RelaunchIfRequested swaps it back to null,
// and whoever wins that swap owns the request.
std::atomic<RestartRequest*> g_posted_restart_request{nullptr};

std::string CrashDumpFileName(const std::wstring& module_path,
                              const SYSTEMTIME& time) {
  // Used only when the module path is empty. "C:\Apps\kesto.exe" gives the folder "C:/Apps/"; a
  // path without a separator gives an empty one, since npos + 1 is 0, and the name is then
  // relative to the current folder.
  std::wstring folder = L"C:/";
  if (!module_path.empty())
    folder = module_path.substr(0, module_path.find_last_of(L"\\/") + 1);
  char stamp[128];
  sprintf_s(stamp, sizeof(stamp), "%d-%d-%d-%d-%d", time.wYear, time.wMonth,
            time.wDay, time.wMinute, time.wMilliseconds);
  return stdfmt::format("{}error-{}.dmp",
                        CefString(GenericPath(folder)).ToString(), stamp);
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception_pointers) {
  // The failing thread may have no stack left (a stack overflow), and a dump
  // written there is empty: a thread of its own writes it.
  CrashDumpJob job = {GetCurrentThreadId(), exception_pointers};
  // The flag makes the size an amount of reserved address space; without it the whole megabyte
  // would be committed at once, which may fail when memory is short.
  HANDLE writer =
      CreateThread(nullptr, kDumpWriterStackSize, WriteCrashDump, &job,
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (writer) {
    // Waiting without a limit keeps `job` and the exception data valid while the writer reads
    // them.
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
  } else {
    // Without a second thread, a dump attempt on the failing thread is the last resort.
    WriteCrashDump(&job);
  }
  // The process ends here, with the exception's code. Unwinding to the
  // thread's own handler would run the failed frames' clean-ups first; after
  // a stack overflow on a worker that unwinding ended only the worker and
  // the process went on.
  const DWORD code = exception_pointers && exception_pointers->ExceptionRecord
                         ? exception_pointers->ExceptionRecord->ExceptionCode
                         : EXCEPTION_NONCONTINUABLE_EXCEPTION;
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Fills `folders` step by step: on false, module_path may be set already, and the relaunch can
// still use it. For "C:\Apps\kesto.exe", root_dir is "C:\Apps\cef_data/" and root_cache_dir is
// "C:/Apps/cef_data/".
bool InitDataFolders(DataFolders& folders) {
  const std::wstring module_path = shared::GetExecutablePath();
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
  // CEF requires the cache path to be the root cache path or lie below it.
  folders.cache_dir = folders.root_cache_dir + L"cache";
  folders.user_data_dir = folders.root_cache_dir + L"user_data";
  return true;
}

bool ParseSetTimeValue(const std::wstring& text, int64_t* filetime) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good value. Text without leading digits leaves `end` at `begin`; on either failure the
  // output stays untouched.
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
  // Only an address at this point: it must not be dereferenced before the exchange below has
  // confirmed it.
  RestartRequest* request =
      reinterpret_cast<RestartRequest*>(quit_message.lParam);
  if (!request)
    return;
  // Any process of the user can post a tagged WM_QUIT to this thread; only
  // the request that the handler posted is read, and only once.
  if (!g_posted_restart_request.compare_exchange_strong(request, nullptr)) {
    LOG(WARNING) << "a restart message that the client did not post ends it "
                    "without a restart";
    return;
  }
  const std::wstring file = GenericPath(module_path);
  if (file.empty()) {
    LOG(ERROR) << "restart failed: the executable's name is not known";
  } else if (request->kind == kRestartPlain) {
    ShellExecuteW(nullptr, L"open", file.c_str(), L"", nullptr, SW_SHOW);
  } else if (request->kind == kRestartElevatedSetTime) {
    // A filetime of 500 gives "--set-time=500", which wWinMain of the new instance reads back. The
    // "runas" verb asks for elevation, which setting the system clock needs.
    const std::wstring parameters =
        L"--set-time=" + std::to_wstring(request->filetime);
    ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr,
                  SW_SHOW);
  }
  // The successful exchange made this function the owner, so the request is freed even if no
  // restart took place.
  delete request;
}

int APIENTRY wWinMain(HINSTANCE hInstance,
                      HINSTANCE hPrevInstance,
                      LPWSTR lpCmdLine,
                      int nCmdShow) {
  SetUnhandledExceptionFilter(CrashDumpFilter);

  // CEF may run wWinMain again on a larger stack; a result of zero or more is then that inner
  // run's exit code. A negative result means that the start-up goes on here.
  int exit_code = CefRunWinMainWithPreferredStackSize(wWinMain, hInstance,
                                                      lpCmdLine, nCmdShow);
  if (exit_code >= 0)
    return exit_code;

  g_main_thread_id = GetCurrentThreadId();
  CefEnableHighDPISupport();

  CefMainArgs main_args(hInstance);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString(::GetCommandLineW());

  // Done before CEF starts, so that certificate dates are checked against the corrected clock.
  if (command_line->HasSwitch(kSetTimeSwitch)) {
    int64_t filetime = 0;
    if (ParseSetTimeValue(
            command_line->GetSwitchValue(kSetTimeSwitch).ToWString(),
            &filetime)) {
      SetSystemTimeFromFileTime(filetime);
    }
  }

  // CEF starts this same executable for its child processes. In those the call returns an exit
  // code once their work is over; in the browser process it returns -1 at once.
  exit_code = CefExecuteProcess(main_args, nullptr, nullptr);
  if (exit_code >= 0)
    return exit_code;

  CefSettings settings;
  if (command_line->HasSwitch(kChromeRuntimeSwitch))
    settings.chrome_runtime = true;
  settings.no_sandbox = true;

  DataFolders folders;
  // If the folders cannot be prepared, the client still starts, with CEF's default paths.
  if (InitDataFolders(folders)) {
    CefString(&settings.cache_path) = folders.cache_dir;
    CefString(&settings.root_cache_path) = folders.root_cache_dir;
    CefString(&settings.user_data_path) = folders.user_data_dir;
  }

  // CEF then runs its UI thread apart from this one, so the loop below serves only this thread's
  // messages and ends only by a message sent to it.
  settings.multi_threaded_message_loop = true;

  CefRefPtr<SimpleApp> app(new SimpleApp(hInstance));

  // Without CEF no browser would ever end the loop below.
  if (!CefInitialize(main_args, settings, app.get(), nullptr)) {
    LOG(ERROR) << "CefInitialize failed; the client ends";
    return 1;
  }

  MSG msg = {};
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop. After a WM_QUIT,
  // `msg` still holds the parameters that RelaunchIfRequested examines.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  CefShutdown();

  // After the shutdown, so that the new instance does not start while this one still runs CEF on
  // the same cache folders.
  RelaunchIfRequested(msg, folders.module_path);
  return 0;
}
