// Top-level windows of the views framework.
#ifndef LIBCEF_STAND_IN_VIEWS_WINDOW_IMPL_H_
#define LIBCEF_STAND_IN_VIEWS_WINDOW_IMPL_H_

#include <windows.h>

#include <vector>

#include "include/views/cef_window.h"

namespace cef_stand_in {

class BrowserViewImpl;

// A real top-level window of the UI thread whose child views fill its
// client area. The framework holds it from its creation until its native
// window is gone, and it holds its delegate and its views until then.
class WindowImpl : public CefWindow {
 public:
  explicit WindowImpl(CefRefPtr<CefWindowDelegate> delegate);
  ~WindowImpl() override;

  // CefView:
  CefRefPtr<CefBrowserView> AsBrowserView() override { return nullptr; }
  CefRefPtr<CefPanel> AsPanel() override { return this; }
  CefRefPtr<CefWindow> GetWindow() override { return this; }
  void RequestFocus() override;

  // CefPanel:
  CefRefPtr<CefWindow> AsWindow() override { return this; }
  void AddChildView(CefRefPtr<CefView> view) override;

  // CefWindow:
  void Show() override;
  void Close() override;
  void SetTitle(const CefString& title) override;
  CefWindowHandle GetWindowHandle() override { return hwnd_; }

  // Creates the native window, hidden and sized from the delegate's
  // preferred size, then calls OnWindowCreated. False when Windows refuses
  // the window.
  bool Create();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam);
  void Layout();
  // A close request, whoever made it.
  void OnCloseRequest();
  void OnDestroy();
  // The native window is gone: lets go of the views, the delegate and,
  // through the framework, of this window. `this` may be deleted after.
  void OnNativeWindowGone();

  CefRefPtr<CefWindowDelegate> delegate_;
  HWND hwnd_ = nullptr;
  cef_show_state_t initial_show_state_ = CEF_SHOW_STATE_NORMAL;
  bool shown_ = false;
  std::vector<CefRefPtr<BrowserViewImpl>> children_;

  IMPLEMENT_REFCOUNTING(WindowImpl);
};

// UI thread: destroys every views window still open, asking nobody.
// CefShutdown calls it for windows that the application left open.
void DestroyAllWindowsNow();

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_VIEWS_WINDOW_IMPL_H_
