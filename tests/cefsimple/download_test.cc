// The client handler's downloads against the CEF stand-in: the proposed
// path in the Documents folder, the save dialog asked for, and the message
// box of a completed download. The Documents folder is pointed elsewhere
// for a while, in the sandbox's own Wine prefix only.
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/cef_download_handler.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/testing/dialog_util.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/fake_browser.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using testing_util::FakeBrowser;
using testing_util::RunOnUi;

// The per-user shell folder paths live under this key. Their values may hold unexpanded variables
// such as %USERPROFILE%, so the class below reads them without expansion.
const wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
    L"User Shell Folders";
const wchar_t kDocumentsValue[] = L"Personal";
// "导出成功", "提示".
const wchar_t kBoxText[] = L"\u5BFC\u51FA\u6210\u529F";
const wchar_t kBoxCaption[] = L"\u63D0\u793A";

std::string Utf8(const std::wstring& text) {
  return CefString(text).ToString();
}

// Points the user's Documents folder at `path` until it goes, then puts
// the value back as it was.
class ScopedDocumentsFolder {
 public:
  // Saves the old value before it writes the new one. RRF_NOEXPAND keeps variables in the stored
  // text as they are; an expanded copy would be written back as a fixed path. The first read asks
  // only for the size and type.
  explicit ScopedDocumentsFolder(const std::wstring& path) {
    DWORD size = 0;
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, kShellFolders, kDocumentsValue,
                              RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr,
                              &size) == ERROR_SUCCESS;
    if (had_value_) {
      old_.resize(size);
      RegGetValueW(HKEY_CURRENT_USER, kShellFolders, kDocumentsValue,
                   RRF_RT_ANY | RRF_NOEXPAND, &type_, old_.data(), &size);
      // The size query may ask for more room than the value needs. The second read sets `size` to
      // the bytes really copied, and only those may be written back.
      old_.resize(size);
    }
    // The registry counts bytes and wants the terminating null included: a path of 10 characters
    // is stored as (10 + 1) * 2 = 22 bytes.
    EXPECT_EQ(Set(REG_EXPAND_SZ, path.c_str(),
                  static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // A value that was absent before is deleted again rather than left empty, so the key ends up in
  // the state the constructor found.
  ~ScopedDocumentsFolder() {
    if (had_value_) {
      EXPECT_EQ(Set(type_, old_.data(), static_cast<DWORD>(old_.size())),
                ERROR_SUCCESS);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, kDocumentsValue);
    }
  }
  // A copy would restore the value a second time, possibly while another object still relies on
  // its own setting.
  ScopedDocumentsFolder(const ScopedDocumentsFolder&) = delete;
  ScopedDocumentsFolder& operator=(const ScopedDocumentsFolder&) = delete;

 private:
  static LSTATUS Set(DWORD type, const void* data, DWORD size) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, kDocumentsValue,
                           type, data, size);
  }

  bool had_value_ = false;
  // The registry type of the old value, written back with the bytes so that an expandable string
  // stays expandable.
  DWORD type_ = 0;
  std::vector<BYTE> old_;
};

// A folder below the temporary folder that does not exist yet, removed at
// the end.
class FreshFolder {
 public:
  // The process id keeps two test programs running at once apart. Anything left by an earlier
  // process with the same id is removed, and nothing is created: the tests need the folder to be
  // missing at first.
  FreshFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) /
            (L"kesto_documents_" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
  }
  ~FreshFolder() { fs::remove_all(root_); }
  FreshFolder(const FreshFolder&) = delete;
  FreshFolder& operator=(const FreshFolder&) = delete;

  // A folder inside, with a Chinese name: "文档".
  std::wstring documents() const { return (root_ / L"\u6587\u6863").wstring(); }

 private:
  fs::path root_;
};

// A drive letter that nothing maps.
std::wstring UnmappedFolder() {
  // Takes the first free letter from Q to Y: with Q: in use and R: free, the result is
  // R:\kesto\Documents. If all nine are mapped the result is empty, which the caller has to check.
  for (wchar_t drive = L'Q'; drive <= L'Y'; ++drive) {
    const std::wstring root = std::wstring(1, drive) + L":\\";
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR)
      return root + L"kesto\\Documents";
  }
  return std::wstring();
}

// Keeps each answer as a pair of UTF-8 path and dialog flag, in call order. Comparing the whole
// vector therefore also shows that Continue ran exactly once.
class RecordingCallback : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString& download_path, bool show_dialog) override {
    calls.emplace_back(download_path.ToString(), show_dialog);
  }
  std::vector<std::pair<std::string, bool>> calls;
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

enum class ItemState { kInProgress, kComplete, kCanceled, kInterrupted };

// A download that differs from the next only in its state. Since the four state queries compare
// against one value, exactly one of them is true for an item; sizes, id and names are fixed.
class FakeItem : public CefDownloadItem {
 public:
  explicit FakeItem(ItemState state) : state_(state) {}
  bool IsValid() override { return true; }
  bool IsInProgress() override { return state_ == ItemState::kInProgress; }
  bool IsComplete() override { return state_ == ItemState::kComplete; }
  bool IsCanceled() override { return state_ == ItemState::kCanceled; }
  bool IsInterrupted() override { return state_ == ItemState::kInterrupted; }
  int64_t GetReceivedBytes() override { return 10; }
  int64_t GetTotalBytes() override { return 10; }
  uint32_t GetId() override { return 1; }
  CefString GetURL() override { return "http://127.0.0.1/x"; }
  CefString GetFullPath() override { return "C:\\x"; }
  CefString GetSuggestedFileName() override { return "x"; }

 private:
  const ItemState state_;
  IMPLEMENT_REFCOUNTING(FakeItem);
};

// A browser whose host reports a window of the test's own.
class WindowedBrowser : public FakeBrowser {
 public:
  // The window is only borrowed: the test creates and destroys it. A null handle stands for a
  // browser without a window.
  explicit WindowedBrowser(HWND window)
      : FakeBrowser(1, [](int, bool) {}), window_(window) {}
  CefWindowHandle GetWindowHandle() override { return window_; }

 private:
  HWND window_;
};

class DownloadHandlerTest : public testing_util::CefTest {
 protected:
  void SetUp() override {
    testing_util::CefTest::SetUp();
    // The handler is made on the UI thread, and TearDown drops the fixture's reference there too,
    // before the base class tears down.
    RunOnUi([this] { handler_ = new SimpleHandler(false, nullptr); });
  }
  void TearDown() override {
    RunOnUi([this] { handler_ = nullptr; });
    testing_util::CefTest::TearDown();
  }

  // Runs OnBeforeDownload on the UI thread for a suggested name and returns what the handler told
  // the callback. The lambda takes its variables by reference, so the record is read only after
  // RunOnUi has returned.
  std::vector<std::pair<std::string, bool>> BeforeDownload(
      const std::wstring& name) {
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    RunOnUi([&] {
      handler_->OnBeforeDownload(new FakeBrowser(1, [](int, bool) {}),
                                 new FakeItem(ItemState::kInProgress), name,
                                 callback);
    });
    return callback->calls;
  }

  CefRefPtr<SimpleHandler> handler_;
};

TEST_F(DownloadHandlerTest, TargetIsTheDocumentsFolderAndTheNamesLastPart) {
  FreshFolder fresh;
  const std::wstring folder = fresh.documents();
  ScopedDocumentsFolder documents(folder);
  // Each proposed name is what follows the last separator, slash or backslash, or a drive's colon:
  // "a/b\c.txt" gives "c.txt" and "C:x.txt" gives "x.txt". The parts "." and ".." count as no
  // name, so such a download cannot leave the folder.
  const struct {
    std::wstring name;
    std::wstring proposed;
  } cases[] = {
      {L"\u5BFC\u51FA\u6570\u636E.xlsx", L"\u5BFC\u51FA\u6570\u636E.xlsx"},
      {L"report v2.final.csv", L"report v2.final.csv"},
      {L"", L""},
      {L"..\\..\\Windows\\evil.dll", L"evil.dll"},
      {L"../../evil.txt", L"evil.txt"},
      {L"a/b\\c.txt", L"c.txt"},
      {L"C:\\Windows\\System32\\x.dll", L"x.dll"},
      {L"C:x.txt", L"x.txt"},
      {L"\\\\server\\share\\f.txt", L"f.txt"},
      {L"sub\\", L""},
      {L"..", L""},
      {L".", L""},
      {L"dir\\..", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    // An empty proposed name still leaves the folder with its closing backslash, so the expected
    // text for ".." ends in "\".
    EXPECT_EQ(GetDownloadTargetPath(Utf8(c.name)),
              Utf8(folder + L"\\" + c.proposed));
  }
  // Missing before, the folder was made.
  EXPECT_TRUE(fs::is_directory(folder));

  // The handler proposes the same path in the save dialog.
  EXPECT_EQ(BeforeDownload(L"..\\\u5BFC\u51FA.xlsx"),
            (std::vector<std::pair<std::string, bool>>{
                {Utf8(folder + L"\\\u5BFC\u51FA.xlsx"), true}}));
}

// With Documents on a drive that does not exist, the target path is empty for any name tried, and
// the handler still goes on with the download, passing the empty path and asking for the dialog.
TEST_F(DownloadHandlerTest, NoDocumentsFolderLeavesThePathToTheDialog) {
  const std::wstring unmapped = UnmappedFolder();
  ASSERT_FALSE(unmapped.empty()) << "every drive letter is mapped";
  ScopedDocumentsFolder documents(unmapped);
  // The call fails and fills its buffer anyway; only the result counts.
  for (const char* name : {"", "report.xlsx"})
    EXPECT_EQ(GetDownloadTargetPath(name), "") << name;
  EXPECT_EQ(BeforeDownload(L"report.xlsx"),
            (std::vector<std::pair<std::string, bool>>{{"", true}}));
}

// The request method makes no difference to the answer, not even an empty one.
TEST_F(DownloadHandlerTest, EveryDownloadMayStart) {
  RunOnUi([this] {
    for (const char* method : {"GET", "POST", ""}) {
      EXPECT_TRUE(handler_->CanDownload(new FakeBrowser(1, [](int, bool) {}),
                                        "http://127.0.0.1/x.zip", method))
          << method;
    }
  });
}

TEST_F(DownloadHandlerTest, OnlyACompleteDownloadWithAWindowShowsTheBox) {
  HWND window = nullptr;
  RunOnUi([&] {
    // Created on the UI thread because Windows lets only the thread that created a window destroy
    // it; the last step of the test goes back there for that.
    window = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0,
                             300, 200, nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_NE(window, nullptr);
  const struct {
    const char* what;
    ItemState state;
    HWND window;
    bool box;
  } cases[] = {
      {"in progress", ItemState::kInProgress, window, false},
      {"cancelled", ItemState::kCanceled, window, false},
      {"interrupted", ItemState::kInterrupted, window, false},
      {"complete without a window", ItemState::kComplete, nullptr, false},
      {"complete", ItemState::kComplete, window, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A manual-reset event, set once OnDownloadUpdated has returned. A wait does not reset it, so
    // it can be polled while the box is open and waited for again afterwards.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CefRefPtr<CefBrowser> browser = new WindowedBrowser(c.window);
    CefRefPtr<CefDownloadItem> item = new FakeItem(c.state);
    // The box holds the UI thread until it is answered.
    CefPostTask(TID_UI,
                base::BindOnce(
                    [](SimpleHandler* handler, CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefDownloadItem> item, HANDLE done) {
                      // The task gets a bare handler pointer, which the fixture's reference keeps
                      // alive, while browser and item are held by references of their own.
                      handler->OnDownloadUpdated(browser, item, nullptr);
                      SetEvent(done);
                    },
                    handler_.get(), browser, item, done));
    // Where no box is expected the wait has to run out in full, so it is one second instead of
    // ten; the four such cases cost about four seconds together.
    HWND box = cef_stand_in::WaitForDialog(GetCurrentProcessId(), kBoxCaption,
                                           c.box ? 10000 : 1000);
    EXPECT_EQ(box != nullptr, c.box);
    if (box) {
      // The box must belong to the browser's window.
      EXPECT_EQ(GetWindow(box, GW_OWNER), window);
      EXPECT_EQ(Utf8(cef_stand_in::WindowText(
                    GetDlgItem(box, cef_stand_in::kMessageBoxTextId))),
                Utf8(kBoxText));
      // A wait of zero only looks at the event: WAIT_TIMEOUT means that the handler is still
      // inside the message box, as it should be until OK is pressed.
      EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT)
          << "returned before the box was answered";
      cef_stand_in::PressDialogButton(box, IDOK);
    }
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0)
        << "OnDownloadUpdated did not return";
    CloseHandle(done);
  }
  RunOnUi([window] { DestroyWindow(window); });
}

}  // namespace
