// The views framework: the delegates' calls in order, the windows' size and
// show state, closing through the browser, popups of views browsers and the
// end of windows left open at shutdown.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"
#include "libcef_stand_in/browser_impl.h"
#include "libcef_stand_in/popup.h"
#include "libcef_stand_in/testing/recording_client.h"
#include "libcef_stand_in/testing/views_windows.h"

namespace cef_stand_in {
namespace {

const char kPageUrl[] = "data:text/html,<title>page</title>x";
const char kPopupUrl[] = "data:text/html,<title>popup</title>y";

// Records into the client's list, so that the order of the delegates' and
// the client's calls shows. Shows its view the way applications do.
class RecordingWindowDelegate : public CefWindowDelegate {
 public:
  RecordingWindowDelegate(CefRefPtr<RecordingClient> log,
                          CefRefPtr<CefBrowserView> view,
                          CefSize size = CefSize(800, 600),
                          cef_show_state_t show_state = CEF_SHOW_STATE_NORMAL)
      : log_(log), view_(view), size_(size), show_state_(show_state) {}

  CefSize GetPreferredSize(CefRefPtr<CefView> view) override {
    log_->Add("preferred size");
    return size_;
  }
  cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) override {
    log_->Add("initial show state");
    return show_state_;
  }
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    log_->Add("window created");
    // A null view makes a plain window without a browser, which some tests use to look at the
    // window alone.
    if (view_)
      window->AddChildView(view_);
    window->Show();
    if (view_)
      view_->RequestFocus();
  }
  void OnWindowDestroyed(CefRefPtr<CefWindow> window) override {
    log_->Add("window destroyed");
    // Lets go of the view, so that the delegate does not keep it alive after its window.
    view_ = nullptr;
  }
  bool CanClose(CefRefPtr<CefWindow> window) override {
    CefRefPtr<CefBrowser> browser = view_ ? view_->GetBrowser() : nullptr;
    // `refuse` is tested first, so a refused request does not reach TryCloseBrowser and does not
    // start the browser's close.
    const bool answer =
        !refuse && (!browser || browser->GetHost()->TryCloseBrowser());
    log_->Add(std::string("can close ") + (answer ? "yes" : "no"));
    return answer;
  }

  // Atomic because the test's thread sets it while the UI thread may be reading it.
  std::atomic<bool> refuse{false};

 private:
  CefRefPtr<RecordingClient> log_;
  CefRefPtr<CefBrowserView> view_;
  const CefSize size_;
  const cef_show_state_t show_state_;

  IMPLEMENT_REFCOUNTING(RecordingWindowDelegate);
};

// Puts its name before each event, so that a test can tell the opener's delegate from the popup's
// in the one shared list.
class RecordingViewDelegate : public CefBrowserViewDelegate {
 public:
  RecordingViewDelegate(CefRefPtr<RecordingClient> log, const std::string& name)
      : log_(log), name_(name) {}

  void OnBrowserCreated(CefRefPtr<CefBrowserView> browser_view,
                        CefRefPtr<CefBrowser> browser) override {
    // A bool turns into "1" or "0" here: the text ends in 1 when the view already returns the very
    // browser that is being announced.
    log_->Add(name_ + " browser created, view has it " +
              std::to_string(browser_view->GetBrowser() &&
                             browser_view->GetBrowser()->IsSame(browser)));
  }
  void OnBrowserDestroyed(CefRefPtr<CefBrowserView> browser_view,
                          CefRefPtr<CefBrowser> browser) override {
    log_->Add(name_ + " browser destroyed");
  }
  CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(
      CefRefPtr<CefBrowserView> browser_view,
      const CefBrowserSettings& settings, CefRefPtr<CefClient> client,
      bool is_devtools) override {
    log_->Add(name_ + " popup delegate asked, devtools " +
              std::to_string(is_devtools) + ", opener's client " +
              std::to_string(client.get() == log_.get()) + ", font " +
              std::to_string(settings.default_font_size));
    // Without a delegate set for popups this one serves them too, and so also the popups that
    // those popups open.
    return popup_delegate ? popup_delegate
                          : CefRefPtr<CefBrowserViewDelegate>(this);
  }
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browser_view,
                                 CefRefPtr<CefBrowserView> popup_browser_view,
                                 bool is_devtools) override {
    // The popup's view is not in a window yet, so it must not have a browser; the text ends in 1
    // when that holds.
    log_->Add(name_ + " popup view created, no browser yet " +
              std::to_string(!popup_browser_view->GetBrowser()));
    // Creating the window adds the view, which makes the popup's browser before this method
    // returns. The caller depends on that when it reports whether the popup exists.
    if (give_popup_a_window) {
      CefWindow::CreateTopLevelWindow(
          new RecordingWindowDelegate(log_, popup_browser_view));
    }
    // False tells the framework to make a window of its own.
    return give_popup_a_window;
  }
  ChromeToolbarType GetChromeToolbarType() override {
    log_->Add(name_ + " toolbar asked");
    return CEF_CTT_NONE;
  }

  // This field and the next are set by a test before it opens the popup, while no UI task is using
  // them.
  CefRefPtr<CefBrowserViewDelegate> popup_delegate;
  bool give_popup_a_window = true;

 private:
  CefRefPtr<RecordingClient> log_;
  const std::string name_;

  IMPLEMENT_REFCOUNTING(RecordingViewDelegate);
};

// The events whose text starts with one of `prefixes`, in order.
std::vector<std::string> Only(const std::vector<std::string>& events,
                              const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  for (const std::string& event : events) {
    for (const std::string& prefix : prefixes) {
      // Matches at the start of the text only: "window" keeps "window created" but not "before
      // close, window gone".
      if (event.compare(0, prefix.size(), prefix) == 0) {
        kept.push_back(event);
        // An event that several prefixes match is kept once.
        break;
      }
    }
  }
  return kept;
}

// Counts events whose whole text is equal to `event`, unlike Only, which goes by prefix.
int Count(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// Polls on the calling thread, unlike WaitOnUi. It adds up its sleeps instead of reading a clock:
// the default 10000 ms means up to 500 sleeps and 501 checks, and can last longer in real time.
bool WaitUntil(std::function<bool()> condition, DWORD timeout_ms = 10000) {
  for (DWORD waited = 0; !condition(); waited += 20) {
    if (waited >= timeout_ms)
      return false;
    Sleep(20);
  }
  return true;
}

// The fixture's client doubles as the event log of the delegates, which puts their calls and the
// client's into one order.
class ViewsTest : public StandInTest {
 protected:
  // A browser view on `url` served by `client_`, in a top-level window,
  // once the page has loaded; null when it has not.
  HWND OpenViewsWindow(CefRefPtr<RecordingViewDelegate> view_delegate,
                       CefRefPtr<RecordingWindowDelegate>* window_delegate,
                       const char* url = kPageUrl,
                       const CefBrowserSettings& settings =
                           CefBrowserSettings()) {
    HWND hwnd = nullptr;
    // Capturing locals by reference works because RunOnUi does not return before the closure has
    // run.
    RunOnUi([&] {
      CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
          client_, url, settings, nullptr, nullptr, view_delegate);
      *window_delegate = new RecordingWindowDelegate(client_, view);
      CefRefPtr<CefWindow> window =
          CefWindow::CreateTopLevelWindow(*window_delegate);
      hwnd = window ? window->GetWindowHandle() : nullptr;
    });
    // Waiting for the title keeps page loading from overlapping with what the test does next.
    // ADD_FAILURE is used because the fatal ASSERT macros cannot appear in a function that returns
    // a value.
    if (hwnd && !client_->WaitFor("title page")) {
      ADD_FAILURE() << "the page's title did not come within 10 s";
      return nullptr;
    }
    return hwnd;
  }

  // Googletest builds a new fixture for each test, so every test starts with an empty event list.
  CefRefPtr<RecordingClient> client_ = new RecordingClient();
};

// Follows one view from creation to the end of its browser and compares the whole sequence. The
// prefix "view" would also keep "view toolbar asked", so the expected list shows as well that the
// toolbar was not asked for.
TEST_F(ViewsTest, DelegatesAndClientAreCalledInCefsOrder) {
  CefRefPtr<RecordingWindowDelegate> window_delegate;
  HWND window = OpenViewsWindow(new RecordingViewDelegate(client_, "view"),
                                &window_delegate);
  ASSERT_NE(window, nullptr);
  // Posted, so that the request arrives through the UI thread's message loop as a user's click
  // would; the test then waits for the last event.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(client_->WaitFor("before close, window gone"))
      << "the browser's OnBeforeClose";
  EXPECT_FALSE(IsWindow(window));
  // The first close request starts the browser's close; the browser then
  // closes the window, whose second request it lets through.
  EXPECT_EQ(Only(client_->events(), {"preferred", "initial", "window",
                                     "view", "created", "do close", "can close",
                                     "before close"}),
            (std::vector<std::string>{
                "preferred size", "initial show state", "window created",
                "view browser created, view has it 1", "created on ui=1",
                "can close no", "do close", "can close yes",
                "window destroyed", "view browser destroyed",
                "before close, window gone"}));
}

TEST_F(ViewsTest, TheBrowserLivesInTheWindowThatItsHostReports) {
  CefRefPtr<CefBrowserView> view;
  CefRefPtr<CefWindow> window;
  CefRefPtr<CefBrowserView> found_before;
  RunOnUi([&] {
    view = CefBrowserView::CreateBrowserView(client_, kPageUrl,
                                             CefBrowserSettings(), nullptr,
                                             nullptr, nullptr);
    // Creating the view makes neither a browser nor a window; both appear when the window's
    // delegate adds the view.
    EXPECT_FALSE(view->GetBrowser());
    EXPECT_FALSE(view->GetWindow());
    window = CefWindow::CreateTopLevelWindow(
        new RecordingWindowDelegate(client_, view));
  });
  ASSERT_TRUE(window);
  // No wait is needed: the browser is made while the window is created, inside the closure above.
  CefRefPtr<CefBrowser> browser = client_->browser();
  ASSERT_TRUE(browser);
  HWND top = nullptr;
  RunOnUi([&] {
    top = window->GetWindowHandle();
    // Pointers are compared, so the lookup must return the same view object and not another one
    // for the same browser.
    EXPECT_EQ(CefBrowserView::GetForBrowser(browser).get(), view.get());
    EXPECT_TRUE(view->GetBrowser()->IsSame(browser));
    EXPECT_EQ(view->GetWindow().get(), window.get());
    EXPECT_EQ(window->GetWindow().get(), window.get());
    EXPECT_FALSE(CefBrowserView::GetForBrowser(nullptr));
  });
  // The host reports the top-level views window, not the child window in which the browser lives.
  // The child is searched for by its class below.
  EXPECT_EQ(browser->GetHost()->GetWindowHandle(), top);
  HWND own = FindWindowExW(top, nullptr, L"CefBrowserWindow", nullptr);
  ASSERT_NE(own, nullptr) << "the browser's window inside the views window";
  EXPECT_EQ(GetAncestor(own, GA_ROOT), top);
  // The view's focus is the browser window's. Tests running beside this
  // one take the activation, and the focus with it, at any moment: the
  // request is made again until the focus has been seen there.
  HWND focus = nullptr;
  // GetFocus reports the focus of the calling thread's windows, so it has to be asked on the UI
  // thread.
  EXPECT_TRUE(WaitOnUi([&] {
    // The focus is read before it is requested, so success means that a later round saw it there.
    // `focus` keeps the last window seen for the failure message.
    if ((focus = GetFocus()) == own)
      return true;
    view->RequestFocus();
    return false;
  })) << "the keyboard focus on the browser's window, not on " << focus;
  RECT area, content;
  GetClientRect(top, &area);
  GetClientRect(own, &content);
  EXPECT_EQ(content.right, area.right);
  EXPECT_EQ(content.bottom, area.bottom);
  // MoveWindow returns after the window's thread has handled the new size, so both rectangles can
  // be read right away.
  MoveWindow(top, 10, 10, 500, 400, TRUE);
  GetClientRect(top, &area);
  GetClientRect(own, &content);
  EXPECT_EQ(content.right, area.right) << "the view fills the window";
  EXPECT_EQ(content.bottom, area.bottom);

  // A browser in a native window has no view.
  CefRefPtr<RecordingClient> native_client = Open(kPageUrl);
  // The page must have loaded in a second, native window, so that the lookup below fails for lack
  // of a view and not for lack of a browser.
  ASSERT_TRUE(native_client->WaitFor("title page")) << "the native page";
  RunOnUi([&] {
    EXPECT_FALSE(CefBrowserView::GetForBrowser(native_client->browser()));
    window->SetTitle("views caption");
  });
  wchar_t caption[64] = {};
  GetWindowTextW(top, caption, 64);
  EXPECT_STREQ(caption, L"views caption");
}

// One show state and what IsZoomed and IsIconic must report for it.
struct ShowCase {
  const char* name;
  cef_show_state_t state;
  bool zoomed;
  bool iconic;
};

// Googletest finds this by argument type and prints the case's name in failures instead of the
// structure's bytes.
void PrintTo(const ShowCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewsShowTest : public ViewsTest,
                      public testing::WithParamInterface<ShowCase> {};

TEST_P(ViewsShowTest, TheClientAreaIsThePreferredSizeAt96Dpi) {
  const ShowCase& c = GetParam();
  HWND hwnd = nullptr;
  RunOnUi([&] {
    // No view is passed, so no browser takes part and the window's own size is what gets measured.
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(
        new RecordingWindowDelegate(client_, nullptr, CefSize(800, 600),
                                    c.state));
    hwnd = window->GetWindowHandle();
  });
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(IsZoomed(hwnd) != 0, c.zoomed);
  EXPECT_EQ(IsIconic(hwnd) != 0, c.iconic);
  EXPECT_EQ(GetParent(hwnd), nullptr);
  // The restored bounds hold the preferred client area in every state.
  WINDOWPLACEMENT placement = {sizeof(placement)};
  ASSERT_TRUE(GetWindowPlacement(hwnd, &placement));
  RECT frame = {0, 0, 0, 0};
  // Growing an empty rectangle leaves just the frame. If that gives left -8 and right 8, the frame
  // is 16 wide, and a restored width of 816 means a client width of 800.
  AdjustWindowRectEx(&frame, GetWindowLongW(hwnd, GWL_STYLE), FALSE,
                     GetWindowLongW(hwnd, GWL_EXSTYLE));
  // Scaled to the screen's DPI, so the test holds on displays that are not at 96.
  const SIZE expected = ClientSizeOfUnits(800, 600);
  const RECT& normal = placement.rcNormalPosition;
  EXPECT_EQ(normal.right - normal.left - (frame.right - frame.left),
            expected.cx);
  EXPECT_EQ(normal.bottom - normal.top - (frame.bottom - frame.top),
            expected.cy);
  // A maximized window's client area follows the screen and a minimized one has none to compare,
  // so the client rectangle is checked for the normal state alone.
  if (!c.zoomed && !c.iconic) {
    RECT area;
    GetClientRect(hwnd, &area);
    EXPECT_EQ(area.right, expected.cx);
    EXPECT_EQ(area.bottom, expected.cy);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, ViewsShowTest,
    testing::Values(ShowCase{"Normal", CEF_SHOW_STATE_NORMAL, false, false},
                    ShowCase{"Maximized", CEF_SHOW_STATE_MAXIMIZED, true, false},
                    ShowCase{"Minimized", CEF_SHOW_STATE_MINIMIZED, false, true}),
    [](const testing::TestParamInfo<ShowCase>& info) {
      // The name becomes the last part of the test's name, so it must be unique in the suite and
      // may hold letters and digits only.
      return std::string(info.param.name);
    });

// Sends the same close request twice to one window, refused the first time and allowed the second.
// With no browser to wait for, the second request ends the window directly.
TEST_F(ViewsTest, AWindowClosesOnlyWhenItsDelegateLetsIt) {
  HWND hwnd = nullptr;
  CefRefPtr<RecordingWindowDelegate> delegate =
      new RecordingWindowDelegate(client_, nullptr);
  // Set before the window exists, so that no close request can find the delegate willing.
  delegate->refuse = true;
  RunOnUi([&] {
    hwnd = CefWindow::CreateTopLevelWindow(delegate)->GetWindowHandle();
  });
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(client_->WaitFor("can close no")) << "the refused request";
  RunOnUi([] {});  // anything that the refusal caused has run
  EXPECT_TRUE(IsWindowVisible(hwnd));

  // Without a view the window closes at the first request it may.
  delegate->refuse = false;
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hwnd); }))
      << "the window's end";
  // Exactly one of each: the refused request must not have left a second close behind.
  EXPECT_EQ(Count(client_->events(), "window destroyed"), 1);
  EXPECT_EQ(Count(client_->events(), "can close yes"), 1);
  // The framework has let go of the delegate.
  EXPECT_TRUE(WaitUntil([&] { return delegate->HasOneRef(); }))
      << "the delegate's release";
}

// The close starts at the browser here, so the window is asked once, when the browser is already
// closing, and there is no "can close no" as there is when the window is closed first.
TEST_F(ViewsTest, ClosingTheBrowserClosesItsWindow) {
  CefRefPtr<RecordingWindowDelegate> window_delegate;
  HWND window = OpenViewsWindow(new RecordingViewDelegate(client_, "view"),
                                &window_delegate);
  ASSERT_NE(window, nullptr);
  client_->browser()->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(client_->WaitFor("before close, window gone"))
      << "the browser's OnBeforeClose";
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(Only(client_->events(), {"do close", "can close", "window"}),
            (std::vector<std::string>{"window created", "do close",
                                      "can close yes", "window destroyed"}));
}

// Whether the opener's delegate makes the popup's window or leaves it to the framework.
struct PopupCase {
  const char* name;
  bool delegate_gives_window;
};

void PrintTo(const PopupCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewsPopupTest : public ViewsTest,
                       public testing::WithParamInterface<PopupCase> {
 protected:
  // window.open(url) in the main frame of `opener`.
  void OpenPopupFrom(CefRefPtr<CefBrowser> opener, const std::string& url) {
    RunOnUi([&] {
      // OpenPopup takes the implementation types, so the public pointers are cast down; the
      // browsers in these tests come from this implementation.
      CefRefPtr<BrowserImpl> impl = static_cast<BrowserImpl*>(opener.get());
      OpenPopup(impl, static_cast<FrameImpl*>(opener->GetMainFrame().get()),
                CefString(url).ToWString());
    });
  }
};

// Opens a popup from a view's browser and checks its window, view and delegate calls. Both cases
// expect the same view events, because the opener's delegate is asked either way and its answer
// changes only who makes the window.
TEST_P(ViewsPopupTest, APopupGetsAViewOfItsOwnInAWindowOfItsOwn) {
  const PopupCase& c = GetParam();
  CefRefPtr<RecordingViewDelegate> opener_delegate =
      new RecordingViewDelegate(client_, "opener");
  CefRefPtr<RecordingViewDelegate> popup_delegate =
      new RecordingViewDelegate(client_, "popup");
  // A separate delegate under another name shows which of the two is told about the popup's
  // browser.
  opener_delegate->popup_delegate = popup_delegate;
  opener_delegate->give_popup_a_window = c.delegate_gives_window;
  CefBrowserSettings settings;
  // A value to trace: it has to come back as "font 17" in the event below, which shows that the
  // opener's settings reach the popup.
  settings.default_font_size = 17;
  CefRefPtr<RecordingWindowDelegate> window_delegate;
  HWND opener_window =
      OpenViewsWindow(opener_delegate, &window_delegate, kPageUrl, settings);
  ASSERT_NE(opener_window, nullptr);
  CefRefPtr<CefBrowser> opener = client_->browser();

  OpenPopupFrom(opener, kPopupUrl);
  ASSERT_TRUE(client_->WaitFor("title popup")) << "the popup's title";
  ASSERT_EQ(client_->browsers().size(), 2u);
  // Browsers are listed in the order of creation: the opener at 0, the popup at 1.
  CefRefPtr<CefBrowser> popup = client_->browsers()[1];
  EXPECT_TRUE(popup->IsPopup());
  // The popup reports the opener's top-level views window, the same handle that the opener's host
  // gives.
  EXPECT_EQ(popup->GetHost()->GetOpenerWindowHandle(), opener_window);
  HWND popup_window = popup->GetHost()->GetWindowHandle();
  ASSERT_NE(popup_window, nullptr);
  EXPECT_NE(popup_window, opener_window);
  EXPECT_EQ(GetParent(popup_window), nullptr);
  EXPECT_TRUE(IsWindowVisible(popup_window));
  wchar_t class_name[64] = {};
  GetClassNameW(popup_window, class_name, 64);
  EXPECT_STREQ(class_name, L"CefViewsWindow");
  RunOnUi([&] {
    CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(popup);
    // Inside the lambda a failed ASSERT leaves the lambda alone. It guards the next line, and the
    // test goes on after RunOnUi.
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetWindow()->GetWindowHandle(), popup_window);
  });
  // The popup's view is served by the delegate that the opener's gave.
  EXPECT_EQ(Only(client_->events(), {"opener", "popup"}),
            (std::vector<std::string>{
                "opener browser created, view has it 1",
                "opener popup delegate asked, devtools 0, opener's client 1, "
                "font 17",
                "opener popup view created, no browser yet 1",
                "popup browser created, view has it 1"}));
  // The recording delegate sizes its windows; the framework's own window
  // is placed by Windows.
  if (c.delegate_gives_window)
    ExpectNormalViewsWindow(popup_window, 800, 600);

  // Either window closes through its browser.
  PostMessageW(popup_window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(client_->WaitFor("popup browser destroyed"))
      << "the popup's close";
  // The browser's end and the window's end are separate moments, so the window is polled for after
  // the event.
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(popup_window); }))
      << "the popup's window";
  // Closing the popup must leave the browser that opened it alone.
  EXPECT_TRUE(opener->IsValid());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ViewsPopupTest,
    testing::Values(PopupCase{"FromTheDelegate", true},
                    PopupCase{"FromTheFramework", false}),
    [](const testing::TestParamInfo<PopupCase>& info) {
      return std::string(info.param.name);
    });

// Uses one delegate without a separate popup delegate, so it hands itself to each popup. The
// second popup is opened from the first, and reaches the delegate through the first popup's view.
TEST_F(ViewsPopupTest, APopupOfAPopupGoesThroughThePopupsDelegate) {
  CefRefPtr<RecordingViewDelegate> delegate =
      new RecordingViewDelegate(client_, "views");
  CefRefPtr<RecordingWindowDelegate> window_delegate;
  ASSERT_NE(OpenViewsWindow(delegate, &window_delegate), nullptr);
  OpenPopupFrom(client_->browser(), kPopupUrl);
  // Checked without waiting: OpenPopupFrom returns after the UI thread has made the popup's
  // browser.
  ASSERT_EQ(client_->browsers().size(), 2u);
  OpenPopupFrom(client_->browsers()[1], kPageUrl);
  ASSERT_EQ(client_->browsers().size(), 3u);
  std::vector<HWND> windows;
  for (auto& browser : client_->browsers())
    windows.push_back(browser->GetHost()->GetWindowHandle());
  EXPECT_NE(windows[0], windows[1]);
  EXPECT_NE(windows[1], windows[2]);
  EXPECT_NE(windows[0], windows[2]);
  // One event for each of the two popups; a second popup that bypassed the delegate would leave
  // the count at 1.
  EXPECT_EQ(Count(client_->events(),
                  "views popup view created, no browser yet 1"),
            2);
  // The opener is the first popup's window, not the window at the start of the chain.
  EXPECT_EQ(client_->browsers()[2]->GetHost()->GetOpenerWindowHandle(),
            windows[1]);
}

// Leaves two windows open at shutdown, one with a browser and one whose delegate refuses to close.
// Shutdown has to end both without asking.
TEST_F(ViewsTest, ShutdownEndsTheWindowsLeftOpen) {
  CefRefPtr<RecordingWindowDelegate> with_view;
  HWND first = OpenViewsWindow(new RecordingViewDelegate(client_, "view"),
                               &with_view);
  CefRefPtr<RecordingWindowDelegate> refusing =
      new RecordingWindowDelegate(client_, nullptr);
  refusing->refuse = true;
  HWND second = nullptr;
  RunOnUi([&] {
    second = CefWindow::CreateTopLevelWindow(refusing)->GetWindowHandle();
  });
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  CefShutdown();
  // No polling here: the windows must be gone by the time CefShutdown returns.
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(IsWindow(second));
  const std::vector<std::string> events = client_->events();
  // Two windows but one browser, so the window event is expected twice and the browser's events
  // once.
  EXPECT_EQ(Count(events, "window destroyed"), 2);
  EXPECT_EQ(Count(events, "view browser destroyed"), 1);
  EXPECT_EQ(Count(events, "before close, window gone"), 1);
  // The prefix covers both answers, so an empty list means that CanClose was not called for either
  // window.
  EXPECT_EQ(Only(events, {"can close"}), std::vector<std::string>{})
      << "shutdown asks nobody";
  // The test's own reference must be the last one, so nothing in the framework still holds a
  // delegate after shutdown.
  EXPECT_TRUE(with_view->HasOneRef());
  EXPECT_TRUE(refusing->HasOneRef());
}

// Creates one view under the fixture's settings and one after starting again with the Chrome
// runtime. Neither view is put into a window, so the question comes from creating the view alone.
TEST_F(ViewsTest, TheToolbarIsAskedForWithTheChromeRuntimeOnly) {
  CefRefPtr<RecordingViewDelegate> delegate =
      new RecordingViewDelegate(client_, "alloy");
  RunOnUi([&] {
    EXPECT_TRUE(CefBrowserView::CreateBrowserView(
        client_, kPageUrl, CefBrowserSettings(), nullptr, nullptr, delegate));
  });
  // The settings apply to the whole process from CefInitialize on, so the running instance is shut
  // down before the other runtime is chosen.
  CefShutdown();
  CefSettings settings;
  // Gives the new instance a UI thread of its own, which RunOnUi needs; the test's thread runs no
  // message loop.
  settings.multi_threaded_message_loop = true;
  settings.chrome_runtime = true;
  ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings,
                            new EmptyApp(), nullptr));
  CefRefPtr<RecordingViewDelegate> chrome_delegate =
      new RecordingViewDelegate(client_, "chrome");
  RunOnUi([&] {
    EXPECT_TRUE(CefBrowserView::CreateBrowserView(
        client_, kPageUrl, CefBrowserSettings(), nullptr, nullptr,
        chrome_delegate));
  });
  // "alloy" is among the prefixes so that an unwanted question to the first delegate would show up
  // and fail the comparison.
  EXPECT_EQ(Only(client_->events(), {"alloy", "chrome"}),
            std::vector<std::string>{"chrome toolbar asked"});
}

// Makes the same calls on the test's thread and on the UI thread; off the UI thread they return
// null.
TEST_F(ViewsTest, ViewsAreMadeOnTheUiThreadOnly) {
  EXPECT_FALSE(CefBrowserView::CreateBrowserView(
      client_, kPageUrl, CefBrowserSettings(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(CefWindow::CreateTopLevelWindow(
      new RecordingWindowDelegate(client_, nullptr)));
  // A refused call must not reach the client or the window's delegate, not even for the preferred
  // size.
  EXPECT_TRUE(client_->events().empty());
  RunOnUi([&] {
    EXPECT_TRUE(CefBrowserView::CreateBrowserView(
        client_, kPageUrl, CefBrowserSettings(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(CefWindow::CreateTopLevelWindow(
        new RecordingWindowDelegate(client_, nullptr)));
  });
  // One event from two attempts: the window asked for on the wrong thread was not created late
  // either.
  EXPECT_EQ(Count(client_->events(), "window created"), 1);
}

}  // namespace
}  // namespace cef_stand_in
