#ifndef CEF_TESTS_CEFSIMPLE_SIMPLE_APP_H_
#define CEF_TESTS_CEFSIMPLE_SIMPLE_APP_H_

#include <windows.h>

#include <string>

#include "include/cef_app.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"

extern const char kDefaultStartUrl[];
extern const char kWindowTitle[];

// The address the first browser opens: the switch `url` when it has a
// value, else kDefaultStartUrl. The same for the whole browser process.
std::string GetStartUrl();

// The application object of the browser process: creates the client
// handler and the first browser once CEF's context is ready.
class SimpleApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit SimpleApp(HINSTANCE hinstance);

  // CefApp:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }

  // CefBrowserProcessHandler:
  void OnContextInitialized() override;
  CefRefPtr<CefClient> GetDefaultClient() override;

 private:
  HINSTANCE hinstance_;

  IMPLEMENT_REFCOUNTING(SimpleApp);
};

// The client area of every views window, in the framework's units.
constexpr int kViewsWindowWidth = 800;
constexpr int kViewsWindowHeight = 600;

// Serves the browser views: through CEF's default delegate for popup views
// it serves their popups too, and every popup gets a top-level window of
// its own.
class SimpleBrowserViewDelegate : public CefBrowserViewDelegate {
 public:
  SimpleBrowserViewDelegate() = default;

  // CefBrowserViewDelegate:
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                 CefRefPtr<CefBrowserView> popup_browser_view,
                                 bool is_devtools) override;

 private:
  IMPLEMENT_REFCOUNTING(SimpleBrowserViewDelegate);
};

// Serves one top-level window that shows one browser view, and lets the
// browser decide when the window may close.
class SimpleWindowDelegate : public CefWindowDelegate {
 public:
  explicit SimpleWindowDelegate(CefRefPtr<CefBrowserView> browser_view);

  // CefViewDelegate:
  CefSize GetPreferredSize(CefRefPtr<CefView> view) override;

  // CefWindowDelegate:
  void OnWindowCreated(CefRefPtr<CefWindow> window) override;
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
  bool CanClose(CefRefPtr<CefWindow> window) override;

 private:
  // Set from construction until OnWindowDestroyed.
  CefRefPtr<CefBrowserView> browser_view_;

  IMPLEMENT_REFCOUNTING(SimpleWindowDelegate);
};

#endif  // CEF_TESTS_CEFSIMPLE_SIMPLE_APP_H_
