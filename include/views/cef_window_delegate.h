// Stand-in for CEF 109: what a top-level window asks of its delegate.
#ifndef CEF_INCLUDE_VIEWS_CEF_WINDOW_DELEGATE_H_
#define CEF_INCLUDE_VIEWS_CEF_WINDOW_DELEGATE_H_

#include "include/views/cef_panel_delegate.h"

class CefWindow;

// Called on the UI thread.
class CefWindowDelegate : public CefPanelDelegate {
 public:
  // The window exists; it is not shown yet.
  virtual void OnWindowCreated(CefRefPtr<CefWindow> window) {}
  // The window is being destroyed; its views are still there.
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> window) {}
  // How the window shows the first time.
  virtual cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) {
    return CEF_SHOW_STATE_NORMAL;
  }
  // Asked at each request to close the window; false keeps it open.
  virtual bool CanClose(CefRefPtr<CefWindow> window) { return true; }
};

#endif  // CEF_INCLUDE_VIEWS_CEF_WINDOW_DELEGATE_H_
