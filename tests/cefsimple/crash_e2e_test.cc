// Crashes of the real executable under Wine: the dump that each begins
// beside the executable, its name, and how the process ends. A full dump of
// the client is some 300 MB and takes minutes on a busy machine, so the
// cases watch it grow past the size of a dump without memory and end the
// process there; each deletes what it caused.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"
#include "tests/cefsimple/testing/client_expectations.h"
#include "tests/cefsimple/testing/client_process.h"

namespace {

using testing_util::ChildProcesses;
using testing_util::ClientProcess;
using testing_util::CloseAndExpectExitCodeZero;

const DWORD kAccessViolation = 0xC0000005;
// A dump of the process's memory, not of its threads alone: a dump without
// memory, or one written on a thread without stack, stays far smaller.
const uint64_t kFullDumpSize = 20 * 1024 * 1024;
// How long a crash may take to start and its dump to be written: a dump of
// 300 MB took one to two minutes here on a busy machine.
const DWORD kCrashTimeoutMs = 240000;

const char kPlaceholder[] = "an earlier dump";

// The local time as a count of 100 ns, the way the dump's stamp reads it.
uint64_t Ticks(const SYSTEMTIME& time) {
  FILETIME file_time = {};
  SystemTimeToFileTime(&time, &file_time);
  return (uint64_t{file_time.dwHighDateTime} << 32) | file_time.dwLowDateTime;
}

SYSTEMTIME LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

// The dump file name pattern: year, month, day, minute, millisecond.
const std::wregex& DumpName() {
  static const std::wregex pattern(LR"(error-(\d+)-(\d+)-(\d+)-(\d+)-(\d+)\.dmp)");
  return pattern;
}

// Whether the stamp of `name` can stand for a local time between `from` and
// `to`: the hour and the second, which it leaves out, may be any.
bool StampWithin(const std::wstring& name, uint64_t from, uint64_t to) {
  std::wsmatch m;
  if (!std::regex_match(name, m, DumpName()))
    return false;
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(std::stoi(m[1]));
  time.wMonth = static_cast<WORD>(std::stoi(m[2]));
  time.wDay = static_cast<WORD>(std::stoi(m[3]));
  time.wMinute = static_cast<WORD>(std::stoi(m[4]));
  time.wMilliseconds = static_cast<WORD>(std::stoi(m[5]));
  for (WORD hour = 0; hour < 24; ++hour) {
    for (WORD second = 0; second < 60; ++second) {
      time.wHour = hour;
      time.wSecond = second;
      const uint64_t ticks = Ticks(time);
      if (ticks >= from && ticks <= to)
        return true;
    }
  }
  return false;
}

// Every dump file name that a crash in the next `seconds` can take.
std::vector<std::wstring> NamesOfTheNextSeconds(const SYSTEMTIME& from,
                                                int seconds) {
  std::set<std::tuple<int, int, int, int>> minutes;
  const uint64_t start = Ticks(from);
  for (int s = 0; s <= seconds; ++s) {
    const uint64_t ticks = start + uint64_t{10000000} * s;
    FILETIME file_time = {static_cast<DWORD>(ticks),
                          static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME t;
    FileTimeToSystemTime(&file_time, &t);
    minutes.insert({t.wYear, t.wMonth, t.wDay, t.wMinute});
  }
  std::vector<std::wstring> names;
  for (const auto& [year, month, day, minute] : minutes) {
    for (int ms = 0; ms < 1000; ++ms) {
      wchar_t name[64];
      swprintf(name, 64, L"error-%d-%d-%d-%d-%d.dmp", year, month, day, minute,
               ms);
      names.push_back(name);
    }
  }
  return names;
}

// The dump files and folders of that name pattern in `folder`.
std::vector<std::filesystem::path> DumpEntries(const std::wstring& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (std::regex_match(entry.path().filename().wstring(), DumpName()))
      entries.push_back(entry.path());
  }
  return entries;
}

bool IsPlaceholder(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  return text == kPlaceholder;
}

std::wstring GenericFolder(const ClientProcess& client) {
  std::wstring folder = client.folder() + L"\\";
  for (wchar_t& c : folder) {
    if (c == L'\\')
      c = L'/';
  }
  return folder;
}

// A dump file in `folder` (not a placeholder) of at least `size` bytes,
// waiting up to `timeout_ms` while it is written. Its signature comes last.
std::optional<std::filesystem::path> WaitForDump(const std::wstring& folder,
                                                 uint64_t size,
                                                 DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
    for (const auto& path : DumpEntries(folder)) {
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error) || IsPlaceholder(path))
        continue;
      if (std::filesystem::file_size(path, error) >= size && !error)
        return path;
    }
    Sleep(100);
  }
  return std::nullopt;
}

// A browser-process crash while the names that it can take are occupied:
// by earlier dumps (files), which it replaces, or by folders, which stop it.
struct BrowserCrashCase {
  const char* label;
  const wchar_t* subfolder;
  bool names_are_folders;
};

class BrowserCrashTest : public testing::TestWithParam<BrowserCrashCase> {};

TEST_P(BrowserCrashTest, DumpsBesideTheExecutableUnderTheLocalTimesName) {
  const BrowserCrashCase& c = GetParam();
  ClientProcess client(c.subfolder);
  // The crash comes within seconds of the start; the names cover a minute
  // from it.
  const int kWindowSeconds = 60;
  const SYSTEMTIME start = LocalNow();
  const std::vector<std::wstring> names =
      NamesOfTheNextSeconds(start, kWindowSeconds);
  for (const std::wstring& name : names) {
    const std::filesystem::path path = client.folder() + L"\\" + name;
    if (c.names_are_folders)
      ASSERT_TRUE(std::filesystem::create_directory(path));
    else
      std::ofstream(path, std::ios::binary) << kPlaceholder;
  }

  ASSERT_TRUE(client.Start(L"--url=chrome://inducebrowsercrashforrealz"));
  if (c.names_are_folders) {
    DWORD exit_code = 0;
    ASSERT_TRUE(client.WaitForExit(kCrashTimeoutMs, &exit_code))
        << "the browser process did not end after its crash within "
        << kCrashTimeoutMs << " ms";
    // The process never goes on after the filter: it ends with the exception.
    EXPECT_EQ(exit_code, kAccessViolation);
  } else {
    // Writing the whole dump takes minutes on a busy machine; one that has
    // passed the size of a dump without memory is a full one on its way.
    ASSERT_TRUE(WaitForDump(client.folder(), kFullDumpSize, kCrashTimeoutMs))
        << "no dump reached " << kFullDumpSize << " bytes within "
        << kCrashTimeoutMs << " ms";
    client.Kill();
  }
  const SYSTEMTIME end = LocalNow();

  const std::vector<std::filesystem::path> entries = DumpEntries(client.folder());
  EXPECT_EQ(entries.size(), names.size())
      << "a dump under a name that was not occupied: the crash came later "
         "than the occupied names' minute, or under another pattern";
  std::vector<std::filesystem::path> dumps;
  for (const auto& path : entries) {
    if (!std::filesystem::is_directory(path) && !IsPlaceholder(path))
      dumps.push_back(path);
  }
  const std::vector<std::string> errors = client.LogTexts("main.cc");
  if (c.names_are_folders) {
    EXPECT_TRUE(dumps.empty());
    ASSERT_EQ(errors.size(), 1u);
    const std::regex create_failed("failed to create (.*) 5 is not directory");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(errors[0], m, create_failed)) << errors[0];
    // The whole name: the executable's folder in generic form and the stamp.
    const std::wstring name = CefString(m[1].str()).ToWString();
    const std::wstring folder = GenericFolder(client);
    ASSERT_EQ(name.substr(0, folder.size()), folder);
    EXPECT_TRUE(StampWithin(name.substr(folder.size()), Ticks(start), Ticks(end)))
        << m[1].str();
  } else {
    EXPECT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(StampWithin(dumps[0].filename().wstring(), Ticks(start),
                            Ticks(end)))
        << dumps[0].filename().string();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    BrowserCrashTest,
    testing::Values(
        // A folder name beyond the ANSI code page (1252 here).
        BrowserCrashCase{"ReplacesAnEarlierDumpInAFolderOfChineseName",
                         L"\u5ba2\u6237\u7aef", false},
        BrowserCrashCase{"ReportsANameThatCannotBeCreated", L"app", true}),
    [](const testing::TestParamInfo<BrowserCrashCase>& info) {
      return std::string(info.param.label);
    });

// Waits for `process` to end; its exit code, or nullopt on time-out.
std::optional<DWORD> WaitForProcess(DWORD pid, DWORD timeout_ms) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process)
    return std::nullopt;
  std::optional<DWORD> result;
  DWORD code = 0;
  if (WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process, &code)) {
    result = code;
  }
  CloseHandle(process);
  return result;
}

// The renderer of the client's one browser, waiting up to 10 s for it.
std::optional<DWORD> WaitForRenderer(const ClientProcess& client) {
  for (int i = 0; i < 200; ++i) {
    const std::vector<DWORD> children = ChildProcesses(client.pid());
    if (children.size() == 1)
      return children[0];
    Sleep(50);
  }
  return std::nullopt;
}

bool Responds(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000,
                             &result) != 0;
}

TEST(RendererCrashTest, OnlyAMainFrameNavigationCrashesTheRenderer) {
  // From iframes the crash addresses are loads that fail.
  {
    ClientProcess client;
    ASSERT_TRUE(client.Start(
        L"--url=\"data:text/html,<iframe src=chrome://crash></iframe>"
        L"<iframe src=chrome://inducebrowsercrashforrealz></iframe>\""));
    HWND window = client.WaitForWindow();
    ASSERT_NE(window, nullptr) << "no window within 20 s";
    size_t error_pages = 0;
    for (int i = 0; i < 200 && error_pages < 2; ++i) {
      Sleep(100);
      const std::wstring text = ClientProcess::PageText(window);
      error_pages = (text.find(L"chrome://crash") != std::wstring::npos) +
                    (text.find(L"chrome://inducebrowsercrashforrealz") !=
                     std::wstring::npos);
    }
    ASSERT_EQ(error_pages, 2u) << "the iframes' error pages did not show "
                                  "within 20 s";
    const std::optional<DWORD> renderer = WaitForRenderer(client);
    ASSERT_TRUE(renderer.has_value()) << "no renderer within 10 s";
    EXPECT_FALSE(WaitForProcess(*renderer, 1000).has_value());
    EXPECT_TRUE(DumpEntries(client.folder()).empty());
    CloseAndExpectExitCodeZero(client, window);
  }
  // The same address in the main frame.
  ClientProcess client;
  ASSERT_TRUE(client.Start(L"--url=chrome://crash"));
  HWND window = client.WaitForWindow();
  ASSERT_NE(window, nullptr) << "no window within 20 s";
  const std::optional<DWORD> renderer = WaitForRenderer(client);
  ASSERT_TRUE(renderer.has_value()) << "no renderer within 10 s";
  // The renderer's dump file appears in the executable's folder: the crash
  // reached the renderer's own filter. Writing it whole takes minutes on a
  // busy machine and shows nothing that the other dumps do not, so the
  // renderer is ended once it has begun.
  const std::optional<std::filesystem::path> dump =
      WaitForDump(client.folder(), 0, kCrashTimeoutMs);
  ASSERT_TRUE(dump.has_value())
      << "no dump began within " << kCrashTimeoutMs << " ms";
  EXPECT_EQ(DumpEntries(client.folder()).size(), 1u);
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                   *renderer)) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
  // The browser's window stays open and answers.
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(Responds(window));
  CloseAndExpectExitCodeZero(client, window);
}

TEST(StackOverflowCrashTest, AWorkerThreadsOverflowGetsAFullDump) {
  ClientProcess probe(L"app", L"stack_overflow_probe.exe");
  ASSERT_TRUE(probe.Start(L""));
  // Written on the failing thread, the dump stayed an empty file.
  ASSERT_TRUE(WaitForDump(probe.folder(), kFullDumpSize, kCrashTimeoutMs))
      << "no dump reached " << kFullDumpSize << " bytes within "
      << kCrashTimeoutMs << " ms";
  EXPECT_EQ(DumpEntries(probe.folder()).size(), 1u);
}

}  // namespace
