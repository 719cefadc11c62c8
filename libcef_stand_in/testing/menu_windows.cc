/*
 * Drives and watches menus from outside the thread that shows them. FindOpenMenu scans the
 * top-level windows once, and the waiting functions poll it until a menu appears or has gone.
 * Input is posted, not sent, because a sent message would hold the caller for as long as the menu
 * it opens stays up.
 */
#include "libcef_stand_in/testing/menu_windows.h"

namespace cef_stand_in {
namespace {

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (pid == search->pid && IsWindowVisible(window) &&
      wcscmp(name, L"#32768") == 0) {
    search->found = window;
    // One menu is enough, so FALSE ends the enumeration.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindOpenMenu(DWORD pid) {
  Search search = {pid, nullptr};
  EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForOpenMenu(DWORD pid, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (HWND menu = FindOpenMenu(pid))
      return menu;
    if (GetTickCount64() > deadline)
      return nullptr;
    Sleep(20);
  }
}

bool RightClick(HWND view, int x, int y, bool key, DWORD timeout_ms) {
  // A selection posted after the input shows, once it has arrived, that the
  // input has been handled: posted messages arrive in order.
  DWORD_PTR ignored = 0;
  // Puts the selection's end back to 0, or a 1 left by an earlier call would pass for this one's
  // answer. It is sent, so it is done before the input is posted.
  if (!SendMessageTimeoutW(view, EM_SETSEL, 0, 0, SMTO_NORMAL, timeout_ms,
                           &ignored)) {
    return false;
  }
  if (key) {
    // Coordinates of -1, -1 mark the message as coming from the keyboard; x and y play no part.
    PostMessageW(view, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(view),
                 MAKELPARAM(-1, -1));
  } else {
    PostMessageW(view, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
    PostMessageW(view, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
  }
  PostMessageW(view, EM_SETSEL, 0, 1);
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    DWORD_PTR selection = 0;
    // The high word holds the selection's end, which turns 1 once the posted EM_SETSEL has run.
    // The view therefore needs at least one character.
    if (SendMessageTimeoutW(view, EM_GETSEL, 0, 0, SMTO_NORMAL, 1000,
                            &selection) &&
        HIWORD(selection) == 1) {
      return true;
    }
    if (GetTickCount64() > deadline)
      return false;
    Sleep(20);
  }
}

void PostCaptionContextMenu(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  // The point is in screen coordinates, halfway down the caption: with top 200, a frame of 4 and a
  // caption of 23, y is 200 + 4 + 11 = 215.
  PostMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window),
               MAKELPARAM(rect.left + 60,
                          rect.top + GetSystemMetrics(SM_CYFRAME) +
                              GetSystemMetrics(SM_CYCAPTION) / 2));
}

bool CloseMenu(HWND owner, DWORD pid, DWORD timeout_ms) {
  // The default handling of WM_CANCELMODE ends the owner's menu loop.
  PostMessageW(owner, WM_CANCELMODE, 0, 0);
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (FindOpenMenu(pid)) {
    if (GetTickCount64() > deadline)
      return false;
    Sleep(20);
  }
  return true;
}

}  // namespace cef_stand_in
