// Stand-in for CEF 109: the views framework's view.
#ifndef CEF_INCLUDE_VIEWS_CEF_VIEW_H_
#define CEF_INCLUDE_VIEWS_CEF_VIEW_H_

#include "include/cef_base.h"
#include "include/views/cef_view_delegate.h"

class CefBrowserView;
class CefPanel;
class CefWindow;

// A view of the framework. Its methods are called on the UI thread.
class CefView : public virtual CefBaseRefCounted {
 public:
  // This view as a browser view, or null.
  virtual CefRefPtr<CefBrowserView> AsBrowserView() = 0;
  // This view as a panel (a window included), or null.
  virtual CefRefPtr<CefPanel> AsPanel() = 0;
  // The top-level window that holds this view, the view itself when it is
  // a window; null while it is in none.
  virtual CefRefPtr<CefWindow> GetWindow() = 0;
  // Gives this view the keyboard focus.
  virtual void RequestFocus() = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_VIEW_H_
