// Stand-in for CEF 109: what a view asks of its delegate.
#ifndef CEF_INCLUDE_VIEWS_CEF_VIEW_DELEGATE_H_
#define CEF_INCLUDE_VIEWS_CEF_VIEW_DELEGATE_H_

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

class CefView;

// Called on the UI thread.
class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  // The view's preferred size in the framework's units (device-independent
  // pixels); an empty size leaves it to the framework.
  virtual CefSize GetPreferredSize(CefRefPtr<CefView> view) {
    return CefSize();
  }
};

#endif  // CEF_INCLUDE_VIEWS_CEF_VIEW_DELEGATE_H_
