// The application object: its handlers, its default client and the start
// address.
#include "tests/cefsimple/simple_app.h"

#include <string>

#include "gtest/gtest.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;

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
