// CEF's life cycle in the browser process and the sub-processes.
#include "libcef_stand_in/context.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/browser_impl.h"
#include "libcef_stand_in/crash_urls.h"
#include "libcef_stand_in/stand_in_logging.h"
#include "libcef_stand_in/ui_thread.h"
#include "libcef_stand_in/views/window_impl.h"
#include "shared/executable_path.h"

namespace cef_stand_in {
namespace {

// Switches that the stand-in hands its sub-processes; never the
// application's own.
const char kTypeSwitch[] = "type";
// These three carry handle values as decimal numbers, which works because an inherited handle has
// the same value in the child.
const char kCloseEventSwitch[] = "stand-in-close-event";
const char kParentSwitch[] = "stand-in-parent";
const char kCrashEventSwitch[] = "stand-in-crash-event";

// Larger than the 1 MiB that a thread gets by default, like Chromium's.
const SIZE_T kPreferredStackSize = 8 * 1024 * 1024;

// A sub-process as the browser process keeps it: a handle to wait for or end
// it, and the event that makes it crash.
struct SubProcess {
  // A duplicate that the context owns, apart from the handle LaunchSubProcess returns; CefShutdown
  // closes it.
  HANDLE process;
  // Finds the entry for a caller's handle, whose value differs from that of the duplicate.
  DWORD id;
  // Null when the event could not be created; the sub-process then cannot be crashed on request.
  HANDLE crash_event;
};

// The mutex guards the other fields. It is not recursive, so code copies `app` out and releases
// the lock before it calls the application, whose callbacks may come back to functions that lock
// it.
struct Context {
  std::mutex mutex;
  bool initialized = false;
  DWORD init_thread = 0;
  bool chrome_runtime = false;
  CefRefPtr<CefApp> app;
  std::vector<SubProcess> sub_processes;
};

Context& TheContext() {
  // Never deleted, so threads that still run while the process exits can use it.
  static Context* context = new Context();
  return *context;
}

// Creates only the last folder of the path, so its parent must exist; CefInitialize therefore
// starts with the root cache folder.
void EnsureFolder(const cef_string_t& path) {
  std::wstring folder = CefString(&path).ToWString();
  if (!folder.empty())
    CreateDirectoryW(folder.c_str(), nullptr);
}

// Whatever the application left open at shutdown: views windows first,
// which takes their browsers' windows with them, then every browser.
void CloseEverythingNow() {
  DestroyAllWindowsNow();
  CloseAllBrowsersNow();
}

void RunContextInitialized(CefRefPtr<CefApp> app) {
  if (!app)
    return;
  if (CefRefPtr<CefBrowserProcessHandler> handler = app->GetBrowserProcessHandler())
    handler->OnContextInitialized();
}

// A sub-process waits until its browser process lets it go or ends, or
// crashes when the browser process asks it to.
int RunSubProcess(CefRefPtr<CefCommandLine> command_line) {
  // The crash event goes in last, so its index is `count - 1` whichever of the others are present:
  // 2 with all three, 1 beside the parent alone. The wait reports the lowest signaled index, so a
  // close event or an ended parent wins over a crash request.
  HANDLE waits[3];
  DWORD count = 0;
  auto handle_from = [&](const char* name) -> HANDLE {
    std::wstring value = command_line->GetSwitchValue(name).ToWString();
    return value.empty()
               ? nullptr
               : reinterpret_cast<HANDLE>(_wcstoui64(value.c_str(), nullptr, 10));
  };
  if (HANDLE event = handle_from(kCloseEventSwitch))
    waits[count++] = event;
  if (HANDLE parent = handle_from(kParentSwitch))
    waits[count++] = parent;
  HANDLE crash_event = handle_from(kCrashEventSwitch);
  if (crash_event)
    waits[count++] = crash_event;
  // With no handles there is nothing to wait for, and the process ends at once.
  if (!count)
    return 0;
  const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
  if (crash_event && woken == WAIT_OBJECT_0 + count - 1)
    CrashNow();
  return 0;
}

}  // namespace

CefRefPtr<CefClient> GetDefaultClient() {
  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> lock(TheContext().mutex);
    app = TheContext().app;
  }
  if (!app)
    return nullptr;
  CefRefPtr<CefBrowserProcessHandler> handler = app->GetBrowserProcessHandler();
  return handler ? handler->GetDefaultClient() : nullptr;
}

bool ChromeRuntimeEnabled() {
  std::lock_guard<std::mutex> lock(TheContext().mutex);
  return TheContext().chrome_runtime;
}

HANDLE LaunchSubProcess(const std::wstring& type, HANDLE close_event) {
  const std::wstring exe = shared::GetExecutablePath();
  if (exe.empty()) {
    LOG(ERROR) << "sub-process launch failed: the executable's name is not "
                  "known";
    return nullptr;
  }
  // GetCurrentProcess gives a pseudo handle that would mean the child itself once there, so a
  // real, inheritable one is made. SYNCHRONIZE is enough to wait for this process to end.
  HANDLE parent = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                  &parent, SYNCHRONIZE, TRUE, 0);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->SetProgram(exe);
  command_line->AppendSwitchWithValue(kTypeSwitch, type);
  if (close_event) {
    // Inheritable only for this launch; the flag is taken away again after CreateProcessW, so that
    // later children do not get the handle.
    SetHandleInformation(close_event, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    command_line->AppendSwitchWithValue(
        kCloseEventSwitch,
        std::to_wstring(reinterpret_cast<uintptr_t>(close_event)));
  }
  if (parent) {
    command_line->AppendSwitchWithValue(
        kParentSwitch, std::to_wstring(reinterpret_cast<uintptr_t>(parent)));
  }
  // Inherited by the sub-process alone: no other process can make it crash.
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  // Manual-reset and not set at first.
  HANDLE crash_event = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  if (crash_event) {
    command_line->AppendSwitchWithValue(
        kCrashEventSwitch,
        std::to_wstring(reinterpret_cast<uintptr_t>(crash_event)));
  }
  command_line->AppendSwitchWithValue("log-file", GetLogFile());
  command_line->AppendSwitchWithValue(
      "log-severity", LogSeverityName(cef_get_min_log_level()));

  CefRefPtr<CefApp> app;
  {
    std::lock_guard<std::mutex> lock(TheContext().mutex);
    app = TheContext().app;
  }
  if (app) {
    if (CefRefPtr<CefBrowserProcessHandler> handler = app->GetBrowserProcessHandler())
      handler->OnBeforeChildProcessLaunch(command_line);
  }

  // CreateProcessW may write to the buffer, so it must not be constant. Without an application
  // name it takes the program from this text, where a path with blanks is quoted.
  std::wstring text = command_line->GetCommandLineString().ToWString();
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE,
                                0, nullptr, nullptr, &startup, &process);
  // Read at once, since the calls that follow could overwrite the error.
  const DWORD error = started ? 0 : GetLastError();
  if (parent)
    CloseHandle(parent);
  if (close_event)
    SetHandleInformation(close_event, HANDLE_FLAG_INHERIT, 0);
  if (crash_event)
    SetHandleInformation(crash_event, HANDLE_FLAG_INHERIT, 0);
  if (!started) {
    LOG(ERROR) << "sub-process launch failed: " << error;
    if (crash_event)
      CloseHandle(crash_event);
    return nullptr;
  }
  CloseHandle(process.hThread);
  // The caller owns the returned handle and may close it at any time, so the context keeps its
  // own, which can only wait and terminate.
  HANDLE kept = nullptr;
  DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(),
                  &kept, SYNCHRONIZE | PROCESS_TERMINATE, FALSE, 0);
  if (kept) {
    std::lock_guard<std::mutex> lock(TheContext().mutex);
    TheContext().sub_processes.push_back(
        {kept, process.dwProcessId, crash_event});
  } else if (crash_event) {
    // Without an entry in the list nothing else would close the event.
    CloseHandle(crash_event);
  }
  return process.hProcess;
}

bool CrashSubProcess(HANDLE process) {
  // Zero means failure and matches no entry. An entry stays after its process has ended, but the
  // kept handle prevents Windows from giving that id to another process.
  const DWORD id = GetProcessId(process);
  std::lock_guard<std::mutex> lock(TheContext().mutex);
  for (const SubProcess& sub_process : TheContext().sub_processes) {
    if (id && sub_process.id == id)
      return sub_process.crash_event && SetEvent(sub_process.crash_event);
  }
  return false;
}

}  // namespace cef_stand_in

using cef_stand_in::TheContext;

int CefExecuteProcess(const CefMainArgs& args,
                      CefRefPtr<CefApp> application,
                      void* windows_sandbox_info) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  // -1 tells the caller that this is the browser process and that it should go on. A sub-process
  // spends its life in RunSubProcess, and the result is its exit code.
  if (!command_line->HasSwitch(cef_stand_in::kTypeSwitch))
    return -1;
  return cef_stand_in::RunSubProcess(command_line);
}

bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
  auto& context = TheContext();
  {
    std::lock_guard<std::mutex> lock(context.mutex);
    if (context.initialized)
      return false;
  }
  // Log settings come first, so that the errors below already go to the chosen file.
  std::wstring log_file = CefString(&settings.log_file).ToWString();
  if (!log_file.empty())
    cef_stand_in::SetLogFile(log_file);
  if (settings.log_severity != LOGSEVERITY_DEFAULT) {
    cef_stand_in::SetMinLogLevel(
        cef_stand_in::MinLogLevelFromSeverity(settings.log_severity));
  }
  if (!settings.multi_threaded_message_loop) {
    LOG(ERROR) << "the stand-in runs only with multi_threaded_message_loop";
    return false;
  }
  cef_stand_in::EnsureFolder(settings.root_cache_path);
  cef_stand_in::EnsureFolder(settings.cache_path);
  cef_stand_in::EnsureFolder(settings.user_data_path);
  {
    // Filled before the UI thread starts, so that code there finds the application; undone below
    // if the thread does not start.
    std::lock_guard<std::mutex> lock(context.mutex);
    context.initialized = true;
    context.init_thread = GetCurrentThreadId();
    context.chrome_runtime = settings.chrome_runtime != 0;
    context.app = application;
  }
  if (!cef_stand_in::StartUiThread()) {
    LOG(ERROR) << "the UI thread did not start";
    std::lock_guard<std::mutex> lock(context.mutex);
    context.initialized = false;
    context.app = nullptr;
    return false;
  }
  // OnContextInitialized runs on the UI thread, so it may come before or after this function
  // returns.
  CefPostTask(TID_UI,
              base::BindOnce(&cef_stand_in::RunContextInitialized, application));
  return true;
}

void CefShutdown() {
  auto& context = TheContext();
  {
    std::lock_guard<std::mutex> lock(context.mutex);
    if (!context.initialized)
      return;
    DCHECK(context.init_thread == GetCurrentThreadId());
  }
  // The context still holds the application at this point, so callbacks made while browsers close
  // can still reach its default client.
  cef_stand_in::StopUiThread(CefCreateClosureTask(
      base::BindOnce(&cef_stand_in::CloseEverythingNow)));
  cef_stand_in::CancelAllLoads();
  std::vector<cef_stand_in::SubProcess> sub_processes;
  CefRefPtr<CefApp> app;
  {
    // Swapped out so that neither the long waits nor the release of the application happen under
    // the lock.
    std::lock_guard<std::mutex> lock(context.mutex);
    sub_processes.swap(context.sub_processes);
    app.swap(context.app);
    context.initialized = false;
  }
  for (const cef_stand_in::SubProcess& sub_process : sub_processes) {
    // Each process gets up to 5 seconds of its own, so three that hang take 15 seconds before the
    // last is terminated.
    if (WaitForSingleObject(sub_process.process, 5000) != WAIT_OBJECT_0)
      TerminateProcess(sub_process.process, 1);
    CloseHandle(sub_process.process);
    if (sub_process.crash_event)
      CloseHandle(sub_process.crash_event);
  }
}

void CefRunMessageLoop() {
  // The stand-in always runs its own UI thread; nothing runs here.
  LOG(ERROR) << "CefRunMessageLoop needs multi_threaded_message_loop off, "
                "which the stand-in does not provide";
}

void CefQuitMessageLoop() {}

void CefEnableHighDPISupport() {
  SetProcessDPIAware();
}

namespace {

// Belongs to the thread, not the fiber, so both stacks see the same value. It turns a nested call
// into -1.
thread_local bool g_on_preferred_stack = false;

// Lives on the caller's stack, which stays intact while the new fiber runs.
struct WinMainCall {
  wWinMainPtr main;
  HINSTANCE instance;
  LPWSTR command_line;
  int show;
  int result;
  LPVOID return_fiber;
};

void WINAPI RunWinMainFiber(LPVOID param) {
  auto* call = static_cast<WinMainCall*>(param);
  g_on_preferred_stack = true;
  call->result = call->main(call->instance, nullptr, call->command_line,
                            call->show);
  g_on_preferred_stack = false;
  // A fiber function that returns ends its thread, so control goes back by a switch, after the
  // result is stored.
  SwitchToFiber(call->return_fiber);
}

}  // namespace

int CefRunWinMainWithPreferredStackSize(wWinMainPtr wWinMain,
                                        HINSTANCE hInstance,
                                        LPWSTR lpCmdLine,
                                        int nCmdShow) {
  if (g_on_preferred_stack)
    return -1;
  bool converted = false;
  // Only a fiber can switch to another. A thread that already was one is used as it is and not
  // converted back, since whoever converted it still relies on that.
  LPVOID thread_fiber = ConvertThreadToFiber(nullptr);
  if (thread_fiber)
    converted = true;
  else if (GetLastError() == ERROR_ALREADY_FIBER)
    thread_fiber = GetCurrentFiber();
  WinMainCall call = {wWinMain, hInstance, lpCmdLine, nCmdShow, 0, thread_fiber};
  LPVOID fiber = thread_fiber ? CreateFiberEx(0, cef_stand_in::kPreferredStackSize, 0,
                                              RunWinMainFiber, &call)
                              : nullptr;
  if (!fiber) {
    // No larger stack to be had: run on this one.
    if (converted)
      ConvertFiberToThread();
    g_on_preferred_stack = true;
    int result = wWinMain(hInstance, nullptr, lpCmdLine, nCmdShow);
    g_on_preferred_stack = false;
    return result;
  }
  SwitchToFiber(fiber);
  // Only now, back on the first fiber: deleting the running fiber would end the thread.
  DeleteFiber(fiber);
  if (converted)
    ConvertFiberToThread();
  return call.result;
}
