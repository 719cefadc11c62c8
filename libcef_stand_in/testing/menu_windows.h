// Tests only: the popup menus that a process shows, as other windows see
// them: visible top-level windows of class "#32768".
#ifndef LIBCEF_STAND_IN_TESTING_MENU_WINDOWS_H_
#define LIBCEF_STAND_IN_TESTING_MENU_WINDOWS_H_

#include <windows.h>

namespace cef_stand_in {

// A menu that process `pid` shows now, or null.
HWND FindOpenMenu(DWORD pid);

// Waits up to `timeout_ms` for one; null when none opened.
HWND WaitForOpenMenu(DWORD pid, DWORD timeout_ms);

// Right-clicks the edit control `view` at its client point (x, y), or
// presses the context-menu key there when `key` is set, with posted
// messages as a user's input arrives, and waits up to `timeout_ms` until
// its thread has handled them (an open menu's loop handles what follows);
// false when it has not.
bool RightClick(HWND view, int x, int y, bool key, DWORD timeout_ms = 5000);

// Posts to `window` the WM_CONTEXTMENU that a right-click on its caption
// makes; the window's own menu belongs there.
void PostCaptionContextMenu(HWND window);

// Ends the menu that `owner`'s thread shows for it, and waits up to
// `timeout_ms` until it has gone; false when it stays.
bool CloseMenu(HWND owner, DWORD pid, DWORD timeout_ms = 5000);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_MENU_WINDOWS_H_
