// The browser process's CEF context, as the stand-in's parts share it.
#ifndef LIBCEF_STAND_IN_CONTEXT_H_
#define LIBCEF_STAND_IN_CONTEXT_H_

#include <windows.h>

#include <string>

#include "include/cef_client.h"

namespace cef_stand_in {

// The application's default client; null when it has none.
CefRefPtr<CefClient> GetDefaultClient();

// Whether CefInitialize was asked for the Chrome runtime.
bool ChromeRuntimeEnabled();

// Starts a sub-process of this executable with CEF's --type= switch and the
// stand-in's own switches only. It ends when `close_event` is set or this
// process ends. Returns its process handle, or null.
HANDLE LaunchSubProcess(const std::wstring& type, HANDLE close_event);

// Makes a sub-process that LaunchSubProcess started crash with an access
// violation. False when `process` is none of them.
bool CrashSubProcess(HANDLE process);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_CONTEXT_H_
