// With CEF's Chrome runtime (the program runs with --enable-chrome-runtime)
// the client leaves failed loads to Chrome's own error pages and the native
// window's caption to Chrome.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "tests/cefsimple/simple_app.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/fake_browser.h"
#include "tests/cefsimple/testing/recovery_test_util.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;

class ChromeRuntimeTest : public testing_util::RecoveryTest {};

TEST_F(ChromeRuntimeTest, FailedLoadsShowNothingOfTheClientsAndStartNothing) {
  ASSERT_TRUE(UsesChromeRuntime());
  OpenBrowser("data:text/html,<p>start</p>");
  StubTimeSource(true, 0, 0);
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  // Taken before the errors, so that a page the client loaded into the frame in their place would
  // show as a changed address.
  const std::string before = frame->GetURL().ToString();
  for (cef_errorcode_t code : {ERR_CERT_DATE_INVALID, ERR_NAME_NOT_RESOLVED}) {
    RunOnUi([&] {
      handler_->OnLoadError(browser_, frame, code, "error", "https://kesto.test/");
    });
  }
  // Nothing signals that no reaction came, so the test gives late work 2.5 s to show. One wait
  // serves both codes: a failure below does not tell which of them caused it.
  Sleep(2500);
  EXPECT_EQ(frame->GetURL().ToString(), before);
  EXPECT_FALSE(RecoveryStarted());
  EXPECT_EQ(testing_util::Stub().calls, 0);
}

class ChromeRuntimeTitleTest : public testing_util::CefTest {};

TEST_F(ChromeRuntimeTitleTest, OnlyTheViewsFrameworksWindowFollowsTheTitle) {
  ASSERT_TRUE(UsesChromeRuntime());
  wchar_t native_caption[64] = {};
  wchar_t views_caption[64] = {};
  RunOnUi([&] {
    HWND native = CreateWindowExW(0, L"STATIC", L"before", WS_OVERLAPPEDWINDOW,
                                  0, 0, 200, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    // A failed assertion leaves only this lambda. The test body goes on, and the captions, still
    // empty, then fail the comparisons at the end too.
    ASSERT_TRUE(native);
    {
      CefRefPtr<SimpleHandler> handler = new SimpleHandler(false, nullptr);
      CefRefPtr<testing_util::FakeBrowser> browser =
          new testing_util::FakeBrowser(1, [](int, bool) {});
      // A real window gives the handler a caption it could change; without one, finding "before"
      // again would prove little.
      browser->set_window(native);
      handler->OnTitleChange(browser, "after");
    }
    // Read before DestroyWindow, which must run on the thread that created the window, hence in
    // this same lambda.
    GetWindowTextW(native, native_caption, 64);
    DestroyWindow(native);

    CefRefPtr<SimpleHandler> handler = new SimpleHandler(true, nullptr);
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        handler, "about:blank", CefBrowserSettings(), nullptr, nullptr,
        new SimpleBrowserViewDelegate());
    CefRefPtr<CefWindow> window =
        CefWindow::CreateTopLevelWindow(new SimpleWindowDelegate(view));
    ASSERT_TRUE(window && view->GetBrowser());
    // The call and the reading share one UI task, so the caption must change within the call
    // itself.
    handler->OnTitleChange(view->GetBrowser(), "after");
    GetWindowTextW(window->GetWindowHandle(), views_caption, 64);
  });
  EXPECT_STREQ(native_caption, L"before");
  EXPECT_STREQ(views_caption, L"after");
}

}  // namespace
