// The application object: its handlers, its default client and the start
// address.
#include "tests/cefsimple/simple_app.h"

#include <string>

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;
using testing_util::WaitOnUi;

std::wstring Caption(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

class SimpleAppTest : public testing_util::CefTest {};

TEST_F(SimpleAppTest, IsItsOwnBrowserProcessHandlerWithAReferenceEachTime) {
  CefRefPtr<SimpleApp> app = new SimpleApp(nullptr);
  {
    CefRefPtr<CefBrowserProcessHandler> first = app->GetBrowserProcessHandler();
    CefRefPtr<CefBrowserProcessHandler> second = app->GetBrowserProcessHandler();
    EXPECT_EQ(first.get(), static_cast<CefBrowserProcessHandler*>(app.get()));
    EXPECT_EQ(second.get(), first.get());
    EXPECT_FALSE(app->HasOneRef());
  }
  EXPECT_TRUE(app->HasOneRef());
  EXPECT_FALSE(app->GetRenderProcessHandler());
  EXPECT_FALSE(app->GetResourceBundleHandler());
}

TEST_F(SimpleAppTest, DefaultClientIsTheRegisteredHandlerOrNothing) {
  CefRefPtr<SimpleApp> app = new SimpleApp(nullptr);
  RunOnUi([&] {
    EXPECT_FALSE(app->GetDefaultClient());
    CefRefPtr<SimpleHandler> handler = new SimpleHandler(false, nullptr);
    CefRefPtr<CefClient> client = app->GetDefaultClient();
    EXPECT_EQ(client.get(), static_cast<CefClient*>(handler.get()));
    EXPECT_FALSE(handler->HasOneRef());
    client = nullptr;
    handler = nullptr;
    EXPECT_FALSE(app->GetDefaultClient());
  });
}

TEST_F(SimpleAppTest, FirstWindowIsAMaximizedKestoWindowUntilItsPageTitlesIt) {
  CefRefPtr<SimpleApp> app = new SimpleApp(GetModuleHandleW(nullptr));
  HANDLE checked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  std::wstring first_caption;
  RunOnUi([&] {
    app->OnContextInitialized();
    // Queued behind the browser's creation, ahead of everything that its
    // page's load posts: the caption before any title change.
    CefPostTask(TID_UI, base::BindOnce([&] {
                  auto browsers =
                      SimpleHandlerTestPeer::Browsers(SimpleHandler::Instance());
                  if (browsers.size() == 1) {
                    window = browsers[0]->GetHost()->GetWindowHandle();
                    first_caption = Caption(window);
                  }
                  SetEvent(checked);
                }));
  });
  ASSERT_EQ(WaitForSingleObject(checked, 10000), WAIT_OBJECT_0)
      << "the check behind the first browser's creation";
  CloseHandle(checked);
  ASSERT_TRUE(window) << "no first browser";
  EXPECT_EQ(first_caption, L"Kesto");
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(IsZoomed(window));
  // The start page fails here; the caption then follows the error page.
  EXPECT_TRUE(WaitOnUi([&] { return Caption(window) != L"Kesto"; }, 20000))
      << "a title change of the start page";
  SimpleHandler::Instance()->CloseBrowserWindows(true);
  MSG msg;
  EXPECT_TRUE(testing_util::WaitForQuit(&msg))
      << "the quit after the first browser's close";
}

TEST(StartUrlTest, DefaultIsTheLoginRouteOnTheConfiguredHost) {
  const std::string url = kDefaultStartUrl;
  EXPECT_EQ(url.compare(0, 8, "https://"), 0);
  const std::string route = "/#/login?redirect=%2Fhome&device=DeskClient";
  ASSERT_GT(url.size(), 8 + route.size());
  EXPECT_EQ(url.substr(url.size() - route.size()), route);
  // This program runs without a url switch.
  EXPECT_EQ(GetStartUrl(), url);
  EXPECT_STREQ(kWindowTitle, "Kesto");
}

}  // namespace
