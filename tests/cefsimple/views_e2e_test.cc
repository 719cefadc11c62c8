// The real executable under Wine with --use-views: its views windows, their
// captions and restore command, their popups and the end of the
// process.
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "libcef_stand_in/testing/views_windows.h"
#include "tests/cefsimple/testing/client_process.h"

namespace {

using testing_util::ClientProcess;

const wchar_t kViewsPage[] =
    L"--use-views --url=data:text/html,<title>views%20page</title>hello";

// An 800 x 600 views window in the normal show state.
void ExpectOrdinaryViewsWindow(HWND window) {
  cef_stand_in::ExpectNormalViewsWindow(window, 800, 600);
}

// Wine answers no WM_GETICON from another process: the in-process tests
// check the views windows' icons.
TEST(ViewsClientTest, AnOrdinaryWindowWithThePagesCaptionKeptMaximized) {
  ClientProcess client;
  ASSERT_TRUE(client.Start(kViewsPage));
  HWND window = client.WaitForWindow();
  ExpectOrdinaryViewsWindow(window);
  EXPECT_TRUE(ClientProcess::WaitForPageText(window, L"hello"))
      << "the page's text";
  EXPECT_TRUE(ClientProcess::WaitForCaption(window, L"views page"))
      << "the page's title as the caption";

  // Minimized, then restored: the window comes back maximized.
  SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(window));
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(IsZoomed(window));

  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD exit_code = 99;
  ASSERT_TRUE(client.WaitForExit(20000, &exit_code)) << "the client's end";
  EXPECT_EQ(exit_code, 0u);
}

TEST(ViewsClientTest, PopupsGetWindowsOfTheirOwnAndTheLastCloseEndsTheClient) {
  ClientProcess client;
  ASSERT_TRUE(client.Start(kViewsPage));
  HWND main_window = client.WaitForWindow();
  ASSERT_NE(main_window, nullptr);
  ASSERT_TRUE(ClientProcess::WaitForCaption(main_window, L"views page"))
      << "the main window's caption";

  // A popup, then a popup of the popup.
  std::vector<HWND> windows = {main_window};
  for (const std::wstring title : {L"first", L"second"}) {
    SCOPED_TRACE(std::string(title.begin(), title.end()));
    ASSERT_TRUE(ClientProcess::RunPageScript(
        windows.back(),
        L"open 0 data:text/html,<title>" + title + L"</title>p"));
    HWND popup = client.WaitForNewWindow(windows);
    ASSERT_NE(popup, nullptr) << "the popup's window";
    ExpectOrdinaryViewsWindow(popup);
    EXPECT_TRUE(ClientProcess::WaitForCaption(popup, title))
        << "the popup's caption";
    windows.push_back(popup);
  }

  // The popups outlive the main window; the last window ends the client.
  DWORD exit_code = 99;
  for (HWND window : windows) {
    EXPECT_FALSE(client.WaitForExit(0, &exit_code)) << "an early end";
    PostMessageW(window, WM_CLOSE, 0, 0);
    for (int i = 0; i < 200 && IsWindow(window); ++i)
      Sleep(50);
    EXPECT_FALSE(IsWindow(window)) << "the window's close";
  }
  ASSERT_TRUE(client.WaitForExit(20000, &exit_code)) << "the client's end";
  EXPECT_EQ(exit_code, 0u);
}

}  // namespace
