// The clock recovery of the real executable under Wine: a page whose
// certificate has expired, from a local TLS server that the Wine prefix
// trusts, and local NTP servers reached through the real host names.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"
#include "tests/cefsimple/simple_app.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/client_process.h"
#include "tests/cefsimple/testing/fake_ntp_server.h"

namespace {

using ntp_testing::FakeNtpServer;
using ntp_testing::NtpReply;
using testing_util::ClientProcess;
using testing_util::KillWindowProcess;

const std::wstring kExpiredPage =
    L"--url=https://localhost:" + std::to_wstring(KESTO_TLS_PORT_CLIENT_EXPIRED) +
    L"/index.html";

// The heading that a status page shows.
std::wstring Heading(const char* page) {
  std::string bytes(page);
  const std::string open = "<html><bodybgcolor=\"white\"><h2>";
  const std::string close = "</h2></body></html>";
  bytes = bytes.substr(open.size(), bytes.size() - open.size() - close.size());
  std::wstring text(bytes.size(), L'\0');
  int len = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()),
                                text.data(), static_cast<int>(text.size()));
  text.resize(len);
  return text;
}

// The pages that a window shows, in order, until `last` shows or the time
// is up.
std::vector<std::wstring> WatchPages(HWND window, const std::wstring& last,
                                     DWORD timeout_ms = 30000) {
  std::vector<std::wstring> seen;
  for (DWORD waited = 0; waited < timeout_ms && IsWindow(window); waited += 25) {
    std::wstring text = ClientProcess::PageText(window);
    if (!text.empty() && (seen.empty() || seen.back() != text))
      seen.push_back(text);
    if (text == last)
      break;
    Sleep(25);
  }
  return seen;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The instance that a relaunch started: its window shows the default start
// page, which does not resolve in the sandbox.
HWND ExpectRelaunchedOnTheDefaultPage(ClientProcess& client) {
  DWORD exit_code = 99;
  EXPECT_TRUE(client.WaitForExit(20000, &exit_code));
  EXPECT_EQ(exit_code, 0u);
  HWND relaunched = client.WaitForOtherInstanceWindow(client.pid());
  EXPECT_NE(relaunched, nullptr);
  if (!relaunched)
    return nullptr;
  const std::wstring failed =
      L"Failed to load URL " + CefString(kDefaultStartUrl).ToWString();
  std::wstring text;
  for (int i = 0; i < 400 && !StartsWith(text, failed); ++i) {
    Sleep(50);
    text = ClientProcess::PageText(relaunched);
  }
  EXPECT_TRUE(StartsWith(text, failed)) << CefString(text).ToString();
  return relaunched;
}

// Starts the client on the expired page, with `switches` before the
// address, and returns its window and the pages that it showed, up to
// `last`.
std::vector<std::wstring> RecoverUntil(ClientProcess& client, const char* last,
                                       HWND* window,
                                       const std::wstring& switches = L"") {
  *window = nullptr;
  if (!client.Start(switches + kExpiredPage))
    return {};
  *window = client.WaitForWindow();
  if (!*window)
    return {};
  return WatchPages(*window, Heading(last));
}

// Starts the client on the expired page and expects the recovery to end on
// the failed page, with the window staying open on it; returns the window.
HWND ExpectTheFailedPageStays(ClientProcess& client) {
  HWND window;
  std::vector<std::wstring> pages =
      RecoverUntil(client, kClockFailedPage, &window);
  EXPECT_NE(window, nullptr);
  if (!window || pages.empty())
    return nullptr;
  EXPECT_EQ(pages.back(), Heading(kClockFailedPage));
  Sleep(3000);  // longer than the pause before a restart
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(ClientProcess::PageText(window), Heading(kClockFailedPage));
  return window;
}

// The pages of a recovery that ends in a restart with `outcome`.
std::vector<std::wstring> RestartPages(const char* outcome) {
  return {Heading(kClockErrorPage), Heading(kClockCorrectingPage),
          Heading(outcome)};
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

TEST(RecoveryEndToEndTest, ClockSetRelaunchesPlainly) {
  // From a native window and from a views window alike.
  const struct {
    const wchar_t* switches;
    const wchar_t* window_class;
  } kinds[] = {{L"", L"CefBrowserWindow"}, {L"--use-views ", L"CefViewsWindow"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(CefString(kind.window_class).ToString());
    FakeNtpServer ntp({{0, NtpReply::AtBoundary(0)}});
    ASSERT_TRUE(ntp.ok());
    ClientProcess client;
    HWND window;
    EXPECT_EQ(RecoverUntil(client, kClockCorrectedPage, &window, kind.switches),
              RestartPages(kClockCorrectedPage));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ClassOf(window), kind.window_class);
    HWND relaunched = ExpectRelaunchedOnTheDefaultPage(client);
    ASSERT_NE(relaunched, nullptr);
    // A plain relaunch carries no set-time, nor any other switch.
    EXPECT_TRUE(client.LogTexts("ntp.cc", ProcessOf(relaunched)).empty());
    EXPECT_EQ(ClassOf(relaunched), L"CefBrowserWindow");
    EXPECT_TRUE(Contains(client.LogTexts("simple_handler.cc", client.pid()),
                         "posting the message to the handler,timestamp:0"));
    KillWindowProcess(relaunched);
  }
}

TEST(RecoveryEndToEndTest, MissingPrivilegeRelaunchesWithTheServersTime) {
  FakeNtpServer ntp({{0, NtpReply::At(1735689600)}});
  ASSERT_TRUE(ntp.ok());
  ClientProcess client;
  HWND window;
  EXPECT_EQ(RecoverUntil(client, kClockPermissionPage, &window),
            RestartPages(kClockPermissionPage));
  ASSERT_NE(window, nullptr);
  HWND relaunched = ExpectRelaunchedOnTheDefaultPage(client);
  ASSERT_NE(relaunched, nullptr);
  EXPECT_TRUE(Contains(client.LogTexts("ntp.cc", client.pid()),
                       "set system time with:133801632000000000 err:1314"));
  // The relaunched instance sets the clock at its start.
  EXPECT_TRUE(Contains(client.LogTexts("ntp.cc", ProcessOf(relaunched)),
                       "set system time with:133801632000000000 err:1314"));
  KillWindowProcess(relaunched);
}

TEST(RecoveryEndToEndTest, NoUsableServerLeavesTheFailedPageOpen) {
  // Every server answers at once, with a time that cannot be used.
  FakeNtpServer ntp({}, NtpReply::WithNtpSeconds(0));
  ASSERT_TRUE(ntp.ok());
  ClientProcess client;
  HWND window = ExpectTheFailedPageStays(client);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ntp.asked_hosts().size(), 15u);
  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD exit_code = 99;
  EXPECT_TRUE(client.WaitForExit(20000, &exit_code));
  EXPECT_EQ(exit_code, 0u);
}

// The client's per-user record of recovery restarts. The recovery tests
// that reach it do not run side by side (they share the NTP ports).
std::wstring PerUserRecord() {
  wchar_t folder[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr,
                              SHGFP_TYPE_CURRENT, folder))) {
    return L"";
  }
  return std::wstring(folder) + L"\\Kesto\\recovery_restart.txt";
}

void RemovePerUserRecord() {
  std::error_code error;
  std::filesystem::remove(PerUserRecord(), error);
}

std::string ReadRecord(const std::wstring& file) {
  std::ifstream in{std::filesystem::path(file)};
  std::string text;
  in >> text;
  return text;
}

// A second recovery restart soon after the first takes the failed road
// instead, wherever the record could be kept: in the data folder, else in the
// per-user folder; where neither can hold it, no recovery restarts at all.
TEST(RecoveryEndToEndTest, ARestartSoonAfterTheLastTakesTheFailedRoadWhereverItIsRecorded) {
  struct Case {
    const char* what;
    bool data_folder_is_a_file;
    bool data_record_is_a_folder;
    bool per_user_record_is_a_folder;
    bool first_restarts;
  };
  const Case cases[] = {
      {"in the data folder", false, false, false, true},
      {"cef_data is a file", true, false, false, true},
      {"the data folder's record is a folder", false, true, false, true},
      {"neither can hold it", true, false, true, false},
  };
  ASSERT_FALSE(PerUserRecord().empty());
  FakeNtpServer ntp({{0, NtpReply::AtBoundary(0)}});
  ASSERT_TRUE(ntp.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemovePerUserRecord();
    ClientProcess client;
    // A folder in the place of a file stops its creation: the tests run as
    // an administrator whom permissions do not stop.
    const std::wstring data_folder = client.folder() + L"\\cef_data";
    if (c.data_folder_is_a_file)
      std::ofstream{std::filesystem::path(data_folder)} << "not a folder";
    if (c.data_record_is_a_folder)
      std::filesystem::create_directories(data_folder + L"\\recovery_restart.txt");
    if (c.per_user_record_is_a_folder)
      std::filesystem::create_directories(PerUserRecord());

    if (c.first_restarts) {
      ASSERT_TRUE(client.Start(kExpiredPage));
      HWND relaunched = ExpectRelaunchedOnTheDefaultPage(client);
      ASSERT_NE(relaunched, nullptr);
      KillWindowProcess(relaunched);
      const bool in_data_folder =
          !c.data_folder_is_a_file && !c.data_record_is_a_folder;
      EXPECT_FALSE(ReadRecord(in_data_folder
                                  ? data_folder + L"\\recovery_restart.txt"
                                  : PerUserRecord())
                       .empty());
    }

    // The certificate is still expired: a clock that is right cannot help.
    ASSERT_NE(ExpectTheFailedPageStays(client), nullptr);
    EXPECT_EQ(client.WaitForOtherInstanceWindow(client.pid(), 500), nullptr);
    std::vector<std::string> texts =
        client.LogTexts("simple_handler.cc", client.pid());
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) {
                              return text.find("cannot record a restart") !=
                                     std::string::npos;
                            }),
              c.first_restarts ? 0 : 1);
    client.Kill();
    std::error_code error;
    std::filesystem::remove_all(PerUserRecord(), error);
  }
}

// Closing the window during a recovery ends the client at once, although its
// NTP walk (silent servers: 5 s each) would go on for more than a minute,
// and nothing follows: no restart.
TEST(RecoveryEndToEndTest, ClosingTheWindowDuringTheWalkEndsTheClientAtOnce) {
  FakeNtpServer ntp({}, NtpReply::Silent());
  ASSERT_TRUE(ntp.ok());
  ClientProcess client;
  HWND window;
  std::vector<std::wstring> pages =
      RecoverUntil(client, kClockCorrectingPage, &window);
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(pages.empty());
  ASSERT_EQ(pages.back(), Heading(kClockCorrectingPage));
  Sleep(2500);  // 2 s after the correcting page the walk begins
  ASSERT_FALSE(ntp.asked_hosts().empty()) << "the walk did not begin";
  const ULONGLONG closed_at = GetTickCount64();
  PostMessageW(window, WM_CLOSE, 0, 0);
  DWORD exit_code = 99;
  EXPECT_TRUE(client.WaitForExit(5000, &exit_code))
      << "the client did not end";
  EXPECT_LT(GetTickCount64() - closed_at, 1000u);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(client.WaitForOtherInstanceWindow(client.pid(), 1000), nullptr);
  EXPECT_TRUE(client.LogTexts("simple_handler.cc", client.pid()).empty());
}

}  // namespace
