// The stand-in runs no scripts. This interface makes happen, on command,
// what a page's script would cause, for tests in the same process and, by
// WM_COPYDATA to a browser's top-level window, in another one. The client
// never uses it.
//
// A command is UTF-16 text, its fields separated by one blank:
//   "open FRAME URL"           window.open(URL) in frame FRAME; URL is the
//                              rest of the text
//   "media FRAME PERMISSIONS"  a request for the media capture kinds
//                              PERMISSIONS, a decimal set of
//                              cef_media_access_permission_types_t bits
//                              from 1 to 15
// FRAME is 0 for the main frame, N for the main document's N-th sub-frame.
// Numbers are plain decimal digits without sign or leading zero.
#ifndef LIBCEF_STAND_IN_PAGE_SCRIPT_H_
#define LIBCEF_STAND_IN_PAGE_SCRIPT_H_

#include <windows.h>

#include <string>

#include "include/cef_browser.h"

namespace cef_stand_in {

// COPYDATASTRUCT::dwData of a command; lpData holds the command's UTF-16
// characters, without a terminating NUL, and cbData their size in bytes.
constexpr ULONG_PTR kPageScriptCopyDataId = 0x4B505331;  // "KPS1"

// Longest command, in characters.
constexpr size_t kMaxPageScriptLength = 2048;

// UI thread: runs `command` in `browser`. False, with a log record, when
// the command is malformed, the browser is not a live browser of the
// stand-in or the frame does not exist.
bool RunPageScript(CefRefPtr<CefBrowser> browser, const std::wstring& command);

class BrowserImpl;

// UI thread: a WM_COPYDATA that reached `browser`'s window. Returns the
// message's result: TRUE when it carried a command that ran.
LRESULT OnPageScriptCopyData(BrowserImpl* browser, LPARAM lparam);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_PAGE_SCRIPT_H_
