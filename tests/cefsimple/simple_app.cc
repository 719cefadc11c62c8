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

void EndWithoutBrowser() {
  LOG(ERROR) << "the first browser was not created; the client ends";
  SimpleHandler::PostPlainQuit();
}

void CheckFirstBrowserCreated() {
  SimpleHandler* handler = SimpleHandler::Instance();
  if (!handler || !handler->HasCreatedBrowser())
    EndWithoutBrowser();
}

}  // namespace

std::string GetStartUrl() {
  static const std::string* start_url = [] {
    CefRefPtr<CefCommandLine> command_line =
        CefCommandLine::GetGlobalCommandLine();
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

  CefWindowInfo window_info;
  window_info.SetAsPopup(nullptr, kWindowTitle);
  window_info.style |= WS_MAXIMIZE;
  window_info.bounds.x = 0;
  window_info.bounds.y = 0;
  window_info.bounds.width = GetSystemMetrics(SM_CXSCREEN);
  window_info.bounds.height = GetSystemMetrics(SM_CYSCREEN);

  if (!CefBrowserHost::CreateBrowser(window_info, handler, url,
                                     browser_settings, nullptr, nullptr)) {
    EndWithoutBrowser();
    return;
  }
  CefPostDelayedTask(TID_UI, base::BindOnce(&CheckFirstBrowserCreated),
                     kFirstBrowserTimeoutMs);
}

CefRefPtr<CefClient> SimpleApp::GetDefaultClient() {
  return SimpleHandler::Instance();
}
