#ifndef CEF_TESTS_CEFSIMPLE_SIMPLE_APP_H_
#define CEF_TESTS_CEFSIMPLE_SIMPLE_APP_H_

#include <windows.h>

#include <string>

#include "include/cef_app.h"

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

#endif  // CEF_TESTS_CEFSIMPLE_SIMPLE_APP_H_
