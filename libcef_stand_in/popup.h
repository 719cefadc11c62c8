// Popups: what a page's window.open(url) causes, from the opener client's
// OnBeforePopup to the popup browser in a top-level window of its own.
#ifndef LIBCEF_STAND_IN_POPUP_H_
#define LIBCEF_STAND_IN_POPUP_H_

#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "libcef_stand_in/browser_impl.h"

namespace cef_stand_in {

// UI thread: window.open(url) in `frame` of `opener`. The opener's client
// gets OnBeforePopup with the window information preset as for any popup
// (a top-level window of CEF's popup style at the default place, no
// parent, no caption) and the client and settings preset to the opener's;
// true cancels the popup, false creates it from the window information,
// client and settings as the handler left them. `url` is resolved against
// the frame's address; one that does not resolve opens nothing, as
// window.open then throws. An empty `url` opens about:blank.
void OpenPopup(CefRefPtr<BrowserImpl> opener, CefRefPtr<FrameImpl> frame,
               const std::wstring& url);

// UI thread: creates the popup browser itself, in a new window made from
// `info`; the default client serves it when `client` is null. An opener
// in a browser view gives it a browser view of its own instead, and `info`
// is not used. False when it cannot be created.
bool CreatePopupBrowser(CefRefPtr<BrowserImpl> opener,
                        const CefWindowInfo& info,
                        CefRefPtr<CefClient> client,
                        const CefBrowserSettings& settings,
                        const std::wstring& url);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_POPUP_H_
