// Crashes on demand, as Chromium offers them to a navigation of the main
// frame: "chrome://crash" crashes the browser's renderer process,
// "chrome://inducebrowsercrashforrealz" the browser process.
#ifndef LIBCEF_STAND_IN_CRASH_URLS_H_
#define LIBCEF_STAND_IN_CRASH_URLS_H_

#include <windows.h>

#include <string>

namespace cef_stand_in {

// UI thread, for a main-frame navigation to `url`: true when `url` asks for a
// crash, which then happens instead of the navigation. The browser process
// crashes before this returns; a renderer (`renderer_process`, a process
// that LaunchSubProcess started) crashes on its own.
bool HandleCrashUrl(const std::wstring& url, HANDLE renderer_process);

// A real access violation on the calling thread, which only the process's
// unhandled-exception filter sees.
[[noreturn]] void CrashNow();

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_CRASH_URLS_H_
