// The application object: its handlers, its default client and the start
// address.
#include "tests/cefsimple/simple_app.h"

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/page_script.h"
#include "libcef_stand_in/testing/views_windows.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;
using testing_util::WaitOnUi;

// A data URL needs no network, and its title gives the tests a caption to wait for.
const char kPageUrl[] = "data:text/html,<title>page</title>x";

// The zeroed buffer makes the result empty when the window has no text or the call fails; longer
// captions are cut at 255 characters.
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
    // The cast matters: SimpleApp has two CEF bases, so the handler's address can differ from the
    // object's own.
    EXPECT_EQ(first.get(), static_cast<CefBrowserProcessHandler*>(app.get()));
    EXPECT_EQ(second.get(), first.get());
    // Both handler pointers hold a counted reference here. They are released at the end of the
    // block, and the count must then be back to one, which shows that each call added exactly one
    // reference.
    EXPECT_FALSE(app->HasOneRef());
  }
  EXPECT_TRUE(app->HasOneRef());
  EXPECT_FALSE(app->GetRenderProcessHandler());
  EXPECT_FALSE(app->GetResourceBundleHandler());
}

TEST_F(SimpleAppTest, DefaultClientIsTheRegisteredHandlerOrNothing) {
  CefRefPtr<SimpleApp> app = new SimpleApp(nullptr);
  RunOnUi([&] {
    // Holds only while no handler is registered, so one left over from an earlier test would fail
    // here.
    EXPECT_FALSE(app->GetDefaultClient());
    CefRefPtr<SimpleHandler> handler = new SimpleHandler(false, nullptr);
    CefRefPtr<CefClient> client = app->GetDefaultClient();
    EXPECT_EQ(client.get(), static_cast<CefClient*>(handler.get()));
    EXPECT_FALSE(handler->HasOneRef());
    // Both references have to go before the default client turns null again. This shows that the
    // registration behind Instance() doesn't itself keep the handler alive.
    client = nullptr;
    handler = nullptr;
    EXPECT_FALSE(app->GetDefaultClient());
  });
}

TEST_F(SimpleAppTest, FirstWindowIsAMaximizedKestoWindowUntilItsPageTitlesIt) {
  CefRefPtr<SimpleApp> app = new SimpleApp(GetModuleHandleW(nullptr));
  // A manual-reset event: it stays signalled even when the UI thread sets it before this thread
  // starts to wait.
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
                  // With another number of browsers the window stays null, and the assertion after
                  // the wait reports it. The event is set either way, so that such a failure
                  // doesn't also cost the full timeout.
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
  // The zoomed state comes from WS_MAXIMIZE, which OnContextInitialized sets only for the native
  // window, so this test depends on running without the use-views switch.
  EXPECT_TRUE(IsZoomed(window));
  // The start page fails here; the caption then follows the error page.
  EXPECT_TRUE(WaitOnUi([&] { return Caption(window) != L"Kesto"; }, 20000))
      << "a title change of the start page";
  // The test holds no reference to the handler; the open browser keeps it alive, which is why
  // Instance() can be used here.
  SimpleHandler::Instance()->CloseBrowserWindows(true);
  MSG msg;
  EXPECT_TRUE(testing_util::WaitForQuit(&msg))
      << "the quit after the first browser's close";
}

// Records the answers of the system's CanClose, with whether the window
// was still there to ask.
class ObservedWindowDelegate : public SimpleWindowDelegate {
 public:
  using SimpleWindowDelegate::SimpleWindowDelegate;

  // Passes the base class's answer on unchanged, so that observing a window doesn't alter how it
  // closes.
  bool CanClose(CefRefPtr<CefWindow> window) override {
    const bool answer = SimpleWindowDelegate::CanClose(window);
    answers.push_back(answer);
    return answer;
  }

  // Other threads read this through RunOnUi, as SimpleViewsTest::Answers does.
  std::vector<bool> answers;  // UI thread
};

// A visible top-level views window of 800 x 600 in the normal show state.
void ExpectViewsWindowOf800x600(HWND window) {
  cef_stand_in::ExpectNormalViewsWindow(window, kViewsWindowWidth,
                                        kViewsWindowHeight);
}

// The system's delegates with the system's handler, in the stand-in's
// views framework; the test thread is the main thread.
class SimpleViewsTest : public testing_util::CefTest {
 protected:
  void SetUp() override {
    CefTest::SetUp();
    // This program carries the client's icons.
    RunOnUi([&] {
      // Created with views on and with this module as the source of the icons that the first test
      // below reads back from the window.
      handler_ = new SimpleHandler(true, GetModuleHandleW(nullptr));
    });
  }
  void TearDown() override {
    // The fixture's reference goes before the base class tears its part down, the reverse of the
    // order in SetUp.
    handler_ = nullptr;
    CefTest::TearDown();
  }

  // A browser view served by the handler, or by nobody when `client` is
  // false, in a window of `delegate`. Returns the window's handle.
  HWND OpenWindow(CefRefPtr<SimpleWindowDelegate>* delegate,
                  CefRefPtr<CefBrowserView>* view, bool client = true) {
    HWND hwnd = nullptr;
    RunOnUi([&] {
      *view = CefBrowserView::CreateBrowserView(
          client ? handler_.get() : nullptr, kPageUrl, CefBrowserSettings(),
          nullptr, nullptr, new SimpleBrowserViewDelegate());
      *delegate = new ObservedWindowDelegate(*view);
      // The window creation may fail, in which case the caller gets a null handle. RunOnUi returns
      // after the task has run, so the handle and both out parameters are set by then.
      CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(*delegate);
      hwnd = window ? window->GetWindowHandle() : nullptr;
    });
    return hwnd;
  }

  // Copies the answers on the UI thread, where CanClose appends them. The downcast holds only for
  // delegates made by OpenWindow, which creates an ObservedWindowDelegate behind the base type.
  static std::vector<bool> Answers(CefRefPtr<SimpleWindowDelegate> delegate) {
    std::vector<bool> answers;
    RunOnUi([&] {
      answers = static_cast<ObservedWindowDelegate*>(delegate.get())->answers;
    });
    return answers;
  }

  CefRefPtr<SimpleHandler> handler_;
};

TEST_F(SimpleViewsTest, AWindowWhoseBrowserIsAliveClosesOnceTheBrowserHas) {
  CefRefPtr<SimpleWindowDelegate> delegate;
  CefRefPtr<CefBrowserView> view;
  HWND window = OpenWindow(&delegate, &view);
  ExpectViewsWindowOf800x600(window);
  EXPECT_TRUE(WaitOnUi([&] { return Caption(window) == L"page"; }))
      << "the page's title as the window's caption";
  // LoadIconW returns the same shared handle each time it loads a given icon from a module, so
  // comparing handles is enough to tell which icon the window has.
  HMODULE module = GetModuleHandleW(nullptr);
  EXPECT_EQ(
      reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)),
      LoadIconW(module, MAKEINTRESOURCEW(kAppIconId)));
  EXPECT_EQ(
      reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0)),
      LoadIconW(module, MAKEINTRESOURCEW(kSmallIconId)));
  // Two null handles would also compare equal above, so the icons must be shown to exist.
  EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(kAppIconId)), nullptr);
  EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(kSmallIconId)), nullptr);
  // Kept beyond the close, so that IsValid can be asked of the closed browser.
  CefRefPtr<CefBrowser> browser;
  RunOnUi([&] {
    browser = view->GetBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->GetHost()->GetWindowHandle(), window);
    EXPECT_EQ(CefBrowserView::GetForBrowser(browser).get(), view.get());
  });

  // Posted rather than sent, so this thread goes straight on to wait for the quit while the UI
  // thread works through the close: refused once, then granted when the browser has gone.
  PostMessageW(window, WM_CLOSE, 0, 0);
  MSG quit;
  ASSERT_TRUE(testing_util::WaitForQuit(&quit))
      << "the handler's quit after the last browser closed";
  EXPECT_EQ(quit.wParam, 0u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(browser->IsValid());
  // Refused while the browser was alive; let through once it had closed.
  EXPECT_EQ(Answers(delegate), (std::vector<bool>{false, true}));
  // The destroyed window's delegate holds no view and lets a window close.
  RunOnUi([&] { EXPECT_TRUE(delegate->CanClose(nullptr)); });
  // Only the test's own reference may remain. It is polled because the others need not be gone at
  // the moment the quit arrives.
  EXPECT_TRUE(WaitOnUi([&] { return view->HasOneRef(); }))
      << "the release of the view by the delegate and the browser";
}

TEST_F(SimpleViewsTest, AWindowWithoutABrowserClosesAtOnce) {
  CefRefPtr<SimpleWindowDelegate> delegate;
  CefRefPtr<CefBrowserView> view;
  // Without a client the view gets no browser, so CanClose takes its last branch and agrees at the
  // first request: one answer, where a window with a live browser gives two.
  HWND window = OpenWindow(&delegate, &view, false);
  ExpectViewsWindowOf800x600(window);
  RunOnUi([&] { EXPECT_FALSE(view->GetBrowser()); });
  PostMessageW(window, WM_CLOSE, 0, 0);
  // No browser closes here, so there is no quit to wait for; the end of the window itself is
  // polled.
  EXPECT_TRUE(WaitOnUi([&] { return !IsWindow(window); }))
      << "the window's end";
  EXPECT_EQ(Answers(delegate), std::vector<bool>{true});
  EXPECT_TRUE(view->HasOneRef()) << "the delegate let go of its view";
}

TEST_F(SimpleViewsTest, APopupAndAPopupOfAPopupGetWindowsOfTheirOwn) {
  CefRefPtr<SimpleWindowDelegate> delegate;
  CefRefPtr<CefBrowserView> view;
  ASSERT_NE(OpenWindow(&delegate, &view), nullptr);
  std::vector<HWND> windows;
  // Each round opens a popup from the newest browser. At level 1 the list grows from one to two
  // and browsers[1] must name browsers[0] as its opener; at level 2 it grows to three and
  // browsers[2] must name browsers[1]. This relies on the handler listing browsers in order of
  // creation.
  for (size_t level = 1; level <= 2; ++level) {
    SCOPED_TRACE(level);
    std::vector<CefRefPtr<CefBrowser>> browsers;
    RunOnUi([&] {
      CefRefPtr<CefBrowser> opener =
          SimpleHandlerTestPeer::Browsers(handler_.get()).back();
      // The list is read again in the same UI task, so the popup has to be registered by the time
      // the script call returns.
      EXPECT_TRUE(cef_stand_in::RunPageScript(opener,
                                              L"open 0 about:blank"));
      browsers = SimpleHandlerTestPeer::Browsers(handler_.get());
    });
    ASSERT_EQ(browsers.size(), level + 1);
    CefRefPtr<CefBrowser> popup = browsers.back();
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_EQ(popup->GetHost()->GetOpenerWindowHandle(),
              browsers[level - 1]->GetHost()->GetWindowHandle());
    HWND window = popup->GetHost()->GetWindowHandle();
    ExpectViewsWindowOf800x600(window);
    for (HWND other : windows)
      EXPECT_NE(window, other);
    windows.push_back(window);
  }
}

// The name serves both the test's suffix and its failure messages; the flag is what the delegate
// receives.
struct DevToolsCase {
  const char* name;
  bool is_devtools;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const DevToolsCase& c, std::ostream* os) {
  *os << c.name;
}

class SimpleViewsPopupTest : public SimpleViewsTest,
                             public testing::WithParamInterface<DevToolsCase> {
};

// Calls the delegate directly with two views that have no window yet, so a window on the popup's
// view can only come from that call. Both values of the flag must give the same result.
TEST_P(SimpleViewsPopupTest, EveryPopupViewIsGivenAWindow) {
  HWND window = nullptr;
  RunOnUi([&] {
    CefRefPtr<CefBrowserView> opener = CefBrowserView::CreateBrowserView(
        handler_.get(), kPageUrl, CefBrowserSettings(), nullptr, nullptr,
        nullptr);
    CefRefPtr<CefBrowserView> popup = CefBrowserView::CreateBrowserView(
        handler_.get(), kPageUrl, CefBrowserSettings(), nullptr, nullptr,
        nullptr);
    CefRefPtr<SimpleBrowserViewDelegate> delegate =
        new SimpleBrowserViewDelegate();
    EXPECT_TRUE(delegate->OnPopupBrowserViewCreated(opener, popup,
                                                    GetParam().is_devtools));
    ASSERT_TRUE(popup->GetWindow());
    ASSERT_TRUE(popup->GetBrowser());
    window = popup->GetWindow()->GetWindowHandle();
    EXPECT_EQ(popup->GetBrowser()->GetHost()->GetWindowHandle(), window);
    // A delegate that mixed up its two view arguments would give the opener a window and fail
    // here.
    EXPECT_FALSE(opener->GetWindow()) << "the opener's view is not read";
  });
  ExpectViewsWindowOf800x600(window);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimpleViewsPopupTest,
    testing::Values(DevToolsCase{"Page", false}, DevToolsCase{"DevTools", true}),
    [](const testing::TestParamInfo<DevToolsCase>& info) {
      // Becomes the end of the test's name, as in
      // Kinds/SimpleViewsPopupTest.EveryPopupViewIsGivenAWindow/DevTools, so names must be unique
      // and contain no spaces.
      return std::string(info.param.name);
    });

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
