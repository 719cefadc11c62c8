// Stand-in for CEF 109: the C entry points behind LOG().
#ifndef CEF_INCLUDE_INTERNAL_CEF_LOGGING_INTERNAL_H_
#define CEF_INCLUDE_INTERNAL_CEF_LOGGING_INTERNAL_H_

#ifdef __cplusplus
extern "C" {
#endif

// The least severity that is written: 0 INFO, 1 WARNING, 2 ERROR, 3 FATAL.
int cef_get_min_log_level();

// Writes one record with its source file and line to CEF's log.
void cef_log(const char* file, int line, int severity, const char* message);

#ifdef __cplusplus
}
#endif

#endif  // CEF_INCLUDE_INTERNAL_CEF_LOGGING_INTERNAL_H_
