// Popups: OnBeforePopup's arguments, what the handler's changes do to the
// popup, cancelling, popups of popups and their life after the opener.
#include "libcef_stand_in/popup.h"

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "libcef_stand_in/browser_impl.h"
#include "libcef_stand_in/testing/recording_client.h"

namespace cef_stand_in {
namespace {

// Each page carries a title, so its load shows up in the recording as "title opener" or "title
// popup", and a data: address needs no server.
const char kOpenerUrl[] = "data:text/html,<title>opener</title>x";
const char kPopupUrl[] = "data:text/html,<title>popup</title>y";

// What OnBeforePopup received, and what it changes.
struct PopupCall {
  // The bools below start opposite to what the first test expects, so a field that OnBeforePopup
  // did not fill in fails the test.
  int opener_id = 0;
  int64_t frame_id = 0;
  std::string target_url;
  std::string target_frame_name;
  cef_window_open_disposition_t disposition = WOD_UNKNOWN;
  bool user_gesture = false;
  DWORD style = 0;
  cef_rect_t bounds = {};
  HWND parent = nullptr;
  std::string window_name;
  bool client_is_opener_client = false;
  int default_font_size = 0;
  bool extra_info_null = false;
  bool no_javascript_access = true;
};

// Serves the opener and, unless `replacement` is set, its popups as well, so a popup that opens
// another one comes back to the same OnBeforePopup.
class PopupClient : public RecordingClient {
 public:
  bool cancel = false;
  // When set, serves the popup in place of this client.
  CefRefPtr<CefClient> replacement;

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& target_url,
                     const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition,
                     bool user_gesture, const CefPopupFeatures& features,
                     CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override {
    // Everything is recorded before the changes below, so `call` holds the presets as OpenPopup
    // made them.
    PopupCall call;
    call.opener_id = browser->GetIdentifier();
    call.frame_id = frame->GetIdentifier();
    call.target_url = target_url.ToString();
    call.target_frame_name = target_frame_name.ToString();
    call.disposition = target_disposition;
    call.user_gesture = user_gesture;
    call.style = window_info.style;
    call.bounds = window_info.bounds;
    call.parent = window_info.parent_window;
    call.window_name = CefString(&window_info.window_name).ToString();
    call.client_is_opener_client = client.get() == this;
    call.default_font_size = settings.default_font_size;
    call.extra_info_null = !extra_info;
    call.no_javascript_access = *no_javascript_access;
    calls.push_back(call);
    Add("before popup " + call.target_url);

    // Each change leaves a trace that a test can check on the finished popup: a maximized window,
    // a caption and a font size. The style bit is added with |= to keep the preset style.
    window_info.style |= WS_MAXIMIZE;
    CefString(&window_info.window_name) = "changed caption";
    settings.default_font_size = 23;
    if (replacement)
      client = replacement;
    // Cancelling comes after the changes, which are then dropped together with the popup.
    return cancel;
  }

  std::vector<PopupCall> calls;  // UI thread
};

// The cast is not checked at run time: `browser` must really be a BrowserImpl.
CefRefPtr<BrowserImpl> Impl(CefRefPtr<CefBrowser> browser) {
  return static_cast<BrowserImpl*>(browser.get());
}

// window.open(url) in the main frame of `opener`.
void OpenFromMainFrame(CefRefPtr<CefBrowser> opener, const std::string& url) {
  // OpenPopup insists on the UI thread, and the test runs on another one. The lambda captures the
  // arguments by reference, so it has to finish before this function returns.
  RunOnUi([&] {
    CefRefPtr<FrameImpl> frame =
        static_cast<FrameImpl*>(opener->GetMainFrame().get());
    OpenPopup(Impl(opener), frame, CefString(url).ToWString());
  });
}

class PopupTest : public StandInTest {
 protected:
  // An opener whose settings carry a font size of 17, loaded.
  CefRefPtr<PopupClient> OpenOpener() {
    CefBrowserSettings settings;
    // 17 differs from the handler's 23, which tells the opener's preset from the changed value.
    settings.default_font_size = 17;
    CefRefPtr<PopupClient> client =
        Open<PopupClient>(kOpenerUrl, new PopupClient(), settings);
    // Once the title has arrived the browser exists, so browser() gives the opener. EXPECT is used
    // because gtest's ASSERT macros cannot stand in a function that returns a value.
    EXPECT_TRUE(client->WaitFor("title opener")) << "the opener's title";
    return client;
  }
};

TEST_F(PopupTest, ThePopupIsMadeAsTheHandlerLeftItsArguments) {
  CefRefPtr<PopupClient> opener_client = OpenOpener();
  CefRefPtr<RecordingClient> popup_client = new RecordingClient();
  opener_client->replacement = popup_client;
  CefRefPtr<CefBrowser> opener = opener_client->browser();
  ASSERT_TRUE(opener);

  OpenFromMainFrame(opener, kPopupUrl);
  // Waiting on the replacement client shows that the popup's callbacks go to it.
  ASSERT_TRUE(popup_client->WaitFor("title popup")) << "the popup's title";

  PopupCall call;
  // Copied on the UI thread, which owns `calls`; at(0) throws if the handler was not called.
  RunOnUi([&] { call = opener_client->calls.at(0); });
  EXPECT_EQ(call.opener_id, opener->GetIdentifier());
  EXPECT_EQ(call.frame_id, opener->GetMainFrame()->GetIdentifier());
  EXPECT_EQ(call.target_url, kPopupUrl);
  EXPECT_EQ(call.target_frame_name, "");
  EXPECT_EQ(call.disposition, WOD_NEW_FOREGROUND_TAB);
  EXPECT_TRUE(call.user_gesture);
  // An exact match: WS_MAXIMIZE must be missing here, as the handler adds it only after recording.
  EXPECT_EQ(call.style, static_cast<DWORD>(WS_OVERLAPPEDWINDOW |
                                           WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                           WS_VISIBLE));
  EXPECT_EQ(call.bounds.x, CW_USEDEFAULT);
  EXPECT_EQ(call.bounds.width, CW_USEDEFAULT);
  EXPECT_EQ(call.parent, nullptr);
  EXPECT_EQ(call.window_name, "");
  EXPECT_TRUE(call.client_is_opener_client);
  EXPECT_EQ(call.default_font_size, 17);
  EXPECT_TRUE(call.extra_info_null);
  EXPECT_FALSE(call.no_javascript_access);

  // The replacement client serves the popup; the opener's sees nothing of it.
  CefRefPtr<CefBrowser> popup = popup_client->browser();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_FALSE(opener->IsPopup());
  // One browser, the opener itself: the popup was not announced to this client.
  EXPECT_EQ(opener_client->browsers().size(), 1u);
  HWND window = popup->GetHost()->GetWindowHandle();
  EXPECT_TRUE(IsZoomed(window));
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  EXPECT_STREQ(caption, L"changed caption");
  // The popup is a top-level window; its tie to the opener is the handle that CreatePopupBrowser
  // stores, read back next.
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(popup->GetHost()->GetOpenerWindowHandle(),
            opener->GetHost()->GetWindowHandle());
  EXPECT_EQ(Impl(popup)->settings().default_font_size, 23);
}

// One window.open call and its outcome; `cancel` is what OnBeforePopup returns.
struct OpenCase {
  const char* name;
  const char* url;
  bool cancel;
  const char* expected_target;  // "" when OnBeforePopup is not called
  bool opens;
};

// gtest finds this overload through the type's namespace and prints the case's name in messages
// instead of the struct's raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

class PopupOpenTest : public PopupTest,
                      public testing::WithParamInterface<OpenCase> {};

TEST_P(PopupOpenTest, OpensOrNot) {
  const OpenCase& c = GetParam();
  CefRefPtr<PopupClient> client = OpenOpener();
  // Set before the popup is asked for, since the handler reads it during that call.
  client->cancel = c.cancel;
  CefRefPtr<CefBrowser> opener = client->browser();
  ASSERT_TRUE(opener);
  OpenFromMainFrame(opener, c.url);

  // OnBeforePopup and the popup's creation run in the same UI task.
  std::vector<PopupCall> calls;
  RunOnUi([&] { calls = client->calls; });
  // An empty expected target means that OpenPopup gave up before the handler. "page.html" against
  // the opener's data: address resolves to nothing, so no call is recorded and only the opener
  // remains.
  if (*c.expected_target) {
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target_url, c.expected_target);
  } else {
    EXPECT_TRUE(calls.empty());
  }
  // The opener counts as one, so 2 means that a popup was made and 1 that none was.
  EXPECT_EQ(client->browsers().size(), c.opens ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopupOpenTest,
    testing::Values(
        OpenCase{"Allowed", kPopupUrl, false, kPopupUrl, true},
        OpenCase{"Cancelled", kPopupUrl, true, kPopupUrl, false},
        OpenCase{"EmptyOpensBlank", "", false, "about:blank", true},
        // A data: document takes no relative address.
        OpenCase{"Unresolvable", "page.html", false, "", false}),
    [](const testing::TestParamInfo<OpenCase>& info) {
      // The name becomes the end of the test's name, as in Cases/PopupOpenTest.OpensOrNot/Allowed,
      // so it must be unique and hold only letters, digits and underscores.
      return std::string(info.param.name);
    });

TEST_F(PopupTest, APopupOfAPopupOutlivesTheWindowsThatOpenedIt) {
  CefRefPtr<PopupClient> client = OpenOpener();
  CefRefPtr<CefBrowser> main_browser = client->browser();
  ASSERT_TRUE(main_browser);
  OpenFromMainFrame(main_browser, kPopupUrl);
  // No wait is needed for the count, because the popup is created within the UI task that
  // OpenFromMainFrame runs.
  ASSERT_EQ(client->browsers().size(), 2u);
  CefRefPtr<CefBrowser> popup = client->browsers()[1];
  // The first popup has to be loaded before its main frame can act as an opener.
  ASSERT_TRUE(client->WaitFor("title popup")) << "the first popup's title";
  OpenFromMainFrame(popup, kOpenerUrl);
  ASSERT_EQ(client->browsers().size(), 3u);
  CefRefPtr<CefBrowser> second = client->browsers()[2];
  EXPECT_TRUE(second->IsPopup());
  // The opener is the browser whose frame made the call, here the first popup and not the main
  // browser.
  EXPECT_EQ(second->GetHost()->GetOpenerWindowHandle(),
            popup->GetHost()->GetWindowHandle());

  main_browser->GetHost()->CloseBrowser(true);
  popup->GetHost()->CloseBrowser(true);
  // Both closes record the same text, so a count of 2 waits for the two in either order.
  ASSERT_TRUE(client->WaitFor("before close, window gone", 10000, 2))
      << "the close of the main browser and the first popup";
  EXPECT_FALSE(main_browser->IsValid());
  EXPECT_TRUE(second->IsValid());
  EXPECT_TRUE(IsWindowVisible(second->GetHost()->GetWindowHandle()));
  second->GetHost()->CloseBrowser(true);
  // The count covers the whole recording: the two earlier closes plus this one make 3.
  EXPECT_TRUE(client->WaitFor("before close, window gone", 10000, 3))
      << "the close of the second popup";
}

}  // namespace
}  // namespace cef_stand_in
