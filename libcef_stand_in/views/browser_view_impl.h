// Browser views of the views framework.
#ifndef LIBCEF_STAND_IN_VIEWS_BROWSER_VIEW_IMPL_H_
#define LIBCEF_STAND_IN_VIEWS_BROWSER_VIEW_IMPL_H_

#include <windows.h>

#include <string>

#include "include/views/cef_browser_view.h"
#include "libcef_stand_in/browser_impl.h"

namespace cef_stand_in {

class WindowImpl;

// A browser view: its browser is created, as a child window of the views
// window, when the view is first added to a window. UI thread.
class BrowserViewImpl : public CefBrowserView, public BrowserViewHost {
 public:
  // `opener_window` is the opener's window for a popup's view, else null.
  BrowserViewImpl(CefRefPtr<CefClient> client, const std::wstring& url,
                  const CefBrowserSettings& settings,
                  CefRefPtr<CefBrowserViewDelegate> delegate, bool is_popup,
                  HWND opener_window);

  // CefView:
  CefRefPtr<CefBrowserView> AsBrowserView() override { return this; }
  CefRefPtr<CefPanel> AsPanel() override { return nullptr; }
  CefRefPtr<CefWindow> GetWindow() override;
  void RequestFocus() override;

  // CefBrowserView:
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }

  // BrowserViewHost:
  CefRefPtr<CefBrowserView> GetView() override { return this; }
  void OnBrowserCreated(CefRefPtr<BrowserImpl> browser) override;
  void CloseHostWindow() override;
  void OnBrowserDestroyed(CefRefPtr<BrowserImpl> browser) override;
  bool CreatePopup(CefRefPtr<BrowserImpl> opener, CefRefPtr<CefClient> client,
                   const CefBrowserSettings& settings,
                   const std::wstring& url) override;

  // The view of the framework behind `view`, or null.
  static CefRefPtr<BrowserViewImpl> FromView(CefRefPtr<CefView> view);

  CefRefPtr<BrowserImpl> browser() { return browser_; }
  // Whether the view is in a window; a view goes into one window only.
  bool in_window() const { return window_ != nullptr; }
  // The view is added to `window`; the first time, its browser is created.
  void AttachTo(WindowImpl* window);
  // The view's window is gone.
  void Detach() { window_ = nullptr; }

 private:
  CefRefPtr<CefClient> client_;
  const std::wstring url_;
  const CefBrowserSettings settings_;
  CefRefPtr<CefBrowserViewDelegate> delegate_;
  const bool is_popup_;
  const HWND opener_window_;
  WindowImpl* window_ = nullptr;  // cleared by the window before it goes
  bool browser_made_ = false;
  CefRefPtr<BrowserImpl> browser_;

  IMPLEMENT_REFCOUNTING(BrowserViewImpl);
};

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_VIEWS_BROWSER_VIEW_IMPL_H_
