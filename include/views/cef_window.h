// Stand-in for CEF 109: the views framework's top-level window.
#ifndef CEF_INCLUDE_VIEWS_CEF_WINDOW_H_
#define CEF_INCLUDE_VIEWS_CEF_WINDOW_H_

#include "include/internal/cef_win.h"
#include "include/views/cef_panel.h"
#include "include/views/cef_window_delegate.h"

// A top-level window. UI thread.
class CefWindow : public CefPanel {
 public:
  // Creates the window, hidden, and calls the delegate's OnWindowCreated.
  // The framework keeps the window until it is destroyed.
  static CefRefPtr<CefWindow> CreateTopLevelWindow(
      CefRefPtr<CefWindowDelegate> delegate);

  virtual void Show() = 0;
  // Asks the window to close: the delegate's CanClose decides.
  virtual void Close() = 0;
  virtual void SetTitle(const CefString& title) = 0;
  // The native window; null once it is destroyed.
  virtual CefWindowHandle GetWindowHandle() = 0;
};

#endif  // CEF_INCLUDE_VIEWS_CEF_WINDOW_H_
