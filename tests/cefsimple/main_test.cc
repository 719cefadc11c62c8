// The process entry's parts: the data folders, the set-time value, the crash
// dump's name and the relaunch.
#include "tests/cefsimple/main.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"
#include "tests/cefsimple/testing/test_paths.h"

namespace {

using testing_util::ExecutableFolder;

std::wstring Generic(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\')
      c = L'/';
  }
  return path;
}

// One test: every case uses the one folder beside the test program, and
// ctest runs the tests of a program side by side.
TEST(DataFoldersTest, MakesTheRootBesideTheExecutableKeepsOneAndFailsOnAFile) {
  const std::wstring folder = ExecutableFolder();
  const std::filesystem::path root = folder + L"cef_data";
  std::filesystem::remove_all(root);

  DataFolders folders;
  ASSERT_TRUE(InitDataFolders(folders));
  EXPECT_EQ(folders.root_dir, folder + L"cef_data/");
  EXPECT_EQ(folders.root_cache_dir, Generic(folder) + L"cef_data/");
  EXPECT_EQ(folders.cache_dir, Generic(folder) + L"cef_data/cache");
  EXPECT_EQ(folders.user_data_dir, Generic(folder) + L"cef_data/user_data");
  EXPECT_EQ(folders.root_cache_dir.find(L'\\'), std::wstring::npos);
  EXPECT_EQ(folders.module_path.find(L'/'), std::wstring::npos);
  EXPECT_EQ(folders.module_path.substr(0, folder.size()), folder);
  EXPECT_TRUE(std::filesystem::is_directory(root));
  // Only the outer folder is made.
  EXPECT_FALSE(std::filesystem::exists(root / "cache"));
  EXPECT_FALSE(std::filesystem::exists(root / "user_data"));

  std::ofstream(root / "marker") << "kept";
  DataFolders again;
  ASSERT_TRUE(InitDataFolders(again));
  EXPECT_TRUE(std::filesystem::exists(root / "marker"));
  std::filesystem::remove_all(root);

  // A file where the folder belongs.
  std::ofstream(root) << "in the way";
  DataFolders blocked;
  EXPECT_FALSE(InitDataFolders(blocked));
  std::filesystem::remove(root);
}

TEST(SetTimeValueTest, ReadsALeadingDecimalNumber) {
  struct Case {
    const wchar_t* text;
    bool valid;
    int64_t value;
  };
  const Case cases[] = {
      {L"133801632000000000", true, 133801632000000000},
      {L"133801632000000000abc", true, 133801632000000000},
      {L"  +42", true, 42},
      {L"-1", true, -1},
      {L"9223372036854775807", true, INT64_MAX},
      {L"-9223372036854775808", true, INT64_MIN},
      {L"9223372036854775808", false, 0},
      {L"-9223372036854775809", false, 0},
      {L"abc", false, 0},
      {L"", false, 0},
      {L"-", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << CefString(c.text).ToString());
    int64_t value = 12345;
    EXPECT_EQ(ParseSetTimeValue(c.text, &value), c.valid);
    EXPECT_EQ(value, c.valid ? c.value : 12345);
  }
}

TEST(CrashDumpFileNameTest, FolderInGenericFormAndAnUnpaddedStampWithoutHourOrSecond) {
  struct Case {
    const wchar_t* module_path;
    SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, ms
    const char* name;
  };
  const Case cases[] = {
      {L"C:\\Apps\\Client\\client.exe", {2025, 10, 5, 24, 13, 7, 45, 89},
       "C:/Apps/Client/error-2025-10-24-7-89.dmp"},
      // Another hour and second, the same name: the later dump replaces it.
      {L"C:\\Apps\\Client\\client.exe", {2025, 10, 5, 24, 10, 7, 12, 89},
       "C:/Apps/Client/error-2025-10-24-7-89.dmp"},
      {L"D:\\x.exe", {2026, 1, 4, 2, 23, 59, 59, 999},
       "D:/error-2026-1-2-59-999.dmp"},
      {L"", {2026, 12, 1, 21, 0, 0, 0, 0}, "C:/error-2026-12-21-0-0.dmp"},
      // Outside the ANSI code page: the name is UTF-8.
      {L"C:\\\u5ba2\u6237\\client.exe", {2026, 3, 1, 9, 8, 30, 0, 5},
       "C:/\xe5\xae\xa2\xe6\x88\xb7/error-2026-3-9-30-5.dmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrashDumpFileName(c.module_path, c.time), c.name);
  }
}

// Runs the relaunch step against the probe program and returns the
// arguments it was started with, or nullopt when nothing started.
class RelaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    probe_ = ExecutableFolder() + L"command_line_probe.exe";
    ASSERT_TRUE(std::filesystem::exists(probe_));
  }
  void TearDown() override { DeleteFileW(out_.c_str()); }

  // The probe's arguments after its program name; false when it did not run
  // within `wait_ms`. The request counts as the handler's when `posted`.
  bool Relaunch(RestartRequest* request, std::vector<std::wstring>* args,
                DWORD wait_ms = 15000, bool posted = true) {
    // Each launch reports to a file of its own, so that a late probe of an
    // earlier launch cannot answer for this one.
    static int launch = 0;
    out_ = ExecutableFolder() + L"probe_" +
           std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(launch++) + L".txt";
    DeleteFileW(out_.c_str());
    SetEnvironmentVariableW(L"KESTO_PROBE_OUT", out_.c_str());
    MSG msg = {};
    msg.message = WM_QUIT;
    msg.wParam = kRestartMessageTag;
    msg.lParam = reinterpret_cast<LPARAM>(request);
    if (posted)
      g_posted_restart_request = request;
    RelaunchIfRequested(msg, probe_);
    for (DWORD waited = 0; waited < wait_ms; waited += 50) {
      std::ifstream in(std::filesystem::path(out_), std::ios::binary);
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        int argc = 0;
        LPWSTR* argv =
            CommandLineToArgvW(CefString(text.str()).ToWString().c_str(), &argc);
        program_ = argc > 0 ? argv[0] : L"";
        args->assign(argv + (argc > 0 ? 1 : 0), argv + argc);
        LocalFree(argv);
        DeleteFileW(out_.c_str());
        return true;
      }
      Sleep(50);
    }
    return false;
  }

  std::wstring probe_;
  std::wstring out_;
  std::wstring program_;
};

TEST_F(RelaunchTest, PlainRestartStartsTheProgramWithoutArguments) {
  std::vector<std::wstring> args;
  ASSERT_TRUE(Relaunch(new RestartRequest{kRestartPlain, 0}, &args));
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(Generic(program_), Generic(probe_));
}

TEST_F(RelaunchTest, ElevatedRestartCarriesOnlyTheClockValue) {
  for (int64_t filetime : {int64_t{133801632000000000}, int64_t{-5}}) {
    std::vector<std::wstring> args;
    ASSERT_TRUE(Relaunch(new RestartRequest{kRestartElevatedSetTime, filetime},
                         &args));
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], L"--set-time=" + std::to_wstring(filetime));
  }
}

// Any process can post a tagged WM_QUIT to the main thread: only the request
// that the handler posted is read, and only once.
TEST_F(RelaunchTest, OnlyTheHandlersRequestLaunchesAndOnlyOnce) {
  std::vector<std::wstring> args;
  RestartRequest forged{kRestartPlain, 0};
  EXPECT_FALSE(Relaunch(&forged, &args, 1500, /*posted=*/false));
  // The handler's own request beside a forged one.
  auto* request = new RestartRequest{kRestartPlain, 0};
  g_posted_restart_request = request;
  EXPECT_FALSE(Relaunch(&forged, &args, 1500, /*posted=*/false));
  ASSERT_TRUE(Relaunch(request, &args, 15000, /*posted=*/false));
  // Replayed after it was freed.
  EXPECT_FALSE(Relaunch(request, &args, 1500, /*posted=*/false));
}

TEST_F(RelaunchTest, OtherKindsAndMessagesLaunchNothing) {
  std::vector<std::wstring> args;
  EXPECT_FALSE(Relaunch(new RestartRequest{3, 99}, &args, 1500));
  EXPECT_FALSE(Relaunch(nullptr, &args, 500));
  MSG plain = {};
  plain.message = WM_QUIT;
  RelaunchIfRequested(plain, probe_);
  Sleep(500);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

}  // namespace
