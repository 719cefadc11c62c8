// Browser views: the browser is made when the view is first added to a
// window, popups of a view's browser get views of their own through the
// view's delegate, and GetForBrowser finds a browser's view.
#include "libcef_stand_in/views/browser_view_impl.h"

#include <windows.h>

#include "include/base/cef_logging.h"
#include "include/views/cef_window.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/context.h"
#include "libcef_stand_in/views/window_impl.h"

namespace cef_stand_in {
namespace {

// Gives a popup's view a window of its own when the opener view's delegate
// did not.
class PopupWindowDelegate : public CefWindowDelegate {
 public:
  explicit PopupWindowDelegate(CefRefPtr<CefBrowserView> view) : view_(view) {}

  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    // Adding the view is what makes its browser, so it comes before the focus request, which does
    // nothing without one.
    window->AddChildView(view_);
    window->Show();
    view_->RequestFocus();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override {
    // Drops the reference to the view; CanClose treats a missing view as nothing left to close.
    view_ = nullptr;
  }
  bool CanClose(CefRefPtr<CefWindow> window) override {
    CefRefPtr<CefBrowser> browser = view_ ? view_->GetBrowser() : nullptr;
    // While the browser is not ready to close, TryCloseBrowser answers false and the window stays.
    // The window is closed again through the view's CloseHostWindow, and that request passes.
    return !browser || browser->GetHost()->TryCloseBrowser();
  }

 private:
  CefRefPtr<CefBrowserView> view_;

  IMPLEMENT_REFCOUNTING(PopupWindowDelegate);
};

}  // namespace

BrowserViewImpl::BrowserViewImpl(CefRefPtr<CefClient> client,
                                 const std::wstring& url,
                                 const CefBrowserSettings& settings,
                                 CefRefPtr<CefBrowserViewDelegate> delegate,
                                 bool is_popup, HWND opener_window)
    : client_(client),
      url_(url),
      settings_(settings),
      delegate_(delegate),
      is_popup_(is_popup),
      opener_window_(opener_window) {
  // The order of the conditions matters: a delegate is asked for its toolbar type only when the
  // Chrome runtime is on.
  if (delegate_ && ChromeRuntimeEnabled() &&
      delegate_->GetChromeToolbarType() != CEF_CTT_NONE) {
    LOG(WARNING) << "the stand-in shows no Chrome toolbar";
  }
}

// static
CefRefPtr<BrowserViewImpl> BrowserViewImpl::FromView(CefRefPtr<CefView> view) {
  CefRefPtr<CefBrowserView> browser_view =
      view ? view->AsBrowserView() : nullptr;
  // A null view, a view of another kind and a browser view of another class all end up as null
  // here.
  return dynamic_cast<BrowserViewImpl*>(browser_view.get());
}

CefRefPtr<CefWindow> BrowserViewImpl::GetWindow() {
  CEF_REQUIRE_UI_THREAD();
  return window_;
}

void BrowserViewImpl::RequestFocus() {
  CEF_REQUIRE_UI_THREAD();
  if (browser_)
    browser_->SetFocus(true);
}

// Remembers the window at each call but makes the browser at the first one only. The browser
// becomes a child window that fills the client area of the views window.
void BrowserViewImpl::AttachTo(WindowImpl* window) {
  window_ = window;
  if (browser_made_)
    return;
  // Set before the attempt, so a browser that could not be made is not tried again when the view
  // is attached anew.
  browser_made_ = true;
  CefRefPtr<BrowserImpl> browser = NewBrowser(client_, settings_, is_popup_);
  if (!browser)
    return;
  // The host and the opener's window are set before Create, so that they are in place for whatever
  // creation calls back.
  browser->set_view_host(this);
  browser->set_opener_window(opener_window_);
  HWND parent = window->GetWindowHandle();
  RECT area;
  GetClientRect(parent, &area);
  CefWindowInfo info;
  info.SetAsChild(parent, CefRect(0, 0, area.right, area.bottom));
  browser->Create(info, url_);
}

void BrowserViewImpl::OnBrowserCreated(CefRefPtr<BrowserImpl> browser) {
  // Stored before the delegate is told, so that the delegate already gets this browser from the
  // view's GetBrowser.
  browser_ = browser;
  if (delegate_)
    delegate_->OnBrowserCreated(this, browser.get());
}

void BrowserViewImpl::CloseHostWindow() {
  // After Detach there is no window left to close, and the call does nothing.
  if (window_)
    window_->Close();
}

void BrowserViewImpl::OnBrowserDestroyed(CefRefPtr<BrowserImpl> browser) {
  // The delegate is told first, while the view still returns the browser; the reference is dropped
  // afterwards.
  if (delegate_)
    delegate_->OnBrowserDestroyed(this, browser.get());
  browser_ = nullptr;
}

// Makes a view for the popup, with the delegate that the opener's delegate supplies, then gets it
// into a window. The browser appears when that window adds the view, so the result is false if
// nothing has added it by the time this returns.
bool BrowserViewImpl::CreatePopup(CefRefPtr<BrowserImpl> opener,
                                  CefRefPtr<CefClient> client,
                                  const CefBrowserSettings& settings,
                                  const std::wstring& url) {
  CefRefPtr<CefBrowserViewDelegate> popup_delegate =
      delegate_ ? delegate_->GetDelegateForPopupBrowserView(this, settings,
                                                            client, false)
                : nullptr;
  CefRefPtr<BrowserViewImpl> popup =
      new BrowserViewImpl(client, url, settings, popup_delegate, true,
                          opener->GetWindowHandle());
  // A true answer means that the delegate has taken care of the window. Without a delegate, or on
  // false, the popup gets a default window from PopupWindowDelegate.
  if (!delegate_ || !delegate_->OnPopupBrowserViewCreated(this, popup.get(),
                                                          false)) {
    CefWindow::CreateTopLevelWindow(new PopupWindowDelegate(popup.get()));
  }
  return popup->GetBrowser() != nullptr;
}

}  // namespace cef_stand_in

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(
    CefRefPtr<CefClient> client,
    const CefString& url,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context,
    CefRefPtr<CefBrowserViewDelegate> delegate) {
  // Checked first because the view's state has no lock and is used on the UI thread alone.
  if (!CefCurrentlyOn(TID_UI)) {
    LOG(ERROR) << "browser views are created on the UI thread";
    return nullptr;
  }
  return new cef_stand_in::BrowserViewImpl(client, url.ToWString(), settings,
                                           delegate, false, nullptr);
}

CefRefPtr<CefBrowserView> CefBrowserView::GetForBrowser(
    CefRefPtr<CefBrowser> browser) {
  if (!CefCurrentlyOn(TID_UI)) {
    LOG(ERROR) << "browser views are looked up on the UI thread";
    return nullptr;
  }
  if (!browser)
    return nullptr;
  // Compared with IsSame rather than by pointer. A browser that is found but has no view host, as
  // in a native window, gives null just like an unknown one.
  for (auto& open : cef_stand_in::OpenBrowsers()) {
    if (open->IsSame(browser)) {
      CefRefPtr<cef_stand_in::BrowserViewHost> host = open->view_host();
      return host ? host->GetView() : nullptr;
    }
  }
  return nullptr;
}
