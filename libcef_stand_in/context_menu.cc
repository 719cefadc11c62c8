/*
 * Turns a context-menu message into a popup menu that the client can change first. The page view's
 * subclass passes the message to the parent window; ShowContextMenu then works out the position,
 * fills a model, lets the client's handler edit it and builds the Windows menu from what is left.
 * The model lives only for that call, and the menu holds the UI thread in its own message loop
 * until it closes.
 */
#include "libcef_stand_in/context_menu.h"

#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include <string>
#include <vector>

#include "include/cef_context_menu_handler.h"
#include "include/wrapper/cef_helpers.h"

namespace cef_stand_in {
namespace {

const UINT_PTR kPageViewSubclassId = 1;
// Marks a separator in the item list, so a client's item with this id would show as one too.
const int kSeparatorId = -1;

class MenuModelImpl : public CefMenuModel {
 public:
  struct Item {
    int command_id;
    std::wstring label;
  };

  bool Clear() override {
    items_.clear();
    return true;
  }
  size_t GetCount() override { return items_.size(); }
  bool AddItem(int command_id, const CefString& label) override {
    items_.push_back({command_id, label.ToWString()});
    return true;
  }
  bool AddSeparator() override {
    items_.push_back({kSeparatorId, std::wstring()});
    return true;
  }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// What was clicked: the stand-in's page has no links, selections that
// CEF would report, or editable fields.
class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  ContextMenuParamsImpl(int x, int y) : x_(x), y_(y) {}
  int GetXCoord() override { return x_; }
  int GetYCoord() override { return y_; }
  CefString GetLinkUrl() override { return CefString(); }
  CefString GetSelectionText() override { return CefString(); }
  bool IsEditable() override { return false; }

 private:
  const int x_;
  const int y_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

LRESULT CALLBACK PageViewProc(HWND hwnd, UINT message, WPARAM wparam,
                              LPARAM lparam, UINT_PTR id, DWORD_PTR) {
  switch (message) {
    case WM_CONTEXTMENU:
      // The edit control never sees the message, so its own menu cannot open. The position is
      // passed on unchanged, -1,-1 included.
      SendMessageW(GetParent(hwnd), WM_CONTEXTMENU,
                   reinterpret_cast<WPARAM>(hwnd), lparam);
      return 0;
    case WM_NCDESTROY:
      // The subclass must be gone before the window is; the message still goes on to the control.
      RemoveWindowSubclass(hwnd, PageViewProc, id);
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

void RouteContextMenuToParent(HWND page_view) {
  if (!SetWindowSubclass(page_view, PageViewProc, kPageViewSubclassId, 0))
    LOG(ERROR) << "the page view keeps its own context menu";
}

bool ShowContextMenu(CefRefPtr<BrowserImpl> browser, HWND window,
                     LPARAM lparam) {
  CEF_REQUIRE_UI_THREAD();
  POINT screen = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // Only both values at -1 mean the keyboard. A click at -1,200 is real on a monitor to the left
  // of the primary one.
  if (screen.x != -1 || screen.y != -1) {
    if (DefWindowProcW(window, WM_NCHITTEST, 0, lparam) != HTCLIENT)
      return false;
  } else {
    // From the keyboard: at the top left of the page.
    screen = {0, 0};
    ClientToScreen(window, &screen);
  }
  // The handler gets client coordinates, while TrackPopupMenu needs those of the screen.
  POINT client = screen;
  ScreenToClient(window, &client);

  CefRefPtr<MenuModelImpl> model = new MenuModelImpl();
  model->AddItem(MENU_ID_BACK, "&Back");
  model->AddItem(MENU_ID_FORWARD, "&Forward");
  model->AddItem(MENU_ID_RELOAD, "&Reload");
  model->AddSeparator();
  model->AddItem(MENU_ID_PRINT, "&Print...");
  model->AddItem(MENU_ID_VIEW_SOURCE, "View s&ource");

  CefRefPtr<CefClient> client_object = browser->GetClient();
  CefRefPtr<CefContextMenuHandler> handler =
      client_object ? client_object->GetContextMenuHandler() : nullptr;
  if (handler) {
    handler->OnBeforeContextMenu(browser.get(), browser->GetMainFrame(),
                                 new ContextMenuParamsImpl(client.x, client.y),
                                 model.get());
  }
  // Still true: an emptied model means no menu at all, not the window's own.
  if (model->GetCount() == 0)
    return true;

  HMENU menu = CreatePopupMenu();
  if (!menu) {
    LOG(ERROR) << "context menu creation failed: " << GetLastError();
    return true;
  }
  for (const MenuModelImpl::Item& item : model->items()) {
    if (item.command_id == kSeparatorId)
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(menu, MF_STRING, item.command_id, item.label.c_str());
  }
  // Only reloading means something to a page without history or printing.
  const int command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                     screen.x, screen.y, 0, window, nullptr);
  DestroyMenu(menu);
  // The browser may have closed while the menu was open; the reference keeps only the object
  // alive.
  if (command == MENU_ID_RELOAD && browser->IsValid())
    browser->Reload();
  return true;
}

}  // namespace cef_stand_in
