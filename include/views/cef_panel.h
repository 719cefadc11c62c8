// Stand-in for CEF 109: a view that holds other views.
#ifndef CEF_INCLUDE_VIEWS_CEF_PANEL_H_
#define CEF_INCLUDE_VIEWS_CEF_PANEL_H_

#include "include/views/cef_panel_delegate.h"
#include "include/views/cef_view.h"

class CefWindow;

// A panel fills its area with its child views. UI thread.
class CefPanel : public CefView {
 public:
  // This panel as a window, or null.
  virtual CefRefPtr<CefWindow> AsWindow() = 0;
  // Adds `view`, which must be in no panel yet, as the last child.
  virtual void AddChildView(CefRefPtr<CefView> view) = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_PANEL_H_
