#include "tests/cefsimple/testing/client_process.h"

#include <tlhelp32.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/cefsimple/testing/test_paths.h"

namespace testing_util {
namespace {


// Finds a visible browser window whose process `accept` takes.
struct FindState {
  std::function<bool(DWORD pid)> accept;
  HWND found;
};

BOOL CALLBACK FindBrowserWindow(HWND hwnd, LPARAM param) {
  auto* state = reinterpret_cast<FindState*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t name[64];
  if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 64) &&
      std::wstring(name) == L"CefBrowserWindow" && state->accept(pid)) {
    state->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindWindowOf(std::function<bool(DWORD pid)> accept) {
  FindState state = {std::move(accept), nullptr};
  EnumWindows(FindBrowserWindow, reinterpret_cast<LPARAM>(&state));
  return state.found;
}

std::wstring ImagePath(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process)
    return L"";
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  std::wstring result;
  if (QueryFullProcessImageNameW(process, 0, path, &size))
    result.assign(path, size);
  CloseHandle(process);
  return result;
}

}  // namespace

ClientProcess::ClientProcess(const std::wstring& subfolder,
                             const std::wstring& program) {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  root_ = std::wstring(temp) + L"kesto_client_" +
          std::to_wstring(GetCurrentProcessId()) + L"_" +
          std::to_wstring(counter++);
  folder_ = root_ + L"\\" + (subfolder.empty() ? L"app" : subfolder);
  std::filesystem::create_directories(folder_);
  exe_ = folder_ + L"\\" + program;
  CopyFileW((ExecutableFolder() + program).c_str(), exe_.c_str(), FALSE);
}

ClientProcess::~ClientProcess() {
  Kill();
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

bool ClientProcess::Start(const std::wstring& arguments) {
  std::wstring command = L"\"" + exe_ + L"\"" +
                         (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, folder_.c_str(), &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  thread_id_ = info.dwThreadId;
  return true;
}

HWND ClientProcess::WaitForWindow(DWORD timeout_ms, DWORD poll_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += poll_ms) {
    if (HWND found = FindWindowOf([this](DWORD pid) { return pid == pid_; }))
      return found;
    if (WaitForSingleObject(process_, poll_ms) == WAIT_OBJECT_0)
      return nullptr;
  }
  return nullptr;
}

HWND ClientProcess::WaitForOtherInstanceWindow(DWORD pid,
                                               DWORD timeout_ms) const {
  auto same_file = [this](const std::wstring& path) {
    return CompareStringOrdinal(path.c_str(), -1, exe_.c_str(), -1, TRUE) ==
           CSTR_EQUAL;
  };
  for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
    HWND found = FindWindowOf([&](DWORD other) {
      return other != pid && same_file(ImagePath(other));
    });
    if (found)
      return found;
    Sleep(100);
  }
  return nullptr;
}

bool ClientProcess::WaitForExit(DWORD timeout_ms, DWORD* exit_code) {
  if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0)
    return false;
  GetExitCodeProcess(process_, exit_code);
  return true;
}

namespace {

void KillProcessTree(DWORD pid) {
  for (DWORD child : ChildProcesses(pid))
    KillProcessTree(child);
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

}  // namespace

void KillWindowProcess(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid)
    KillProcessTree(pid);
}

void ClientProcess::Kill() {
  if (!process_)
    return;
  for (DWORD child : ChildProcesses(pid_))
    KillProcessTree(child);
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, 5000);
  CloseHandle(process_);
  process_ = nullptr;
}

std::wstring ClientProcess::PageText(HWND window) {
  HWND view = FindWindowExW(window, nullptr, L"EDIT", nullptr);
  if (!view)
    return L"";
  // The page can change between the length and the copy: read again until
  // both agree, so that no cut or padded text passes for a page.
  std::wstring text;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const LRESULT len = SendMessageW(view, WM_GETTEXTLENGTH, 0, 0);
    text.assign(len + 1, L'\0');
    const LRESULT copied = SendMessageW(view, WM_GETTEXT, text.size(),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied);
    if (copied == len && SendMessageW(view, WM_GETTEXTLENGTH, 0, 0) == len)
      break;
  }
  return text;
}

std::wstring ClientProcess::Caption(HWND window) {
  wchar_t text[512];
  int len = GetWindowTextW(window, text, 512);
  return std::wstring(text, len);
}

std::vector<std::string> ClientProcess::LogLines() const {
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
  const std::regex record(R"(\[(\d+):[^\]]*:([^:\]]+)\(\d+\)\] (.*))");
  std::vector<std::string> texts;
  for (const std::string& line : LogLines()) {
    std::smatch m;
    if (std::regex_match(line, m, record) && m[2] == file &&
        (pid == 0 || std::stoul(m[1]) == pid)) {
      texts.push_back(m[3]);
    }
  }
  return texts;
}

std::vector<DWORD> ChildProcesses(DWORD pid) {
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return children;
  PROCESSENTRY32W entry = {sizeof(entry)};
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok;
       ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == pid)
      children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

}  // namespace testing_util
