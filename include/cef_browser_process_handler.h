// Stand-in for CEF 109: browser-process events.
#ifndef CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
#define CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_client.h"
#include "include/cef_command_line.h"

class CefPreferenceRegistrar;
typedef enum { CEF_PREFERENCES_TYPE_GLOBAL, CEF_PREFERENCES_TYPE_REQUEST_CONTEXT } cef_preferences_type_t;

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRegisterCustomPreferences(cef_preferences_type_t type,
                                           CefPreferenceRegistrar* registrar) {}
  // UI thread, once, when CEF's context is ready.
  virtual void OnContextInitialized() {}
  // Before a sub-process starts; the command line may be changed.
  virtual void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnScheduleMessagePumpWork(int64_t delay_ms) {}
  // The client for browsers that CEF creates without one; null for none.
  virtual CefRefPtr<CefClient> GetDefaultClient() { return nullptr; }
};

#endif  // CEF_INCLUDE_CEF_BROWSER_PROCESS_HANDLER_H_
