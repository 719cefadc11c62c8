// Downloads in the real executable under Wine: from a local HTTP server,
// through the save dialog into the Documents folder, ending in one message
// box. The tests answer the dialog and the box themselves.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"
#include "libcef_stand_in/testing/dialog_util.h"
#include "testing/http/canned_http_server.h"
#include "tests/cefsimple/testing/client_process.h"

namespace {

namespace fs = std::filesystem;
using cef_stand_in::PressDialogButton;
using cef_stand_in::ProcessDialogs;
using cef_stand_in::SaveDialogFileName;
using cef_stand_in::WaitForDialog;
using cef_stand_in::WindowText;
using testing_http::CannedHttpServer;
using testing_http::Response;
using testing_util::ClientProcess;

// "导出成功", "提示".
const wchar_t kBoxText[] = L"\u5BFC\u51FA\u6210\u529F";
const wchar_t kBoxCaption[] = L"\u63D0\u793A";
// Wine's message box keeps its icon in this static control.
const int kMessageBoxIconId = 0x0440;
const DWORD kDialogTimeoutMs = 20000;

std::string Utf8(const std::wstring& text) {
  return CefString(text).ToString();
}

fs::path DocumentsFolder() {
  wchar_t profile[MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  return fs::path(std::wstring(profile, length)) / L"Documents";
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that no shift or truncation keeps equal.
std::string Payload(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(i * 131 + i / 997);
  return data;
}

bool Answers(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000,
                             &result) != 0;
}

std::vector<HWND> MessageBoxes(DWORD pid) {
  return ProcessDialogs(pid, kBoxCaption);
}

TEST(DownloadE2eTest, SavedFilesArriveInDocumentsAndEndInOneMessageBox) {
  const fs::path documents = DocumentsFolder();
  ASSERT_TRUE(fs::is_directory(documents)) << Utf8(documents.wstring());
  // Outside the test sandbox Wine links the folder to the machine's home,
  // which the test must not write into.
  ASSERT_FALSE(GetFileAttributesW(documents.c_str()) &
               FILE_ATTRIBUTE_REPARSE_POINT)
      << "the Documents folder is a link; run the test in tools/sandbox.sh";
  const std::string payload = Payload(1024 * 1024 + 3);
  struct Case {
    const char* what;
    std::string disposition;
    // The download is a frame's of a page, else the main frame's.
    bool in_sub_frame;
    // The name proposed, and saved, in the Documents folder.
    std::wstring name;
    int answer;
  };
  const Case cases[] = {
      {"Chinese name by RFC 5987, the main frame's navigation",
       "attachment; filename*=UTF-8''%E5%AF%BC%E5%87%BA%E6%95%B0%E6%8D%AE.xlsx",
       false, L"\u5BFC\u51FA\u6570\u636E.xlsx", IDOK},
      {"a name that climbs out of the folder, from a frame of a page",
       "attachment; filename=\"..\\\\..\\\\..\\\\kesto_escape.txt\"", true,
       L"kesto_escape.txt", IDOK},
      {"a cancelled dialog", "attachment; filename=cancelled.bin", false,
       L"cancelled.bin", IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = documents / c.name;
    const fs::path partial = target.wstring() + L".crdownload";
    fs::remove(target);
    CannedHttpServer server(
        {{"/export", Response("200 OK",
                              "Content-Type: application/octet-stream\r\n"
                              "Content-Length: " +
                                  std::to_string(payload.size()) +
                                  "\r\n"
                                  "Content-Disposition: " +
                                  c.disposition + "\r\n",
                              payload)},
         {"/page", Response("200 OK", "Content-Type: text/html\r\n",
                            "<html><body>exports<iframe src=\"/export\">"
                            "</iframe></body></html>")}});
    // Slow enough to watch the file grow, and only once the dialog is
    // answered, so that no socket buffer takes the whole body meanwhile.
    server.Pace(32 * 1024, 20, true);
    ClientProcess client;
    ASSERT_TRUE(client.Start(L"--url=" +
                             server.Url(c.in_sub_frame ? "/page" : "/export")));
    HWND window = client.WaitForWindow();
    ASSERT_NE(window, nullptr);

    HWND dialog = WaitForDialog(client.pid(), cef_stand_in::kSaveDialogCaption,
                                kDialogTimeoutMs);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), window);
    EXPECT_EQ(Utf8(SaveDialogFileName(dialog)), Utf8(c.name));
    // The dialog shows the folder by its display name.
    EXPECT_EQ(
        WindowText(GetDlgItem(dialog, cef_stand_in::kSaveDialogFolderBox)),
        L"Documents");
    EXPECT_TRUE(Answers(window)) << "the window hangs while the dialog is open";
    PressDialogButton(dialog, c.answer);
    server.Release();

    if (c.answer == IDCANCEL) {
      // The saved cases above show that a box would be seen.
      Sleep(3000);
      EXPECT_TRUE(MessageBoxes(client.pid()).empty());
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(partial));
      continue;
    }

    // The body goes to the disk as it comes.
    bool saw_partial = false;
    HWND box = nullptr;
    for (ULONGLONG deadline = GetTickCount64() + kDialogTimeoutMs;
         !box && GetTickCount64() < deadline; Sleep(20)) {
      std::error_code error;
      const auto size = fs::file_size(partial, error);
      if (!error && size > 0 && size < payload.size()) {
        saw_partial = true;
        EXPECT_TRUE(Answers(window)) << "the window hangs while streaming";
      }
      std::vector<HWND> boxes = MessageBoxes(client.pid());
      if (!boxes.empty())
        box = boxes.front();
    }
    ASSERT_NE(box, nullptr) << "no message box after the download";
    EXPECT_TRUE(saw_partial);
    EXPECT_TRUE(Contents(target) == payload)
        << fs::exists(target) << " " << Contents(target).size();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(documents / ".." / ".." / ".." / c.name));

    EXPECT_EQ(GetWindow(box, GW_OWNER), window);
    EXPECT_EQ(
        Utf8(WindowText(GetDlgItem(box, cef_stand_in::kMessageBoxTextId))),
        Utf8(kBoxText));
    // MB_ICONINFORMATION alone: an icon and an OK button only.
    EXPECT_NE(
        SendMessageW(GetDlgItem(box, kMessageBoxIconId), STM_GETICON, 0, 0), 0);
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDNO), nullptr);
    PressDialogButton(box, IDOK);
    Sleep(1500);
    EXPECT_TRUE(MessageBoxes(client.pid()).empty()) << "more than one box";
    fs::remove(target);
  }
}

}  // namespace
