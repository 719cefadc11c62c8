/*
 * Runs a private copy of a program in its own temporary folder and observes it from outside,
 * through its top-level windows, their texts, its log file and its exit code. The constructor
 * makes the copy, and Start launches it and stores the process handle and id that the later waits
 * and Kill depend on. Windows are found by enumerating the desktop and matching visibility, class
 * name and owning process. The polling waits add up their pauses instead of reading a clock, so
 * they can last somewhat longer than the timeout given. Children are ended before their parent,
 * and only those that run the same program.
 */
#include "tests/cefsimple/testing/client_process.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>

#include "libcef_stand_in/page_script.h"
#include "libcef_stand_in/testing/page_text.h"
#include "libcef_stand_in/window_class.h"
#include "tests/cefsimple/testing/test_paths.h"

namespace testing_util {
namespace {

using cef_stand_in::kBrowserWindowClass;
using cef_stand_in::kViewsWindowClass;

// Finds the visible browser windows whose process `accept` takes, all of
// them or the first.
struct FindState {
  std::function<bool(DWORD pid)> accept;
  bool all;
  std::vector<HWND> found;
};

// EnumWindows calls this for each top-level window, and `param` is the caller's FindState.
// Returning FALSE ends the enumeration, which is how a search for one window stops at its first
// match.
BOOL CALLBACK FindBrowserWindow(HWND hwnd, LPARAM param) {
  auto* state = reinterpret_cast<FindState*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t name[64];
  // `accept` comes last because it may have to open the process; the cheaper tests have dropped
  // most windows by then.
  if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 64) &&
      (std::wstring(name) == kBrowserWindowClass ||
       std::wstring(name) == kViewsWindowClass) &&
      state->accept(pid)) {
    state->found.push_back(hwnd);
    return state->all;
  }
  return TRUE;
}

std::vector<HWND> FindWindowsOf(std::function<bool(DWORD pid)> accept,
                                bool all) {
  FindState state = {std::move(accept), all, {}};
  EnumWindows(FindBrowserWindow, reinterpret_cast<LPARAM>(&state));
  return state.found;
}

HWND FindWindowOf(std::function<bool(DWORD pid)> accept) {
  std::vector<HWND> found = FindWindowsOf(std::move(accept), false);
  return found.empty() ? nullptr : found.front();
}

// Empty when the process has ended, may not be opened or has a path too long for the buffer. An
// empty result never equals a real program path in SameFile.
std::wstring ImagePath(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process)
    return L"";
  wchar_t path[MAX_PATH];
  // On input the size of the buffer, on return the length of the path without its terminator.
  DWORD size = MAX_PATH;
  std::wstring result;
  if (QueryFullProcessImageNameW(process, 0, path, &size))
    result.assign(path, size);
  CloseHandle(process);
  return result;
}

// Ignores case, as Windows file names do, but compares text only: two different spellings of one
// path count as different files.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

ClientProcess::ClientProcess(const std::wstring& subfolder,
                             const std::wstring& program) {
  // The process id separates test programs that run at once, the counter the objects within one.
  // In process 1234 the second object gets a folder ending in "1234_1".
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  root_ = std::wstring(temp) + L"kesto_client_" +
          std::to_wstring(GetCurrentProcessId()) + L"_" +
          std::to_wstring(counter++);
  folder_ = root_ + L"\\" + (subfolder.empty() ? L"app" : subfolder);
  std::filesystem::create_directories(folder_);
  exe_ = folder_ + L"\\" + program;
  // FALSE allows overwriting, so a copy left behind by an earlier process with the same id does
  // not block this one.
  CopyFileW((ExecutableFolder() + program).c_str(), exe_.c_str(), FALSE);
}

ClientProcess::~ClientProcess() {
  // The program file cannot be deleted while it runs.
  Kill();
  std::error_code error;
  // The overload with an error code does not throw, which a destructor must not do. Files still in
  // use simply stay behind.
  std::filesystem::remove_all(root_, error);
}

bool ClientProcess::Start(const std::wstring& arguments) {
  // The quotes keep a path with spaces together: without an application name, CreateProcessW takes
  // the program from the start of this line.
  std::wstring command = L"\"" + exe_ + L"\"" +
                         (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, folder_.c_str(), &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  // Owned from here until Kill closes it. A second Start needs a Kill before it, since this handle
  // is overwritten.
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  thread_id_ = info.dwThreadId;
  return true;
}

// `poll_ms` must not be 0, or `waited` would never advance. A small value finds the window sooner
// at the cost of more searches.
HWND ClientProcess::WaitForWindow(DWORD timeout_ms, DWORD poll_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += poll_ms) {
    if (HWND found = FindWindowOf([this](DWORD pid) { return pid == pid_; }))
      return found;
    // Serves as the pause and also notices the process ending, so a client that dies early gives
    // null at once instead of after the whole timeout.
    if (WaitForSingleObject(process_, poll_ms) == WAIT_OBJECT_0)
      return nullptr;
  }
  return nullptr;
}

std::vector<HWND> ClientProcess::Windows() const {
  return FindWindowsOf([this](DWORD pid) { return pid == pid_; }, true);
}

// `known` is a list from Windows() taken before the action that should open a window; the first
// handle not in it is the new one.
HWND ClientProcess::WaitForNewWindow(const std::vector<HWND>& known,
                                     DWORD timeout_ms) const {
  for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
    for (HWND window : Windows()) {
      if (std::find(known.begin(), known.end(), window) == known.end())
        return window;
    }
    Sleep(50);
  }
  return nullptr;
}

bool ClientProcess::RunPageScript(HWND window, const std::wstring& command) {
  // The size is in bytes and leaves out the terminator: a command of 5 characters is sent as 10
  // bytes. The receiver has to go by the size.
  COPYDATASTRUCT data = {
      cef_stand_in::kPageScriptCopyDataId,
      static_cast<DWORD>(command.size() * sizeof(wchar_t)),
      const_cast<wchar_t*>(command.data())};
  DWORD_PTR result = FALSE;
  // WM_COPYDATA has to be sent, not posted, because the data is valid only during the call. True
  // needs both an answer within 10 seconds and TRUE as that answer.
  return SendMessageTimeoutW(window, WM_COPYDATA, 0,
                             reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                             10000, &result) &&
         result == TRUE;
}

HWND ClientProcess::WaitForOtherInstanceWindow(DWORD pid,
                                               DWORD timeout_ms) const {
  for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
    // exe_ lies in this object's own folder, so clients of other tests do not match. `pid` is the
    // process to leave out, such as the one that is being replaced.
    HWND found = FindWindowOf([&](DWORD other) {
      return other != pid && SameFile(ImagePath(other), exe_);
    });
    if (found)
      return found;
    Sleep(100);
  }
  return nullptr;
}

// On a timeout `exit_code` stays untouched and the caller may wait again. The handle stays open
// either way, until Kill.
bool ClientProcess::WaitForExit(DWORD timeout_ms, DWORD* exit_code) {
  if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0)
    return false;
  GetExitCodeProcess(process_, exit_code);
  return true;
}

namespace {

// Ends the processes of `image` that `pid` started, then `pid`. Only the
// client's own: Wine starts its services from whichever program needs them
// first, and services ended in a test are started again with another
// program's output pipe, which then never closes.
void KillProcessTree(DWORD pid, const std::wstring& image);

void KillChildren(DWORD pid, const std::wstring& image) {
  for (DWORD child : ChildProcesses(pid)) {
    // A child with another image is skipped together with everything below it.
    if (SameFile(ImagePath(child), image))
      KillProcessTree(child, image);
  }
}

void KillProcessTree(DWORD pid, const std::wstring& image) {
  // Children go first because ChildProcesses needs the parent's start time, which may be
  // unavailable once the parent has ended.
  KillChildren(pid, image);
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 1);
    // TerminateProcess only starts the end. The wait lets the process really go, so that its files
    // are released.
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

}  // namespace

void KillWindowProcess(HWND window) {
  DWORD pid = 0;
  // Leaves `pid` at 0 when the window no longer exists, and then nothing is killed.
  GetWindowThreadProcessId(window, &pid);
  if (pid)
    KillProcessTree(pid, ImagePath(pid));
}

void ClientProcess::Kill() {
  // Never started or already killed, so the destructor may follow an explicit Kill.
  if (!process_)
    return;
  KillChildren(pid_, exe_);
  // Uses the stored handle instead of opening the id again. While it is open, Windows does not
  // give the id to another process, even if the client has already ended.
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, 5000);
  CloseHandle(process_);
  process_ = nullptr;
}

std::wstring ClientProcess::PageText(HWND window) {
  return cef_stand_in::ReadPageText(window);
}

std::wstring ClientProcess::Caption(HWND window) {
  // Captions longer than 511 characters are cut; a window without a caption gives an empty string.
  wchar_t text[512];
  int len = GetWindowTextW(window, text, 512);
  return std::wstring(text, len);
}

namespace {

bool WaitForText(std::wstring (*read)(HWND), HWND window,
                 const std::wstring& text, DWORD timeout_ms) {
  // Reads before it looks at the time, so a timeout of 0 still reads once, and a timeout of 100
  // reads at 0, 50 and 100. The text must match exactly.
  for (DWORD waited = 0;; waited += 50) {
    if (read(window) == text)
      return true;
    if (waited >= timeout_ms)
      return false;
    Sleep(50);
  }
}

}  // namespace

bool ClientProcess::WaitForPageText(HWND window, const std::wstring& text,
                                    DWORD timeout_ms) {
  return WaitForText(&PageText, window, text, timeout_ms);
}

bool ClientProcess::WaitForCaption(HWND window, const std::wstring& caption,
                                   DWORD timeout_ms) {
  return WaitForText(&Caption, window, caption, timeout_ms);
}

std::vector<std::string> ClientProcess::LogLines() const {
  // A log that does not exist yet gives an empty list. Binary mode keeps the bytes as they are,
  // including a carriage return at the end of a line.
  std::ifstream in(std::filesystem::path(folder_ + L"\\debug.log"),
                   std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

std::vector<std::string> ClientProcess::LogTexts(const std::string& file,
                                                 DWORD pid) const {
  // From "[12:x:INFO:a.cc(7)] hello" the groups take process id 12, file "a.cc" and text "hello".
  // The whole line must match, so lines without such a prefix are skipped.
  const std::regex record(R"(\[(\d+):[^\]]*:([^:\]]+)\(\d+\)\] (.*))");
  std::vector<std::string> texts;
  for (const std::string& line : LogLines()) {
    std::smatch m;
    // A `pid` of 0 takes the records of all processes that wrote to this log.
    if (std::regex_match(line, m, record) && m[2] == file &&
        (pid == 0 || std::stoul(m[1]) == pid)) {
      texts.push_back(m[3]);
    }
  }
  return texts;
}

namespace {

bool StartTime(DWORD pid, ULARGE_INTEGER* start) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process)
    return false;
  FILETIME created, exited, kernel, user;
  const bool known =
      GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  CloseHandle(process);
  // Joins the two halves into one 64-bit number, so that start times can be compared directly. It
  // means something only when the function returns true.
  start->LowPart = created.dwLowDateTime;
  start->HighPart = created.dwHighDateTime;
  return known;
}

}  // namespace

std::vector<DWORD> ChildProcesses(DWORD pid) {
  std::vector<DWORD> children;
  // A process keeps the id of its parent after the parent has ended, and
  // ids are reused: Wine's services name warm-up programs long gone, whose
  // ids a client may have now. Only a process that began after `pid` did
  // can be its child; killing the others would kill Wine's services, and
  // the next program would start them again holding its output open.
  ULARGE_INTEGER parent_start;
  if (!StartTime(pid, &parent_start))
    return children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return children;
  // The structure's size must be set beforehand, or Process32FirstW fails.
  PROCESSENTRY32W entry = {sizeof(entry)};
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok;
       ok = Process32NextW(snapshot, &entry)) {
    ULARGE_INTEGER child_start;
    // Excluding the process itself keeps the recursive kill from calling itself forever. Equal
    // start times count as a child, since both can begin within one clock step; a start time
    // before the parent's means that the id was reused.
    if (entry.th32ParentProcessID == pid && entry.th32ProcessID != pid &&
        StartTime(entry.th32ProcessID, &child_start) &&
        child_start.QuadPart >= parent_start.QuadPart) {
      children.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return children;
}

}  // namespace testing_util
