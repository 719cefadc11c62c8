// The real executable's windows under Wine: popups that a page opens, the
// restore command, the context menu that no page shows and media access by
// origin, driven by the stand-in's page-script commands.
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"
#include "libcef_stand_in/testing/menu_windows.h"
#include "testing/tls/tls_pages.h"
#include "tests/cefsimple/testing/client_process.h"

namespace {

using cef_stand_in::CloseMenu;
using cef_stand_in::FindOpenMenu;
using cef_stand_in::PostCaptionContextMenu;
using cef_stand_in::RightClick;
using cef_stand_in::WaitForOpenMenu;
using testing_util::ClientProcess;

const wchar_t kMainPage[] = L"--url=data:text/html,<title>main</title>m";

// Opens a popup from `opener`'s main frame and returns its window once its
// page has titled it.
HWND OpenPopup(ClientProcess& client, HWND opener, const std::string& title) {
  // Taken before the script runs, so that the popup cannot already be in the list of known
  // windows.
  const std::vector<HWND> known = client.Windows();
  // A function with a result cannot use the ASSERT macros, which return void. Failures are
  // recorded here with EXPECT, and the callers stop on a null handle with ASSERT_TRUE.
  EXPECT_TRUE(ClientProcess::RunPageScript(
      opener, L"open 0 data:text/html,<title>" +
                  std::wstring(title.begin(), title.end()) + L"</title>p"));
  HWND popup = client.WaitForNewWindow(known);
  EXPECT_TRUE(popup) << "no popup " << title << " within 20 s";
  if (popup) {
    EXPECT_TRUE(ClientProcess::WaitForCaption(
        popup, std::wstring(title.begin(), title.end())))
        << "the caption of " << title;
  }
  return popup;
}

class WindowE2eTest : public testing::Test {
 protected:
  // Starts the client on a page titled "main" and waits for its caption.
  HWND StartMain() {
    EXPECT_TRUE(client_.Start(kMainPage));
    HWND window = client_.WaitForWindow();
    EXPECT_TRUE(window) << "no main window within 20 s";
    if (window) {
      EXPECT_TRUE(ClientProcess::WaitForCaption(window, L"main"))
          << "the main caption";
    }
    return window;
  }

  // GoogleTest builds a new fixture object for each test, so each test has a client process of its
  // own.
  ClientProcess client_;
};

TEST_F(WindowE2eTest, PopupsOpenMaximizedAndTheProcessEndsWithTheLastWindow) {
  HWND main_window = StartMain();
  ASSERT_TRUE(main_window);
  HWND first = OpenPopup(client_, main_window, "first");
  ASSERT_TRUE(first);
  HWND second = OpenPopup(client_, first, "second");
  ASSERT_TRUE(second);

  // SendMessageW returns only after the other process has handled the message, so the window's
  // state can be read right after each command without a wait.
  for (HWND window : {main_window, first, second}) {
    SCOPED_TRACE(ClientProcess::Caption(window));
    EXPECT_TRUE(IsZoomed(window));
    // Restored from maximized or from minimized, a window ends maximized.
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(IsZoomed(window));
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(window));
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(IsZoomed(window));
  }

  PostMessageW(main_window, WM_CLOSE, 0, 0);
  // PostMessageW returns before the close is handled, so the window is polled for at most 200 x 50
  // ms = 10 s.
  for (int i = 0; i < 200 && IsWindow(main_window); ++i)
    Sleep(50);
  ASSERT_FALSE(IsWindow(main_window)) << "the main window did not close";
  // 99 differs from the expected 0, so an exit code that was never filled in fails the last check.
  DWORD exit_code = 99;
  // Gives an unwanted exit a full second to happen. Without the wait the check could pass merely
  // because the process had not ended yet.
  EXPECT_FALSE(client_.WaitForExit(1000, &exit_code))
      << "the process ended with popups open";
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_TRUE(IsWindowVisible(second));
  PostMessageW(first, WM_CLOSE, 0, 0);
  PostMessageW(second, WM_CLOSE, 0, 0);
  ASSERT_TRUE(client_.WaitForExit(20000, &exit_code))
      << "the process did not end after its last window";
  EXPECT_EQ(exit_code, 0u);
}

TEST_F(WindowE2eTest, NoPageOpensAContextMenuWhileTheCaptionKeepsItsOwn) {
  HWND main_window = StartMain();
  ASSERT_TRUE(main_window);
  HWND popup = OpenPopup(client_, main_window, "popup");
  ASSERT_TRUE(popup);
  for (HWND window : {main_window, popup}) {
    SCOPED_TRACE(ClientProcess::Caption(window));
    // The input goes to the page's child window, found by its EDIT class, and not to the top-level
    // window around it.
    HWND view = FindWindowExW(window, nullptr, L"EDIT", nullptr);
    ASSERT_TRUE(view);
    for (bool key : {false, true}) {
      // The menu is looked for only after the input is reported as handled, so that a menu still
      // on its way is not taken for none.
      ASSERT_TRUE(RightClick(view, 30, 30, key))
          << "the input was not handled within 5 s";
      EXPECT_FALSE(FindOpenMenu(client_.pid())) << (key ? "menu key" : "click");
    }
    // The same process shows the window's own menu on its caption.
    PostCaptionContextMenu(window);
    // The counterpart of the checks above: a menu can open in this process and be found by its
    // process id.
    EXPECT_TRUE(WaitForOpenMenu(client_.pid(), 5000))
        << "no menu on the caption within 5 s";
    // Menus are looked up by process and not by window, so one left open here would fail the next
    // window's check.
    EXPECT_TRUE(CloseMenu(window, client_.pid()))
        << "the caption's menu did not close within 5 s";
  }
}

// The page has three frames: 0 is the page itself, 1 an inner page from the same server and 2 a
// data: page. Frame 1 shares the page's origin and is granted what it asks for. Frame 2 has an
// opaque origin, which is written as "null", and gets nothing.
TEST_F(WindowE2eTest, MediaIsGrantedToTheWebApplicationsOriginOnly) {
  const int port = KESTO_TLS_PORT_VALID;
  // Both responses are written before the client starts, because loading the page requests the
  // inner one at once.
  tls_testing::WriteResponse("window_media_inner.html", "200 OK",
                             "Content-Type: text/html\r\n", "inner");
  const std::string inner = "window_media_inner.html";
  tls_testing::WriteResponse(
      "window_media_app.html", "200 OK", "Content-Type: text/html\r\n",
      "<title>app</title>" +
          CefString(L"<iframe src=\"" + tls_testing::HttpsUrl(port, inner) +
                    L"\"></iframe>")
              .ToString() +
          "<iframe src=\"data:text/html,data\"></iframe>");
  ASSERT_TRUE(client_.Start(
      L"--url=" + tls_testing::HttpsUrl(port, "window_media_app.html")));
  HWND window = client_.WaitForWindow();
  ASSERT_TRUE(window);
  bool loaded = false;
  // Polls for at most 400 x 50 ms = 20 s. Both inner texts must be there before the commands run,
  // since these address the frames by number.
  for (int i = 0; i < 400 && !loaded; ++i) {
    const std::wstring text = ClientProcess::PageText(window);
    loaded = text.find(L"inner") != std::wstring::npos &&
             text.find(L"data") != std::wstring::npos;
    Sleep(50);
  }
  ASSERT_TRUE(loaded) << "the page and its two frames within 20 s: "
                      << CefString(ClientProcess::PageText(window)).ToString();

  const std::string app = "https://localhost:" + std::to_string(port) + "/";
  struct Case {
    // In "media 2 3" the first number picks the frame and the second is the set of permissions
    // requested, which the log repeats as "requested 3".
    const wchar_t* command;
    std::string answer;
  } cases[] = {
      {L"media 0 3", "media access from " + app + ": requested 3, allowed 3"},
      {L"media 0 15", "media access from " + app + ": requested 15, allowed 15"},
      {L"media 1 3", "media access from " + app + ": requested 3, allowed 3"},
      // Another origin inside the web application's page.
      {L"media 2 3", "media access from null: requested 3, allowed 0"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(ClientProcess::RunPageScript(window, c.command))
        << CefString(c.command).ToString();
    expected.push_back(c.answer);
  }
  // The whole list is compared, so an extra, missing or reordered line fails as well as a wrong
  // answer.
  EXPECT_EQ(client_.LogTexts("permissions.cc"), expected);
  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD exit_code = 99;
  EXPECT_TRUE(client_.WaitForExit(20000, &exit_code)) << "the process's end";
}

}  // namespace
