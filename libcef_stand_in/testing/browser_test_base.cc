/*
 * Starts CEF before each test and shuts it down afterwards, so every test gets a fresh start with
 * the runtime chosen in the fixture's constructor.
 */
#include "libcef_stand_in/testing/browser_test_base.h"

#include <windows.h>

#include "include/cef_app.h"
#include "include/cef_browser.h"

namespace cef_stand_in {
namespace {

class EmptyApp : public CefApp {
  IMPLEMENT_REFCOUNTING(EmptyApp);
};

}  // namespace

void BrowserTestBase::SetUp() {
  CefSettings settings;
  // CEF runs its UI thread itself, so the test thread need not pump messages.
  settings.multi_threaded_message_loop = true;
  settings.chrome_runtime = chrome_runtime_;
  ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings,
                            new EmptyApp(), nullptr));
}

void BrowserTestBase::TearDown() {
  CefShutdown();
}

bool BrowserTestBase::CreatePopupBrowser(CefRefPtr<CefClient> client,
                                         const std::string& url) {
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "stand-in");
  // True means only that creation was accepted; the browser itself reaches the client later,
  // through its callbacks.
  return CefBrowserHost::CreateBrowser(info, client, url, CefBrowserSettings(),
                                       nullptr, nullptr);
}

}  // namespace cef_stand_in
