/*
 * Starts the client's first browser once CEF's context is ready, in a views window or a native
 * one, and ends the client when no browser appears. OnContextInitialized creates the handler,
 * which later code finds through SimpleHandler::Instance(), asks for the browser and posts a
 * delayed check. With views, control then passes to two delegates: one puts the browser view in
 * its window and holds that window open until the browser agrees to close, the other opens such a
 * window for each popup.
 */
#include "tests/cefsimple/simple_app.h"

#include <windows.h>

#include "include/cef_browser.h"
#include "include/cef_command_line.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "tests/cefsimple/main.h"
#include "tests/cefsimple/simple_handler.h"

#ifndef KESTO_APP_HOST
#error "KESTO_APP_HOST names the web application's host"
#endif

const char kDefaultStartUrl[] =
    "https://" KESTO_APP_HOST "/#/login?redirect=%2Fhome&device=DeskClient";
const char kWindowTitle[] = "Kesto";

namespace {

// How long the first browser may take to appear before the client gives up
// and ends, rather than wait for ever with no window.
const int64_t kFirstBrowserTimeoutMs = 30000;

// Reached in two ways: at once when a creation call reports failure, and from the delayed check
// when the call succeeded but no browser followed.
void EndWithoutBrowser() {
  LOG(ERROR) << "the first browser was not created; the client ends";
  SimpleHandler::PostPlainQuit();
}

// Looks the handler up when it runs instead of being bound to it, so the pending task doesn't keep
// the handler alive. A handler that is gone counts as no browser.
void CheckFirstBrowserCreated() {
  SimpleHandler* handler = SimpleHandler::Instance();
  if (!handler || !handler->HasCreatedBrowser())
    EndWithoutBrowser();
}

}  // namespace

std::string GetStartUrl() {
  // Evaluated on the first call, so the global command line must be ready by then. The string is
  // never freed, which leaves no destructor to run at exit.
  static const std::string* start_url = [] {
    CefRefPtr<CefCommandLine> command_line =
        CefCommandLine::GetGlobalCommandLine();
    // A missing switch and a switch without a value both give an empty string, and so the default.
    std::string url = command_line->GetSwitchValue("url").ToString();
    return new std::string(url.empty() ? kDefaultStartUrl : url);
  }();
  return *start_url;
}

SimpleApp::SimpleApp(HINSTANCE hinstance) : hinstance_(hinstance) {}

void SimpleApp::OnContextInitialized() {
  CEF_REQUIRE_UI_THREAD();

  CefRefPtr<CefCommandLine> command_line =
      CefCommandLine::GetGlobalCommandLine();
  const bool use_views = command_line->HasSwitch("use-views");

  CefRefPtr<SimpleHandler> handler(new SimpleHandler(use_views, hinstance_));

  CefBrowserSettings browser_settings;
  const std::string url = GetStartUrl();

  bool started;
  if (use_views) {
    // The delegates size, show and close the window.
    CefRefPtr<CefBrowserView> browser_view = CefBrowserView::CreateBrowserView(
        handler, url, browser_settings, nullptr, nullptr,
        new SimpleBrowserViewDelegate());
    started = browser_view && CefWindow::CreateTopLevelWindow(
                                  new SimpleWindowDelegate(browser_view));
  } else {
    CefWindowInfo window_info;
    // SetAsPopup writes the style and default bounds itself, so the changes below must come after
    // it.
    window_info.SetAsPopup(nullptr, kWindowTitle);
    window_info.style |= WS_MAXIMIZE;
    window_info.bounds.x = 0;
    window_info.bounds.y = 0;
    window_info.bounds.width = GetSystemMetrics(SM_CXSCREEN);
    window_info.bounds.height = GetSystemMetrics(SM_CYSCREEN);
    started = CefBrowserHost::CreateBrowser(window_info, handler, url,
                                            browser_settings, nullptr, nullptr);
  }
  if (!started) {
    EndWithoutBrowser();
    return;
  }
  // Success so far means only that the request was accepted: CreateBrowser returns before the
  // browser exists, and a later failure would otherwise leave the process running without a
  // window.
  CefPostDelayedTask(TID_UI, base::BindOnce(&CheckFirstBrowserCreated),
                     kFirstBrowserTimeoutMs);
}

// Null before the handler is created and again after its last reference is gone.
CefRefPtr<CefClient> SimpleApp::GetDefaultClient() {
  return SimpleHandler::Instance();
}

bool SimpleBrowserViewDelegate::OnPopupBrowserViewCreated(
    CefRefPtr<CefBrowserView> browser_view,
    CefRefPtr<CefBrowserView> popup_browser_view,
    bool is_devtools) {
  // DevTools popups too get a window of their own.
  CefWindow::CreateTopLevelWindow(new SimpleWindowDelegate(popup_browser_view));
  // True tells CEF that the popup view already has a window; with false it would create a default
  // one.
  return true;
}

SimpleWindowDelegate::SimpleWindowDelegate(
    CefRefPtr<CefBrowserView> browser_view)
    : browser_view_(browser_view) {
  DCHECK(browser_view_);
}

CefSize SimpleWindowDelegate::GetPreferredSize(CefRefPtr<CefView> view) {
  return CefSize(kViewsWindowWidth, kViewsWindowHeight);
}

void SimpleWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  window->AddChildView(browser_view_);
  window->Show();
  browser_view_->RequestFocus();
}

void SimpleWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow> window) {
  browser_view_ = nullptr;
}

bool SimpleWindowDelegate::CanClose(CefRefPtr<CefWindow> window) {
  // Without a view (the window is being destroyed) nothing holds it open.
  CefRefPtr<CefBrowser> browser =
      browser_view_ ? browser_view_->GetBrowser() : nullptr;
  // The first request starts the browser's own close and is refused; the window is asked again
  // when the browser has closed, and then may go.
  if (browser)
    return browser->GetHost()->TryCloseBrowser();
  return true;
}
