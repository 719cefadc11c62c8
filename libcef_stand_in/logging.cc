// CEF's log: one line per record, appended to the log file by every thread
// and process of the program without tearing lines.
#include "include/base/cef_logging.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "include/cef_command_line.h"
#include "libcef_stand_in/stand_in_logging.h"
#include "shared/executable_path.h"

namespace {

// Indexed by severity, 0 to 3. cef_log checks that range first and prints a number outside it as
// VERBOSE.
const char* const kSeverityNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};

// Built on the first call, so a record logged during static initialisation finds a working mutex.
// The language makes that first call thread-safe.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by LogMutex().
std::wstring* g_log_file = nullptr;
// The two handles have different empty values because CreateFileW reports failure as
// INVALID_HANDLE_VALUE and CreateMutexW as null.
HANDLE g_file = INVALID_HANDLE_VALUE;
HANDLE g_cross_process_lock = nullptr;

// -1 means undecided: the first cef_get_min_log_level() then reads the command line.
std::atomic<int> g_min_level{-1};

// The match is exact and case-sensitive, and an unknown name counts as info. The 99 for "disable"
// lies above the four named severities, so none of them passes the test in cef_log.
int LevelFromName(const std::wstring& name) {
  if (name == L"verbose" || name == L"info" || name == L"default")
    return cef::logging::LOGGING_INFO;
  if (name == L"warning")
    return cef::logging::LOGGING_WARNING;
  if (name == L"error")
    return cef::logging::LOGGING_ERROR;
  if (name == L"fatal")
    return cef::logging::LOGGING_FATAL;
  if (name == L"disable")
    return 99;
  return cef::logging::LOGGING_INFO;
}

std::wstring DefaultLogFile() {
  std::wstring from_switch =
      CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("log-file");
  if (!from_switch.empty())
    return from_switch;
  std::wstring dir = shared::GetExecutablePath();
  // The separator is kept: C:\app\x.exe gives C:\app\debug.log. Without a separator the name is
  // relative to the current directory.
  size_t slash = dir.find_last_of(L"\\/");
  dir = slash == std::wstring::npos ? L"" : dir.substr(0, slash + 1);
  return dir + L"debug.log";
}

// Caller holds LogMutex().
const std::wstring& LogFileLocked() {
  // Worked out once and then kept until SetLogFile replaces it.
  if (!g_log_file)
    g_log_file = new std::wstring(DefaultLogFile());
  return *g_log_file;
}

// Caller holds LogMutex(). Opens the file and the lock that the processes
// writing to it share.
bool OpenLocked() {
  if (g_file != INVALID_HANDLE_VALUE)
    return true;
  const std::wstring& path = LogFileLocked();
  // Append access and OPEN_ALWAYS keep earlier records. The share modes let other processes write
  // to the file, rename it or delete it while it is open here.
  g_file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_file == INVALID_HANDLE_VALUE)
    return false;
  // Kernel object names may not hold backslashes.
  std::wstring name = L"Local\\cef_stand_in_log_";
  // Lower-casing gives spellings that differ in ASCII case the same lock: C:\App\debug.log ends as
  // c__app_debug.log.
  for (wchar_t c : path) {
    wchar_t lower = c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
    name += (lower == L'\\' || lower == L'/' || lower == L':') ? L'_' : lower;
  }
  // Paths that differ beyond the cut share a lock, which costs waiting but mixes no records.
  if (name.size() > MAX_PATH)
    name.resize(MAX_PATH);
  g_cross_process_lock = CreateMutexW(nullptr, FALSE, name.c_str());
  return true;
}

// Caller holds LogMutex(). Resetting both handles makes the next OpenLocked() open them again.
void CloseLocked() {
  if (g_file != INVALID_HANDLE_VALUE)
    CloseHandle(g_file);
  if (g_cross_process_lock)
    CloseHandle(g_cross_process_lock);
  g_file = INVALID_HANDLE_VALUE;
  g_cross_process_lock = nullptr;
}

}  // namespace

namespace cef_stand_in {

std::wstring GetLogFile() {
  std::lock_guard<std::mutex> lock(LogMutex());
  // Copied while the lock is held, since SetLogFile deletes the string behind the reference.
  return LogFileLocked();
}

void SetLogFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(LogMutex());
  // Closing first makes the next record open the new path, with the lock named after it.
  CloseLocked();
  delete g_log_file;
  g_log_file = new std::wstring(path);
}

void SetMinLogLevel(int level) {
  g_min_level = level;
}

std::wstring LogSeverityName(int level) {
  static const wchar_t* const kNames[] = {L"info", L"warning", L"error",
                                          L"fatal"};
  return level >= 0 && level <= 3 ? kNames[level] : L"disable";
}

int MinLogLevelFromSeverity(int cef_log_severity) {
  switch (cef_log_severity) {
    case LOGSEVERITY_WARNING:
      return cef::logging::LOGGING_WARNING;
    case LOGSEVERITY_ERROR:
      return cef::logging::LOGGING_ERROR;
    case LOGSEVERITY_FATAL:
      return cef::logging::LOGGING_FATAL;
    case LOGSEVERITY_DISABLE:
      return 99;
    default:
      return cef::logging::LOGGING_INFO;
  }
}

}  // namespace cef_stand_in

extern "C" int cef_get_min_log_level() {
  int level = g_min_level.load();
  if (level < 0) {
    std::wstring name =
        CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("log-severity");
    level = name.empty() ? cef::logging::LOGGING_INFO : LevelFromName(name);
    int expected = -1;
    // If another thread or SetMinLogLevel stored a level meanwhile, the exchange fails and puts
    // that level in `expected`, so the stored one wins.
    if (!g_min_level.compare_exchange_strong(expected, level))
      level = expected;
  }
  return level;
}

extern "C" void cef_log(const char* file, int line, int severity,
                        const char* message) {
  if (severity < cef_get_min_log_level())
    return;
  const char* base = file ? file : "";
  for (const char* p = base; *p; ++p) {
    if (*p == '/' || *p == '\\')
      base = p + 1;
  }
  const char* severity_name =
      severity >= 0 && severity <= 3 ? kSeverityNames[severity] : "VERBOSE";
  SYSTEMTIME now;
  GetLocalTime(&now);
  char prefix[160];
  // snprintf cuts an overlong prefix at the buffer's size; the message is appended afterwards and
  // stays whole.
  snprintf(prefix, sizeof(prefix), "[%lu:%lu:%02u%02u/%02u%02u%02u.%03u:%s:%s(%d)] ",
           GetCurrentProcessId(), GetCurrentThreadId(), now.wMonth, now.wDay,
           now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
           severity_name, base, line);
  std::string record = prefix;
  record += message ? message : "";
  record += '\n';

  std::lock_guard<std::mutex> lock(LogMutex());
  if (!OpenLocked())
    return;
  // Taken after LogMutex(), so one thread per process waits here. If its owner died, the wait
  // still ends with ownership.
  if (g_cross_process_lock)
    WaitForSingleObject(g_cross_process_lock, INFINITE);
  LARGE_INTEGER zero = {};
  SetFilePointerEx(g_file, zero, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(g_file, record.data(), static_cast<DWORD>(record.size()), &written,
            nullptr);
  if (g_cross_process_lock)
    ReleaseMutex(g_cross_process_lock);
}

cef::logging::LogMessage::~LogMessage() {
  cef_log(file_, line_, severity_, stream_.str().c_str());
  // The record is written before the abort. A fatal message aborts even when the level keeps it
  // out of the log.
  if (severity_ == LOGGING_FATAL)
    abort();
}
