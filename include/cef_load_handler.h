// Stand-in for CEF 109: load events.
#ifndef CEF_INCLUDE_CEF_LOAD_HANDLER_H_
#define CEF_INCLUDE_CEF_LOAD_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"

// Reports the progress of page loads to a client that returns such a handler from GetLoadHandler.
// Each event has an empty default, so a subclass overrides just those it needs.
typedef enum {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  // The value 2 is skipped, so these values cannot serve as a dense array index.
  TT_AUTO_SUBFRAME = 3,
} cef_transition_type_t;

// Called on the UI thread.
class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_errorcode_t ErrorCode;
  typedef cef_transition_type_t TransitionType;

  // Carries no frame: the state is that of the browser as a whole.
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                                    bool isLoading,
                                    bool canGoBack,
                                    bool canGoForward) {}
  // Sub-frames report here too; check frame->IsMain() to follow the page itself.
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           TransitionType transition_type) {}
  // An HTTP error page, such as a 404, also ends here with its status code.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         int httpStatusCode) {}
  // A navigation failed or was aborted (ERR_ABORTED).
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           ErrorCode errorCode,
                           const CefString& errorText,
                           const CefString& failedUrl) {}
};

#endif  // CEF_INCLUDE_CEF_LOAD_HANDLER_H_
