// The context menu of a browser's page: a CefMenuModel with a few of
// Chromium's usual items, the client's OnBeforeContextMenu, and a Windows
// popup menu of the items that remain.
#ifndef LIBCEF_STAND_IN_CONTEXT_MENU_H_
#define LIBCEF_STAND_IN_CONTEXT_MENU_H_

#include <windows.h>

#include "libcef_stand_in/browser_impl.h"

namespace cef_stand_in {

// Keeps the page view, an edit control, from opening its own menu: its
// right-clicks and context-menu keys reach its parent, the browser's
// window, as WM_CONTEXTMENU.
void RouteContextMenuToParent(HWND page_view);

// UI thread: WM_CONTEXTMENU at `browser`'s window `window`; `lparam` is the
// message's screen position, -1,-1 for the context-menu key. False when the
// position is outside the page, where the window's own menu belongs.
bool ShowContextMenu(CefRefPtr<BrowserImpl> browser, HWND window,
                     LPARAM lparam);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_CONTEXT_MENU_H_
