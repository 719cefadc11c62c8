/*
 * Turns a page's window.open into a popup browser in two steps. OpenPopup checks that opener and
 * frame are live and belong together, settles the address, and lends the opener client's
 * OnBeforePopup a set of local presets by reference. What the handler leaves in the window
 * information, client and settings goes on to CreatePopupBrowser, which asks the opener's view
 * host for a popup or, without one, builds a browser with a window of its own.
 */
#include "libcef_stand_in/popup.h"

#include <string>

#include "include/base/cef_logging.h"
#include "include/cef_life_span_handler.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/document.h"

namespace cef_stand_in {

void OpenPopup(CefRefPtr<BrowserImpl> opener, CefRefPtr<FrameImpl> frame,
               const std::wstring& url) {
  CEF_REQUIRE_UI_THREAD();
  if (!opener || !opener->IsValid() || !frame || !frame->IsValid() ||
      !frame->GetBrowser()->IsSame(opener.get())) {
    // A frame of another browser is refused here too, before any handler hears of the popup.
    LOG(WARNING) << "popup not opened: the frame is not a live frame of the "
                    "opener";
    return;
  }
  CefRefPtr<CefClient> client = opener->GetClient();
  if (!client)
    return;  // closing

  std::wstring target = L"about:blank";
  if (!url.empty()) {
    target = CefString(ResolveUrl(frame->GetURL().ToString(),
                                  CefString(url).ToString()))
                 .ToWString();
    if (target.empty()) {
      LOG(WARNING) << "popup not opened: " << CefString(url).ToString()
                   << " does not resolve";
      return;
    }
  }

  CefWindowInfo info;
  info.SetAsPopup(nullptr, CefString());
  CefPopupFeatures features;  // window.open(url) asks for none
  // A copy, so that the handler's changes reach the popup and leave the opener's own settings
  // alone.
  CefBrowserSettings settings = opener->settings();
  CefRefPtr<CefDictionaryValue> extra_info;
  bool no_javascript_access = false;
  if (CefRefPtr<CefLifeSpanHandler> life_span = client->GetLifeSpanHandler()) {
    if (life_span->OnBeforePopup(opener.get(), frame.get(), target, CefString(),
                                 WOD_NEW_FOREGROUND_TAB, true, features, info,
                                 client, settings, extra_info,
                                 &no_javascript_access)) {
      return;
    }
  }
  CreatePopupBrowser(opener, info, client, settings, target);
}

bool CreatePopupBrowser(CefRefPtr<BrowserImpl> opener,
                        const CefWindowInfo& info,
                        CefRefPtr<CefClient> client,
                        const CefBrowserSettings& settings,
                        const std::wstring& url) {
  if (CefRefPtr<BrowserViewHost> view = opener->view_host())
    return view->CreatePopup(opener, client, settings, url);
  CefRefPtr<BrowserImpl> popup = NewBrowser(client, settings, true);
  if (!popup)
    return false;
  // Set before Create, so that the opener's handle is already in place while the window is being
  // made.
  popup->set_opener_window(opener->GetWindowHandle());
  return popup->Create(info, url);
}

}  // namespace cef_stand_in
