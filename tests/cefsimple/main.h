// The process entry's types shared with the client handler: the main
// thread's id and the restart request that ends its message loop.
#ifndef CEF_TESTS_CEFSIMPLE_MAIN_H_
#define CEF_TESTS_CEFSIMPLE_MAIN_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// The thread that runs wWinMain and its message loop.
extern DWORD g_main_thread_id;

enum RestartKind : int32_t {
  kRestartPlain = 1,            // start again without arguments
  kRestartElevatedSetTime = 2,  // with administrator rights and set-time
};

// Carried by a WM_QUIT whose wParam is kRestartMessageTag; the main thread
// frees it after its loop.
struct RestartRequest {
  int32_t kind;
  int64_t filetime;  // the clock value for kRestartElevatedSetTime, else 0
};

constexpr WPARAM kRestartMessageTag = 20251024;

// The request that the handler has posted with kRestartMessageTag; the entry
// takes a tagged WM_QUIT's request only when it is this one.
extern std::atomic<RestartRequest*> g_posted_restart_request;

extern const char kDataFolderName[];

struct DataFolders {
  std::wstring root_dir;
  std::wstring root_cache_dir;
  std::wstring cache_dir;
  std::wstring user_data_dir;
  std::wstring module_path;
};

// Fills the record from the executable's location and creates the root
// folder; false when the folders cannot be prepared.
bool InitDataFolders(DataFolders& folders);

// Reads a set-time value: a decimal signed 64-bit number after optional
// white space and sign; characters after the digits are ignored.
bool ParseSetTimeValue(const std::wstring& text, int64_t* filetime);

// The process's unhandled-exception filter: writes a full-memory dump beside
// the executable and ends the process with the exception's code.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception_pointers);

// The dump's file name (UTF-8) for an executable and a local time: the
// executable's folder ("C:/" when the name is unknown) in generic form, then
// "error-" and year, month, day, minute and millisecond.
std::string CrashDumpFileName(const std::wstring& module_path,
                              const SYSTEMTIME& time);

// Starts the executable again as the WM_QUIT that ended the main loop asks;
// frees the request it carries when the handler posted it.
void RelaunchIfRequested(const MSG& quit_message,
                         const std::wstring& module_path);

#endif  // CEF_TESTS_CEFSIMPLE_MAIN_H_
