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

// Ends the menu that `owner`'s thread shows for it, and waits up to
// `timeout_ms` until it has gone; false when it stays.
bool CloseMenu(HWND owner, DWORD pid, DWORD timeout_ms = 5000);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_MENU_WINDOWS_H_
