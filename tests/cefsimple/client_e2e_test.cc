// The real executable under Wine: its window, its data folder, its
// sub-processes, its end and the set-time start mode.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"
#include "tests/cefsimple/testing/client_expectations.h"
#include "tests/cefsimple/testing/client_process.h"

namespace {

using testing_util::ChildProcesses;
using testing_util::ClientProcess;
using testing_util::CloseAndExpectExitCodeZero;

const wchar_t kPage[] = L"--url=data:text/html,hello";

bool ContainsPrefix(const std::vector<std::string>& texts,
                    const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.compare(0, prefix.size(), prefix) == 0;
  });
}


TEST(ClientTest, OpensAVisibleMaximizedWindowTitledByItsPageAndEndsWhenItCloses) {
  ClientProcess client;
  ASSERT_TRUE(client.Start(L"--url=data:text/html,<title>Kesto%20page</title>hello"));
  HWND window = client.WaitForWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(IsZoomed(window));
  // "Kesto" until the page's title replaces it: only the title is certain.
  for (int i = 0; i < 200 && ClientProcess::Caption(window) != L"Kesto page"; ++i)
    Sleep(50);
  EXPECT_EQ(ClientProcess::Caption(window), L"Kesto page");
  EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONULL),
            MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  MONITORINFO monitor = {sizeof(monitor)};
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT client_area;
  GetClientRect(window, &client_area);
  EXPECT_GE(client_area.right - client_area.left,
            monitor.rcWork.right - monitor.rcWork.left - 16);
  for (int i = 0; i < 100 && ClientProcess::PageText(window).empty(); ++i)
    Sleep(50);
  EXPECT_EQ(ClientProcess::PageText(window), L"hello");

  // Every browser has a renderer of the same executable.
  EXPECT_FALSE(ChildProcesses(client.pid()).empty());
  CloseAndExpectExitCodeZero(client, window);
}

TEST(ClientTest, CreatesItsDataFolderBesideTheExecutable) {
  ClientProcess client(L"deeper\\than\\usual");
  const std::filesystem::path data =
      std::filesystem::path(client.folder()) / "cef_data";
  ASSERT_TRUE(client.Start(kPage));
  HWND window = client.WaitForWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_TRUE(std::filesystem::is_directory(data / "cache"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "user_data"));
  CloseAndExpectExitCodeZero(client, window);
}

TEST(ClientTest, UsesAnExistingDataFolderAsFound) {
  ClientProcess client;
  const std::filesystem::path data =
      std::filesystem::path(client.folder()) / "cef_data";
  std::filesystem::create_directories(data);
  std::ofstream(data / "marker") << "kept";
  ASSERT_TRUE(client.Start(kPage));
  HWND window = client.WaitForWindow();
  ASSERT_NE(window, nullptr);
  CloseAndExpectExitCodeZero(client, window);
  EXPECT_TRUE(std::filesystem::exists(data / "marker"));
}

TEST(ClientTest, ASubProcessReturnsWithoutTouchingTheDataFolder) {
  ClientProcess client;
  ASSERT_TRUE(client.Start(L"--type=renderer"));
  DWORD exit_code = 99;
  ASSERT_TRUE(client.WaitForExit(20000, &exit_code));
  EXPECT_EQ(exit_code, 0u);
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::path(client.folder()) / "cef_data"));
}

TEST(ClientTest, SetTimeSetsTheClockBeforeStartingNormally) {
  FILETIME now_ft;
  GetSystemTimeAsFileTime(&now_ft);
  const int64_t now = (static_cast<int64_t>(now_ft.dwHighDateTime) << 32) |
                      now_ft.dwLowDateTime;
  struct Case {
    std::wstring value;
    // The start of the setting's record, or "" when no setting is tried.
    std::string record;
    const char* conversion_error;
  };
  const Case cases[] = {
      // Whether Wine takes a time this close to its own clock depends on
      // how long the start took.
      {std::to_wstring(now), "set system time with:" + std::to_string(now) + " err:",
       nullptr},
      {L"133801632000000000", "set system time with:133801632000000000 err:1314",
       nullptr},
      {L"133801632000000000xyz",
       "set system time with:133801632000000000 err:1314", nullptr},
      {L"-1", "set system time with:-1 err:87", "failed to convert systemtime"},
      {L"not-a-number", "", nullptr},
      {L"", "", nullptr},
      {L"99999999999999999999", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CefString(c.value).ToString());
    ClientProcess client;
    ASSERT_TRUE(client.Start(L"--set-time=" + c.value + L" " + kPage));
    HWND window = client.WaitForWindow();
    ASSERT_NE(window, nullptr);
    CloseAndExpectExitCodeZero(client, window);
    std::vector<std::string> ntp = client.LogTexts("ntp.cc");
    if (c.record.empty()) {
      EXPECT_TRUE(ntp.empty());
    } else {
      EXPECT_TRUE(ContainsPrefix(ntp, c.record));
    }
    if (c.conversion_error) {
      EXPECT_TRUE(ContainsPrefix(ntp, c.conversion_error));
    }
  }
}

}  // namespace

// Any process of the user can post a tagged WM_QUIT to the client's primary
// thread. The client then ends as after a plain quit and starts nothing;
// that the handler's own request does relaunch, RecoveryEndToEndTest's
// relaunch cases show.
TEST(ClientTest, AForgedRestartMessageEndsTheClientWithoutARestart) {
  const WPARAM kRestartTag = 20251024;
  // No memory at all, and memory that is no request.
  for (LPARAM forged : {LPARAM{0x10}, LPARAM{0x7ffe0000}}) {
    SCOPED_TRACE(forged);
    ClientProcess client;
    ASSERT_TRUE(client.Start(kPage));
    HWND window = client.WaitForWindow();
    ASSERT_NE(window, nullptr) << "no window within 20 s";
    bool posted = false;
    for (int i = 0; i < 50 && !posted; ++i) {
      posted = PostThreadMessageW(client.thread_id(), WM_QUIT, kRestartTag,
                                  forged);
      if (!posted)
        Sleep(100);
    }
    ASSERT_TRUE(posted) << "the main thread took no message within 5 s";
    DWORD exit_code = 99;
    ASSERT_TRUE(client.WaitForExit(20000, &exit_code))
        << "the client did not end within 20 s of the message";
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(client.WaitForOtherInstanceWindow(client.pid(), 3000), nullptr);
    EXPECT_TRUE(ContainsPrefix(client.LogTexts("main.cc"),
                               "a restart message that the client did not post"));
  }
}
