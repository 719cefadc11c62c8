// Stand-in only: where the log goes and what it takes. CEF sets both from
// CefSettings and the switches --log-file and --log-severity; tests set them
// directly.
#ifndef LIBCEF_STAND_IN_STAND_IN_LOGGING_H_
#define LIBCEF_STAND_IN_STAND_IN_LOGGING_H_

#include <string>

namespace cef_stand_in {

// The log file; by default debug.log in the executable's folder.
std::wstring GetLogFile();
void SetLogFile(const std::wstring& path);

// 0 INFO, 1 WARNING, 2 ERROR, 3 FATAL; anything higher disables the log.
void SetMinLogLevel(int level);

// The --log-severity value of a level: "info", "warning", "error", "fatal"
// or "disable".
std::wstring LogSeverityName(int level);

// Maps CEF's cef_log_severity_t to the level above; DEFAULT is INFO.
int MinLogLevelFromSeverity(int cef_log_severity);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_STAND_IN_LOGGING_H_
