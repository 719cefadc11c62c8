// Media-access requests, granted in full for the web application's origin
// only, and the context menu, which no page shows.
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_permission_handler.h"
#include "libcef_stand_in/page_script.h"
#include "libcef_stand_in/testing/menu_windows.h"
#include "libcef_stand_in/testing/recording_client.h"
#include "tests/cefsimple/simple_app.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using cef_stand_in::CloseMenu;
using cef_stand_in::FindOpenMenu;
using cef_stand_in::RightClick;
using cef_stand_in::WaitForOpenMenu;
using testing_util::RunOnUi;
using testing_util::ScopedLogFile;
using testing_util::WaitOnUi;

TEST(IsSameOriginTest, ComparesSchemeHostAndPortAsABrowserDoes) {
  const std::string app = "https://app.example/#/login?redirect=%2Fhome";
  struct Case {
    const char* origin;
    std::string url;
    bool same;
  } cases[] = {
      {"https://app.example/", app, true},
      {"https://app.example", app, true},
      {"HTTPS://App.EXAMPLE/", app, true},
      {"https://app.example:443/", app, true},
      {"https://app.example:/", app, true},
      {"https://app.example/", "https://APP.example:443/x", true},
      {"http://app.example:80/", "http://app.example/", true},
      {"https://[::1]:8443/", "https://[::1]:8443/x", true},
      {"https://app.example.evil.test/", app, false},
      {"https://evil.test/", app, false},
      {"https://app.example:444/", app, false},
      {"https://app.example:99999/", "https://app.example:99999/", false},
      {"https://app.example:+443/", app, false},
      {"http://app.example/", app, false},
      {"https://app.example@evil.test/", app, false},
      {"https://evil.test\\@app.example/", app, false},
      {"https://app.exam%70le/", app, false},
      {"https://[::1]/", "https://[::1]:8443/", false},
      {"null", app, false},
      {"", app, false},
      {"app.example", app, false},
      // A start address without a real origin refuses everything.
      {"null", "data:text/html,x", false},
      {"file:///", "file:///C:/app/page.html", false},
      {"https:///", "https:///", false},
      {"not a url", "not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " vs " + c.url);
    EXPECT_EQ(IsSameOrigin(c.origin, c.url), c.same);
  }
}

// Keeps every answer in order, so a comparison with a one-element vector also proves that the
// callback was answered exactly once. A cancel is recorded as -1, which keeps it apart from a
// grant of nothing, recorded as 0.
class RecordingMediaCallback : public CefMediaAccessCallback {
 public:
  void Continue(uint32_t allowed_permissions) override {
    answers.push_back(static_cast<int>(allowed_permissions));
  }
  void Cancel() override { answers.push_back(-1); }

  std::vector<int> answers;
  IMPLEMENT_REFCOUNTING(RecordingMediaCallback);
};

class MediaAndMenuTest : public testing_util::CefTest {
 protected:
  // A browser still open holds on to the handler's client role, so the close and the quit that
  // follows it come before the reference is dropped. Tests that left no browser open skip the
  // wait.
  void TearDown() override {
    bool open = false;
    RunOnUi([&] {
      open = handler_ && !SimpleHandlerTestPeer::Browsers(handler_.get()).empty();
    });
    if (open) {
      handler_->CloseBrowserWindows(true);
      MSG msg;
      EXPECT_TRUE(testing_util::WaitForQuit(&msg))
          << "the quit after the browsers' close";
    }
    // The last reference of the fixture goes on the UI thread, where the handler was made, and
    // before the base class tears down what that thread needs.
    RunOnUi([this] { handler_ = nullptr; });
    testing_util::CefTest::TearDown();
  }

  void MakeHandler() {
    RunOnUi([this] { handler_ = new SimpleHandler(false, nullptr); });
  }

  // A browser of `client` on `url`, once it has loaded.
  CefRefPtr<CefBrowser> OpenBrowser(CefRefPtr<CefClient> client,
                                    const std::string& url) {
    // Creation is asynchronous: its success only means that the request was accepted, so the
    // browser is then polled for in the client's own list. A wait that fails returns null, which
    // callers must check. With several loaded browsers on one client the last in the list is
    // returned.
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "test");
    info.style |= WS_MAXIMIZE;
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client, url,
                                              CefBrowserSettings(), nullptr,
                                              nullptr));
    CefRefPtr<CefBrowser> browser;
    EXPECT_TRUE(WaitOnUi([&] {
      for (const auto& b : BrowsersOf(client)) {
        if (b->HasDocument())
          browser = b;
      }
      return browser != nullptr;
    })) << "the browser on " << url;
    return browser;
  }

  // The cast below is unchecked: a client other than `handler_` must be a RecordingClient, or its
  // list is read from the wrong type.
  std::vector<CefRefPtr<CefBrowser>> BrowsersOf(
      CefRefPtr<CefClient> client) {
    if (client.get() == static_cast<CefClient*>(handler_.get()))
      return SimpleHandlerTestPeer::Browsers(handler_.get());
    return static_cast<cef_stand_in::RecordingClient*>(client.get())
        ->browsers();
  }

  CefRefPtr<SimpleHandler> handler_;
};

TEST_F(MediaAndMenuTest, GrantsTheWebApplicationsOriginInFullAndRefusesOthers) {
  MakeHandler();
  const std::string start = GetStartUrl();
  const std::string app = start.substr(0, start.find('/', 8) + 1);
  ASSERT_EQ(app.compare(0, 8, "https://"), 0);
  const uint32_t camera_and_mic = CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE |
                                  CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE;
  // The row built with `substr(5)` drops "https" and puts "http" before the rest, giving the same
  // host under another scheme.
  struct Case {
    std::string origin;
    uint32_t requested;
    int allowed;
  } cases[] = {
      {app, camera_and_mic, static_cast<int>(camera_and_mic)},
      {app, 0xF, 0xF},
      {app, CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE,
       CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE},
      {"https://other.example/", camera_and_mic, 0},
      {"http" + app.substr(5), camera_and_mic, 0},
      {"null", camera_and_mic, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin + " " + std::to_string(c.requested));
    CefRefPtr<RecordingMediaCallback> callback = new RecordingMediaCallback();
    bool answered = false;
    RunOnUi([&] {
      // No browser or frame is passed, so the decision must come from the origin and the requested
      // mask alone.
      answered = handler_->OnRequestMediaAccessPermission(
          nullptr, nullptr, c.origin, c.requested, callback.get());
    });
    EXPECT_TRUE(answered);
    // A refusal is expected as a handled request continued with 0, not as a cancel: -1 here would
    // fail.
    EXPECT_EQ(callback->answers, std::vector<int>{c.allowed});
  }
}

TEST_F(MediaAndMenuTest, AFrameOfAnotherOriginIsRefusedThroughTheStandIn) {
  ScopedLogFile log;
  MakeHandler();
  CefRefPtr<CefBrowser> browser = OpenBrowser(
      handler_.get(), "data:text/html,<iframe src=\"data:text/html,in\">");
  ASSERT_TRUE(browser);
  // The second command needs the sub-frame, which can appear after the main document has loaded.
  ASSERT_TRUE(WaitOnUi([&] { return browser->GetFrameCount() == 2; }))
      << "the sub-frame";
  for (const wchar_t* command : {L"media 0 3", L"media 1 3"}) {
    RunOnUi([&] {
      EXPECT_TRUE(cef_stand_in::RunPageScript(browser, command));
    });
  }
  // A data: document has an opaque origin, written as "null", so neither frame matches the https
  // start address.
  EXPECT_EQ(log.Texts("INFO"),
            (std::vector<std::string>{
                "media access from null: requested 3, allowed 0",
                "media access from null: requested 3, allowed 0"}));
}

// Counts entries without storing them: an item and a separator each add one, and Clear goes back
// to zero.
class MenuModel : public CefMenuModel {
 public:
  bool Clear() override {
    count_ = 0;
    return true;
  }
  size_t GetCount() override { return count_; }
  bool AddItem(int, const CefString&) override { return ++count_ > 0; }
  bool AddSeparator() override { return ++count_ > 0; }

 private:
  size_t count_ = 0;
  IMPLEMENT_REFCOUNTING(MenuModel);
};

TEST_F(MediaAndMenuTest, TheHandlerLeavesTheMenuEmpty) {
  MakeHandler();
  CefRefPtr<MenuModel> model = new MenuModel();
  // The model starts with two entries, since a count of 0 afterwards would prove nothing about an
  // empty one.
  model->AddItem(MENU_ID_BACK, "Back");
  model->AddSeparator();
  RunOnUi([&] {
    handler_->OnBeforeContextMenu(nullptr, nullptr, nullptr, model.get());
  });
  EXPECT_EQ(model->GetCount(), 0u);
}

// A client that leaves the menu as the stand-in makes it.
class LeavingClient : public cef_stand_in::RecordingClient,
                      public CefContextMenuHandler {
 public:
  // Returning a handler that overrides no menu callback leaves the inherited defaults in force, so
  // the prepared items stay.
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return this;
  }
  IMPLEMENT_REFCOUNTING(LeavingClient);
};

TEST_F(MediaAndMenuTest, ARightClickOpensNoMenuWhereTheStandInWouldShowOne) {
  MakeHandler();
  CefRefPtr<LeavingClient> leaving = new LeavingClient();
  // The first row is the control: it shows that the same input does open a menu, without which the
  // second row's missing menu could mean a click that never arrived.
  struct Case {
    const char* name;
    CefRefPtr<CefClient> client;
    bool menu;
  } cases[] = {
      {"handler leaves the items", leaving.get(), true},
      {"the client's handler", handler_.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CefRefPtr<CefBrowser> browser = OpenBrowser(c.client, "data:text/html,p");
    ASSERT_TRUE(browser);
    HWND window = browser->GetHost()->GetWindowHandle();
    HWND view = FindWindowExW(window, nullptr, L"EDIT", nullptr);
    ASSERT_TRUE(view);
    for (bool key : {false, true}) {
      SCOPED_TRACE(key ? "menu key" : "right-click");
      ASSERT_TRUE(RightClick(view, 20, 20, key))
          << "the input was not handled within 5 s";
      // An expected menu may take up to 5 s to appear. For the other case one look is enough,
      // because RightClick has already reported the input as handled.
      const HWND menu = c.menu ? WaitForOpenMenu(GetCurrentProcessId(), 5000)
                               : FindOpenMenu(GetCurrentProcessId());
      EXPECT_EQ(menu != nullptr, c.menu);
      if (menu) {
        // The search covers the whole process, so a menu left open would be found again by the
        // next pass.
        EXPECT_TRUE(CloseMenu(window, GetCurrentProcessId()))
            << "the menu did not close within 5 s";
      }
    }
    browser->GetHost()->CloseBrowser(true);
  }
}

}  // namespace
