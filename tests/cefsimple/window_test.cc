// The window behaviour of every browser window, on real windows of the UI
// thread: icons, the restore command that keeps a window maximized, popups
// opened maximized and captions that follow page titles.
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "libcef_stand_in/page_script.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/fake_browser.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::FakeBrowser;
using testing_util::HasQuit;
using testing_util::RunOnUi;
using testing_util::ScopedLogFile;
using testing_util::WaitForQuit;
using testing_util::WaitOnUi;

// A procedure of the test's windows answers these with values of its own,
// so that a result tells who produced it.
const UINT kProbe = WM_APP + 1;
// RecordingProc adds its own number to this: 1234 comes from procedure 0 and 1235 from procedure
// 1.
const LRESULT kProbeResult = 1234;
// DefWindowProcW returns 0 for WM_SYSCOMMAND, so 77 shows that the command went through
// RecordingProc, and 0 that it was answered before reaching it.
const LRESULT kSysCommandResult = 77;

// One message as RecordingProc received it, with the number of the procedure that did.
struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  int procedure;
};
// Written while a window handles a message and read through RunOnUi, so one thread does all the
// access and no lock is needed.
std::vector<Seen> g_seen;  // UI thread

// Each number gives a separate function with its own address and probe result, so that windows can
// have different previous procedures.
template <int kProcedure>
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam,
                               LPARAM lparam) {
  // Recorded before DefWindowProcW runs. Default handling can send further messages, and this
  // order keeps the message a test sent ahead of those it causes.
  if (message == kProbe || message == WM_SYSCOMMAND)
    g_seen.push_back({message, wparam, lparam, kProcedure});
  if (message == kProbe)
    return kProbeResult + kProcedure;
  const LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
  // The default action still takes place, so SC_MINIMIZE really minimizes the window. Only the
  // returned value is replaced.
  return message == WM_SYSCOMMAND ? kSysCommandResult : result;
}

// UI thread: a visible top-level window whose class procedure is
// RecordingProc<procedure>.
HWND MakeWindow(int procedure, DWORD style) {
  // The index ties each class name to one procedure, so a class registered by an earlier call
  // already has the right one and can be used again.
  const wchar_t* names[] = {L"KestoTestWindow0", L"KestoTestWindow1"};
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = procedure == 0 ? &RecordingProc<0> : &RecordingProc<1>;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = names[procedure];
  RegisterClassExW(&wc);  // fails harmlessly when registered already
  // The caller's style sets the starting state: WS_MAXIMIZE or WS_MINIMIZE is added to a visible
  // overlapped window.
  return CreateWindowExW(0, names[procedure], L"before",
                         WS_OVERLAPPEDWINDOW | WS_VISIBLE | style, 0, 0, 640,
                         480, nullptr, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

LONG_PTR Procedure(HWND window) {
  return GetWindowLongPtrW(window, GWLP_WNDPROC);
}

// The address to compare with Procedure(): when they are equal, the handler has put its own
// procedure in front of the window's class procedure.
LONG_PTR KeepMaximized() {
  return reinterpret_cast<LONG_PTR>(&KeepMaximizedWndProc);
}

// Text beyond 255 characters is cut off, and a null window gives an empty string.
std::wstring Caption(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

// The test body runs on the main thread while the handler and the windows belong to the UI thread,
// so the helpers reach them through RunOnUi. MakeHandler must come before Attach, which uses
// handler_ without a check.
class WindowTest : public testing_util::CefTest {
 protected:
  // A window can be destroyed only by the thread that created it, and the base class shuts CEF
  // down. The windows and the handler therefore go first, while the UI thread still runs tasks.
  void TearDown() override {
    RunOnUi([this] {
      for (HWND window : windows_)
        DestroyWindow(window);
      g_seen.clear();
      handler_ = nullptr;
    });
    testing_util::CefTest::TearDown();
  }

  // The handler, with the test program's icons or with none.
  void MakeHandler(bool with_icons, bool use_views = false) {
    RunOnUi([&] {
      // Assigning the new handler directly would run its constructor while the old one was still
      // held.
      handler_ = nullptr;  // one handler at a time
      handler_ = new SimpleHandler(
          use_views, with_icons ? GetModuleHandleW(nullptr) : nullptr);
    });
  }

  // A window of the test's own, handed to the handler as a new browser's.
  HWND Attach(int procedure, DWORD style = WS_MAXIMIZE) {
    HWND window = nullptr;
    RunOnUi([&] {
      window = MakeWindow(procedure, style);
      windows_.push_back(window);
      // The number of windows so far, this one included, serves as the browser's id, so the first
      // attached window belongs to browser 1.
      CefRefPtr<FakeBrowser> browser =
          new FakeBrowser(static_cast<int>(windows_.size()), [](int, bool) {});
      browser->set_window(window);
      handler_->OnAfterCreated(browser);
      // Drops whatever was recorded while the window was created and handed over, so that a test
      // sees only the messages it sends.
      g_seen.clear();
    });
    return window;
  }

  LRESULT Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam = 0) {
    LRESULT result = 0;
    // The lambda writes to a local by reference, which works because RunOnUi returns only after
    // the task has run. On the window's own thread SendMessageW calls the procedure directly.
    RunOnUi([&] { result = SendMessageW(window, message, wparam, lparam); });
    return result;
  }

  std::vector<Seen> SeenOnUi() {
    std::vector<Seen> seen;
    RunOnUi([&] { seen = g_seen; });
    return seen;
  }

  CefRefPtr<SimpleHandler> handler_;
  std::vector<HWND> windows_;  // UI thread
};

// One restore command: how the window starts, what is sent, and what must follow.
// `previous_sees_it` tells whether the command reaches RecordingProc.
struct RestoreCase {
  const char* name;
  bool with_icons;
  DWORD start_style;
  WPARAM command;
  bool ends_maximized;
  LRESULT result;
  bool previous_sees_it;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
  *os << c.name;
}

class RestoreTest : public WindowTest,
                    public testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, EndsMaximizedWithTheDefaultHandlingsResult) {
  const RestoreCase& c = GetParam();
  MakeHandler(c.with_icons);
  HWND window = Attach(0, c.start_style);
  ASSERT_TRUE(window);
  // Confirms that the window really starts in the state the case names, since a window that was
  // never minimized would prove nothing about restoring one.
  EXPECT_EQ(IsIconic(window) != 0, c.start_style == WS_MINIMIZE);
  EXPECT_EQ(Send(window, WM_SYSCOMMAND, c.command), c.result);
  EXPECT_EQ(IsZoomed(window) != 0, c.ends_maximized);
  EXPECT_FALSE(IsIconic(window));
  bool seen = false;
  // Only the exact command counts. Another WM_SYSCOMMAND recorded along the way does not make the
  // case look passed on.
  for (const Seen& s : SeenOnUi())
    seen = seen || (s.message == WM_SYSCOMMAND && s.wparam == c.command);
  EXPECT_EQ(seen, c.previous_sees_it);
}

// In the first three cases the command is answered with 0 and RecordingProc never sees it.
// LowBitsSet sends 0xF12F in place of 0xF120, because the system uses the low four bits of the
// command itself and a plain comparison with SC_RESTORE would miss it. In NoIcon the default
// handling restores the window to its normal size and RecordingProc returns 77.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    testing::Values(
        RestoreCase{"Maximized", true, WS_MAXIMIZE, SC_RESTORE, true, 0, false},
        RestoreCase{"LowBitsSet", true, WS_MAXIMIZE, SC_RESTORE | 0xF, true, 0,
                    false},
        RestoreCase{"Minimized", true, WS_MINIMIZE, SC_RESTORE, true, 0, false},
        // Without the application's icon the window keeps its own procedure.
        RestoreCase{"NoIcon", false, WS_MAXIMIZE, SC_RESTORE, false,
                    kSysCommandResult, true}),
    [](const testing::TestParamInfo<RestoreCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(WindowTest, OtherMessagesReachThePreviousProcedureUnchanged) {
  MakeHandler(true);
  HWND window = Attach(0);
  struct Case {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result;
  } cases[] = {
      {kProbe, 5, 6, kProbeResult},
      {WM_SYSCOMMAND, SC_MINIMIZE, 0, kSysCommandResult},
      {WM_SYSCOMMAND, SC_MAXIMIZE, 0, kSysCommandResult},
      {WM_SYSCOMMAND, SC_KEYMENU, 'x', kSysCommandResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " " << c.wparam);
    // Each case starts with an empty record, so that seen[0] belongs to this case and not to the
    // one before.
    RunOnUi([] { g_seen.clear(); });
    EXPECT_EQ(Send(window, c.message, c.wparam, c.lparam), c.result);
    std::vector<Seen> seen = SeenOnUi();
    ASSERT_FALSE(seen.empty());
    // The sent message is the first one recorded. Its default handling may add others after it, so
    // the number of entries is not checked.
    EXPECT_EQ(seen[0].message, c.message);
    EXPECT_EQ(seen[0].wparam, c.wparam);
    EXPECT_EQ(seen[0].lparam, c.lparam);
  }
}

TEST_F(WindowTest, WindowsGetTheApplicationsIconsOnlyWithTheLargeOne) {
  MakeHandler(true);
  HWND with_icons = Attach(0);
  HINSTANCE module = GetModuleHandleW(nullptr);
  // LoadIconW returns the same shared handle each time a resource is loaded from the same module,
  // so comparing handles is enough to tell that the window has this icon.
  const HICON big = LoadIconW(module, MAKEINTRESOURCEW(kAppIconId));
  const HICON small = LoadIconW(module, MAKEINTRESOURCEW(kSmallIconId));
  ASSERT_TRUE(big);
  ASSERT_TRUE(small);
  EXPECT_EQ(reinterpret_cast<HICON>(Send(with_icons, WM_GETICON, ICON_BIG)),
            big);
  EXPECT_EQ(reinterpret_cast<HICON>(Send(with_icons, WM_GETICON, ICON_SMALL)),
            small);
  EXPECT_EQ(Procedure(with_icons), KeepMaximized());

  MakeHandler(false);
  HWND without = Attach(0);
  EXPECT_FALSE(Send(without, WM_GETICON, ICON_BIG));
  EXPECT_FALSE(Send(without, WM_GETICON, ICON_SMALL));
  // With no icon the window is not subclassed either: the class procedure is still in place.
  EXPECT_EQ(Procedure(without),
            reinterpret_cast<LONG_PTR>(&RecordingProc<0>));
}

TEST_F(WindowTest, EachWindowPassesItsMessagesToItsOwnPreviousProcedure) {
  MakeHandler(true);
  // The order 0, 1, 0 would expose one previous procedure shared by all windows. If the last one
  // saved were used everywhere, the middle window would answer 1234 instead of 1235.
  const HWND windows[] = {Attach(0), Attach(1), Attach(0)};
  const LRESULT results[] = {kProbeResult, kProbeResult + 1, kProbeResult};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Procedure(windows[i]), KeepMaximized());
    EXPECT_EQ(Send(windows[i], kProbe, 0), results[i]);
  }
  // A second OnAfterCreated for a window changes nothing.
  RunOnUi([&] {
    CefRefPtr<FakeBrowser> again = new FakeBrowser(9, [](int, bool) {});
    again->set_window(windows[1]);
    handler_->OnAfterCreated(again);
  });
  // Had the second call saved KeepMaximizedWndProc as its own previous procedure, the probe would
  // be passed back to it without end. The answer 1235 shows that the original procedure is still
  // the one reached.
  EXPECT_EQ(Send(windows[1], kProbe, 0), kProbeResult + 1);
}

TEST_F(WindowTest, ABrowserWithoutAWindowOrAForeignOneIsOnlyListed) {
  ScopedLogFile log;
  MakeHandler(true);
  // Another process's window: its procedure cannot be replaced from here.
  const HWND foreign = GetDesktopWindow();
  const LONG_PTR before = Procedure(foreign);
  RunOnUi([&] {
    // This browser has no window at all. It must be listed without an error, as the single error
    // expected below belongs to the foreign window.
    handler_->OnAfterCreated(new FakeBrowser(1, [](int, bool) {}));
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(2, [](int, bool) {});
    browser->set_window(foreign);
    handler_->OnAfterCreated(browser);
  });
  EXPECT_EQ(SimpleHandlerTestPeer::Browsers(handler_.get()).size(), 2u);
  EXPECT_EQ(Procedure(foreign), before);
  // A property left behind would mean that the foreign window was changed although its procedure
  // could not be replaced.
  EXPECT_FALSE(GetPropW(foreign, L"KestoPreviousWndProc"));
  std::vector<std::string> errors = log.Texts("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("the window's procedure cannot be kept"), 0u)
      << errors[0];
}

TEST_F(WindowTest, PopupsGetTheMaximizeBitAndNothingElseChanges) {
  MakeHandler(true);
  // The styles are none, an ordinary window's and one that already has the maximize bit. The last
  // must come out unchanged, since setting the bit twice makes no difference.
  for (DWORD style : {DWORD{0},
                      DWORD{WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN |
                            WS_CLIPSIBLINGS | WS_VISIBLE},
                      DWORD{WS_POPUP | WS_MAXIMIZE}}) {
    SCOPED_TRACE(style);
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "name");
    info.style = style;
    info.bounds = {1, 2, 3, 4};
    info.ex_style = WS_EX_TOOLWINDOW;
    CefRefPtr<CefClient> client = handler_.get();
    CefBrowserSettings settings;
    settings.default_font_size = 17;
    CefRefPtr<CefDictionaryValue> extra_info;
    // True for the first style and false for the others, so both values are shown to pass through
    // the call unchanged.
    bool no_javascript_access = style == 0;
    // The result false lets CEF go on and create the popup.
    EXPECT_FALSE(handler_->OnBeforePopup(
        nullptr, nullptr, "https://x/", "", WOD_NEW_POPUP, true,
        CefPopupFeatures(), info, client, settings, extra_info,
        &no_javascript_access));
    EXPECT_EQ(info.style, style | WS_MAXIMIZE);
    EXPECT_EQ(info.bounds.x, 1);
    EXPECT_EQ(info.bounds.height, 4);
    EXPECT_EQ(info.ex_style, static_cast<DWORD>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(CefString(&info.window_name).ToString(), "name");
    EXPECT_EQ(client.get(), static_cast<CefClient*>(handler_.get()));
    EXPECT_EQ(settings.default_font_size, 17);
    EXPECT_FALSE(extra_info);
    EXPECT_EQ(no_javascript_access, style == 0);
  }
}

TEST_F(WindowTest, PopupsOpenMaximizedSubclassedAndOutliveTheMainWindow) {
  MakeHandler(true);
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "Kesto");
  // OnBeforePopup is called for popups only, so the main window gets its maximize bit here.
  info.style |= WS_MAXIMIZE;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      info, handler_.get(), "data:text/html,<title>main</title>m",
      CefBrowserSettings(), nullptr, nullptr));
  auto browsers = [this] {
    return SimpleHandlerTestPeer::Browsers(handler_.get());
  };
  // CreateBrowser only requests the browser, which is made later on the UI thread, so the test has
  // to wait for it.
  ASSERT_TRUE(WaitOnUi([&] { return browsers().size() == 1; }))
      << "the main browser";
  RunOnUi([&] {
    EXPECT_TRUE(cef_stand_in::RunPageScript(
        browsers()[0], L"open 0 data:text/html,<title>first</title>p"));
  });
  // No wait is needed here: the popup is expected to be listed by the time its opener's script
  // command has run.
  ASSERT_EQ(browsers().size(), 2u);
  RunOnUi([&] {
    EXPECT_TRUE(cef_stand_in::RunPageScript(
        browsers()[1], L"open 0 data:text/html,<title>second</title>p"));
  });
  ASSERT_EQ(browsers().size(), 3u);
  const char* titles[] = {"main", "first", "second"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(titles[i]);
    HWND window = browsers()[i]->GetHost()->GetWindowHandle();
    // The browsers are listed in the order they were created, so index 0 is the main one and the
    // others are popups.
    EXPECT_EQ(browsers()[i]->IsPopup(), i > 0);
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW,
              WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(Procedure(window), KeepMaximized());
    EXPECT_TRUE(Send(window, WM_GETICON, ICON_BIG));
    const std::wstring title = CefString(titles[i]).ToWString();
    // The title reaches the window some time after the browser is created, so the caption is
    // waited for and not read once.
    EXPECT_TRUE(WaitOnUi([&] { return Caption(window) == title; }))
        << "caption " << titles[i];
    EXPECT_EQ(Send(window, WM_SYSCOMMAND, SC_RESTORE), 0);
    EXPECT_TRUE(IsZoomed(window));
  }

  // A copy that holds its own references, so that the main browser can still be reached while the
  // handler's list shrinks.
  std::vector<CefRefPtr<CefBrowser>> open = browsers();
  open[0]->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitOnUi([&] { return browsers().size() == 2; }))
      << "the main browser's close";
  // HasQuit first waits 300 ms, which gives a quit wrongly posted after the main window's close
  // time to arrive. Two popups are still open at this point.
  EXPECT_FALSE(HasQuit());
  handler_->CloseBrowserWindows(true);
  MSG msg;
  EXPECT_TRUE(WaitForQuit(&msg)) << "the quit after the last popup's close";
}

// A title given to the handler and the caption the window must then show, with or without views.
struct TitleCase {
  const char* name;
  bool use_views;
  std::wstring title;
  std::wstring caption;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
  *os << c.name;
}

class TitleTest : public WindowTest,
                  public testing::WithParamInterface<TitleCase> {};

TEST_P(TitleTest, TheCaptionFollowsTheTitle) {
  const TitleCase& c = GetParam();
  ASSERT_FALSE(UsesChromeRuntime());
  MakeHandler(true, c.use_views);
  HWND window = Attach(0);
  ASSERT_EQ(Caption(window), L"before");
  RunOnUi([&] {
    // A second browser object with the same id and window as the one Attach made, whose own object
    // is not kept by the test.
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(1, [](int, bool) {});
    browser->set_window(window);
    handler_->OnTitleChange(browser, c.title);
    // A browser without a window changes no caption.
    handler_->OnTitleChange(new FakeBrowser(2, [](int, bool) {}), L"other");
  });
  // Read after both calls, so a caption of "other" would show that the browser without a window
  // had changed this one.
  EXPECT_EQ(Caption(window), c.caption);
}

// EmbeddedNul passes the length 5 so that the string keeps its middle NUL; window text ends at the
// first NUL, which leaves "ab". In ViewsWithoutAView the caption stays at "before", the text the
// window was created with.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleTest,
    testing::Values(
        TitleCase{"Plain", false, L"Page", L"Page"},
        TitleCase{"Chinese", false, L"\u6559\u5e08", L"\u6559\u5e08"},
        TitleCase{"Empty", false, L"", L""},
        TitleCase{"EmbeddedNul", false, std::wstring(L"ab\0cd", 5), L"ab"},
        // Outside a views window no caption changes.
        TitleCase{"ViewsWithoutAView", true, L"Page", L"before"}),
    [](const testing::TestParamInfo<TitleCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
