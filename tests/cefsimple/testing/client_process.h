// The real client executable, run from a folder of its own for one test.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_CLIENT_PROCESS_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_CLIENT_PROCESS_H_

#include <windows.h>

#include <string>
#include <vector>

namespace testing_util {

class ClientProcess {
 public:
  // Copies `program` (the client by default), which sits beside the test
  // program, into a new folder `subfolder` deep below the temporary folder.
  explicit ClientProcess(const std::wstring& subfolder = L"",
                         const std::wstring& program = L"cefsimple.exe");
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  const std::wstring& folder() const { return folder_; }
  const std::wstring& exe() const { return exe_; }

  bool Start(const std::wstring& arguments);
  // The process's visible browser window, waiting up to `timeout_ms` and
  // looking every `poll_ms`.
  HWND WaitForWindow(DWORD timeout_ms = 20000, DWORD poll_ms = 50);
  // Waits for the process to end; false on time-out.
  bool WaitForExit(DWORD timeout_ms, DWORD* exit_code);
  // Ends the process and its sub-processes if they still run.
  void Kill();
  DWORD pid() const { return pid_; }

  // The text of the edit control that shows the main frame's document.
  static std::wstring PageText(HWND window);
  static std::wstring Caption(HWND window);

  // Lines of debug.log beside the copied executable.
  std::vector<std::string> LogLines() const;
  // Texts of the records that `file` wrote ("ntp.cc", ...), of process
  // `pid` only when it is not 0.
  std::vector<std::string> LogTexts(const std::string& file,
                                    DWORD pid = 0) const;

  // A visible browser window of another process of this executable copy
  // than `pid`: the instance that a relaunch started.
  HWND WaitForOtherInstanceWindow(DWORD pid, DWORD timeout_ms = 20000) const;

 private:
  std::wstring root_;
  std::wstring folder_;
  std::wstring exe_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Running processes that `pid` started.
std::vector<DWORD> ChildProcesses(DWORD pid);

// Ends the process of `window` and its sub-processes.
void KillWindowProcess(HWND window);

}  // namespace testing_util

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_CLIENT_PROCESS_H_
