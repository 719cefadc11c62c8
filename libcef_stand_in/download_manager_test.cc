// Downloads as a client sees them: navigations whose responses are
// downloads, the download handler's callbacks in order, the save dialog
// (answered by the test), the file and its end states.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_download_handler.h"
#include "libcef_stand_in/testing/dialog_util.h"
#include "testing/http/canned_http_server.h"

namespace {

namespace fs = std::filesystem;
using testing_http::CannedHttpServer;
using testing_http::Response;

// Events are recorded as UTF-8 strings, so wide paths and dialog texts are converted here before
// they are compared with them.
std::string Utf8(const std::wstring& text) {
  return CefString(text).ToString();
}

class EmptyApp : public CefApp {
  IMPLEMENT_REFCOUNTING(EmptyApp);
};

// kDialog and kDirect both continue the download, with and without the save dialog. kNever lets
// OnBeforeDownload return without using the callback, and kRefuse makes CanDownload return false.
enum class Reply { kDialog, kDirect, kNever, kRefuse };

// Answers downloads as told and records the callbacks, in order.
class DownloadClient : public CefClient,
                       public CefDownloadHandler,
                       public CefLoadHandler {
 public:
  DownloadClient(Reply reply, std::wstring target, bool cancel_midway)
      : reply_(reply),
        target_(std::move(target)),
        cancel_midway_(cancel_midway) {}

  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

  bool CanDownload(CefRefPtr<CefBrowser> browser,
                   const CefString& url,
                   const CefString& method) override {
    Add("can download " + method.ToString());
    // Taken here because this callback comes before any dialog opens. The tests need the handle to
    // check the dialog's owner and to close the browser.
    window_ = browser->GetHost()->GetWindowHandle();
    return reply_ != Reply::kRefuse;
  }
  void OnBeforeDownload(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefDownloadItem> item,
      const CefString& suggested_name,
      CefRefPtr<CefBeforeDownloadCallback> callback) override {
    Add("before " + suggested_name.ToString() + " " + State(item));
    if (reply_ != Reply::kNever)
      callback->Continue(target_, reply_ == Reply::kDialog);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override {
    // Progress reports take the early return below, so the byte counts and the path are recorded
    // for end states only.
    if (item->IsInProgress()) {
      // Consecutive progress reports count as one.
      if (!cancel_midway_ || item->GetReceivedBytes() == 0) {
        // How many progress reports arrive depends on timing. Folding a run of them into one event
        // lets a test compare the whole list exactly.
        if (events().empty() || events().back() != "updated in progress")
          Add("updated in progress");
      } else {
        // Reached only with cancel_midway_ and once bytes have arrived, so the cancel meets a
        // transfer under way and not one about to start.
        callback->Cancel();
        Add("cancel asked");
      }
      return;
    }
    // A saved file of 204811 bytes with an announced length gives "updated complete 204811/204811
    // <path>". The tests match the front and the tail of this string separately.
    Add("updated " + State(item) + " " +
        std::to_string(item->GetReceivedBytes()) + "/" +
        std::to_string(item->GetTotalBytes()) + " " +
        item->GetFullPath().ToString());
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode code,
                   const CefString& text,
                   const CefString& url) override {
    Add(std::string(frame->IsMain() ? "main" : "sub") + " error " +
        text.ToString());
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int status) override {
    Add(std::string(frame->IsMain() ? "main" : "sub") + " loaded");
  }

  // Returns a copy made under the lock, because callbacks add events on CEF's threads while the
  // test thread reads. The lock is free again on return, so a callback may call this and then Add,
  // which locks the same non-recursive mutex.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  HWND window() const { return window_; }
  // Waits until an event starting with `prefix` has been recorded.
  bool WaitFor(const std::string& prefix, DWORD timeout_ms = 20000) {
    // The events are searched before the deadline is checked, so even a time-out of 0 looks once.
    // An event recorded before the call counts too.
    for (ULONGLONG deadline = GetTickCount64() + timeout_ms;; Sleep(20)) {
      for (const std::string& e : events()) {
        if (e.starts_with(prefix))
          return true;
      }
      if (GetTickCount64() > deadline)
        return false;
    }
  }

 private:
  static std::string State(CefRefPtr<CefDownloadItem> item) {
    return item->IsComplete()      ? "complete"
           : item->IsCanceled()    ? "canceled"
           : item->IsInterrupted() ? "interrupted"
           : item->IsInProgress()  ? "in progress"
                                   : "?";
  }
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  const Reply reply_;
  const std::wstring target_;
  const bool cancel_midway_;
  // Atomic because a CEF callback writes it and the test thread reads it. It stays null until
  // CanDownload has been called.
  std::atomic<HWND> window_{nullptr};
  std::mutex mutex_;
  std::vector<std::string> events_;
  IMPLEMENT_REFCOUNTING(DownloadClient);
};

std::string Contents(const fs::path& path) {
  // Binary mode keeps Windows from translating line ends, so the bytes compare exactly. A file
  // that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Whatever an earlier process with the same id left there is removed first.
    folder_ = fs::path(temp) /
              (L"kesto_downloads_" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    CefSettings settings;
    // CEF runs its UI thread itself, which leaves the test thread free to block in WaitFor while
    // callbacks arrive.
    settings.multi_threaded_message_loop = true;
    ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings,
                              new EmptyApp(), nullptr));
  }
  void TearDown() override {
    // CEF goes down before the folder is removed, since Windows may refuse to delete a file that a
    // download still holds open.
    CefShutdown();
    fs::remove_all(folder_);
  }

  void Open(CefRefPtr<CefClient> client, const std::wstring& url) {
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "downloads");
    // Creation is asynchronous: true means that the request was accepted, not that a browser
    // exists. A failed assertion leaves only this helper, so the calling test runs on to its next
    // wait.
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(
        info, client, url, CefBrowserSettings(), nullptr, nullptr));
  }

  fs::path folder_;
};

TEST_F(DownloadTest, HandlerRepliesDecideWhetherAndWhereTheFileIsSaved) {
  const std::string payload(200 * 1024 + 11, 'k');
  const std::string length = std::to_string(payload.size());
  // The type alone would make this a page to show; the attachment disposition is what turns it
  // into a download.
  const std::string headers =
      "Content-Type: text/html\r\n"
      "Content-Disposition: attachment; "
      "filename*=UTF-8''a%3Ab%3F%E6%95%B0.txt\r\n";
  // "a:b?数.txt" loses what Windows forbids.
  const std::string name = "a_b_\xE6\x95\xB0.txt";
  struct Case {
    const char* what;
    Reply reply;
    int answer;        // of the dialog
    std::string body;  // the whole response
    std::string end;   // the last update's state, or "" for none
    bool saved;
  };
  // Only the first row announces its true length. The short-body row promises 999999999 bytes and
  // sends 204811, so the connection ends before the download can be complete.
  const Case cases[] = {
      {"saved through the dialog", Reply::kDialog, IDOK,
       Response("200 OK", headers + "Content-Length: " + length + "\r\n",
                payload),
       "complete", true},
      {"saved without a dialog", Reply::kDirect, 0,
       Response("200 OK", headers, payload), "complete", true},
      {"dialog cancelled", Reply::kDialog, IDCANCEL,
       Response("200 OK", headers, payload), "canceled", false},
      {"never continued", Reply::kNever, 0,
       Response("200 OK", headers, payload), "canceled", false},
      {"body shorter than announced", Reply::kDirect, 0,
       Response("200 OK", headers + "Content-Length: 999999999\r\n", payload),
       "interrupted", false},
      {"refused", Reply::kRefuse, 0, Response("200 OK", headers, payload), "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = folder_ / CefString(name).ToWString();
    // The rows share one target, so a file saved by an earlier row would spoil the existence
    // checks of this one.
    fs::remove(target);
    CannedHttpServer server({{"/get", c.body}});
    CefRefPtr<DownloadClient> client =
        new DownloadClient(c.reply, target.wstring(), false);
    Open(client, server.Url("/get"));
    // The navigation ends as CEF ends it for a download; no document comes.
    ASSERT_TRUE(client->WaitFor("main error ERR_ABORTED")) << "no abort";

    if (c.reply == Reply::kDialog) {
      HWND dialog = cef_stand_in::WaitForDialog(
          GetCurrentProcessId(), cef_stand_in::kSaveDialogCaption, 20000);
      ASSERT_NE(dialog, nullptr) << "no save dialog";
      EXPECT_EQ(GetWindow(dialog, GW_OWNER), client->window());
      EXPECT_EQ(Utf8(cef_stand_in::SaveDialogFileName(dialog)), name);
      cef_stand_in::PressDialogButton(dialog, c.answer);
    }
    // The order matters: the handler is asked and told of the file name before the navigation is
    // reported as aborted. A refused download is aborted as well, but without the "before" event.
    std::vector<std::string> expected = {"can download GET"};
    if (c.reply != Reply::kRefuse) {
      expected.push_back("before " + name + " in progress");
      expected.push_back("main error ERR_ABORTED");
      // Progress is reported only once a file is being written, so the rows that end before that,
      // cancelled or never continued, go straight to their end state.
      if (c.saved || c.end == "interrupted")
        expected.push_back("updated in progress");
      // This is a prefix of the last event: "updated complete 204811", "updated canceled 0", or
      // "updated interrupted " with no count, because the number of bytes that arrived before the
      // break is not fixed.
      const std::string end = "updated " + c.end + " " +
                              (c.saved                  ? length
                               : c.end == "interrupted" ? ""
                                                        : "0");
      ASSERT_TRUE(client->WaitFor(end)) << "no end: " << end;
      // The actual last event is copied into the expected list, so the comparison below checks
      // number and order while the variable tail is left to the prefix and suffix checks.
      expected.push_back(client->events().back());
      EXPECT_TRUE(client->events().back().starts_with(end));
    } else {
      expected.push_back("main error ERR_ABORTED");
      // The other rows show that the handler would be asked by now.
      Sleep(500);
    }
    EXPECT_EQ(client->events(), expected);
    if (c.saved) {
      // The total is the announced length: 204811 in the dialog row and 0 in the direct row, whose
      // response names none. The path must be the target in both.
      EXPECT_TRUE(client->events().back().ends_with(
          "/" + (c.reply == Reply::kDialog ? length : "0") + " " +
          Utf8(target.wstring())));
      // A plain truth check keeps a mismatch from printing 200 KB of payload.
      EXPECT_TRUE(Contents(target) == payload);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    // Holds for every outcome, so a saved file must not leave its partial file behind either.
    EXPECT_FALSE(fs::exists(target.wstring() + L".crdownload"));
  }
}

TEST_F(DownloadTest, CancelWhileStreamingStopsAndRemovesThePartialFile) {
  const std::string payload(4 * 1024 * 1024, 'x');
  CannedHttpServer server(
      {{"/big.zip", Response("200 OK",
                             "Content-Type: application/zip\r\n"
                             "Content-Length: " +
                                 std::to_string(payload.size()) + "\r\n",
                             payload)}});
  // The cancel has to fall while the body is still arriving. A transfer that finished first would
  // end as complete, and the wait for "updated canceled" would run out.
  server.Pace(16 * 1024, 20);
  const fs::path target = folder_ / L"big.zip";
  CefRefPtr<DownloadClient> client =
      new DownloadClient(Reply::kDirect, target.wstring(), true);
  Open(client, server.Url("/big.zip"));
  ASSERT_TRUE(client->WaitFor("before big.zip in progress"));
  ASSERT_TRUE(client->WaitFor("updated canceled")) << "not cancelled";
  // With no time to wait, this only confirms that the end came from the client's own Cancel call.
  EXPECT_TRUE(client->WaitFor("cancel asked", 0));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.wstring() + L".crdownload"));
}

TEST_F(DownloadTest, AnOpenDialogEndsWithItsBrowserOrAtShutdown) {
  CannedHttpServer server(
      {{"/file.zip",
        Response("200 OK", "Content-Type: application/zip\r\n", "zip")}});
  const fs::path target = folder_ / L"file.zip";
  // Shutdown has to be the second pass, because no browser can be opened after it. Each pass has
  // its own client, so events of the first cannot satisfy a wait in the second.
  for (bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "browser closed");
    CefRefPtr<DownloadClient> client =
        new DownloadClient(Reply::kDialog, target.wstring(), false);
    Open(client, server.Url("/file.zip"));
    HWND dialog = cef_stand_in::WaitForDialog(
        GetCurrentProcessId(), cef_stand_in::kSaveDialogCaption, 20000);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    const ULONGLONG start = GetTickCount64();
    if (shutdown) {
      CefShutdown();
    } else {
      // Posted, not sent, so the test thread does not wait for the browser's window to handle it.
      // The dialog is left unanswered in both passes.
      PostMessageW(client->window(), WM_CLOSE, 0, 0);
      EXPECT_TRUE(client->WaitFor("updated canceled", 10000))
          << "the download did not end with its browser";
    }
    // The poll is bounded, so a dialog that stays open fails the check below and does not hang the
    // test.
    for (ULONGLONG deadline = GetTickCount64() + 10000;
         IsWindow(dialog) && GetTickCount64() < deadline; Sleep(20)) {
    }
    EXPECT_FALSE(IsWindow(dialog)) << "the dialog stayed";
    // Measured from before the close or shutdown, so it also covers a CefShutdown that blocks on
    // the dialog. The limit is tighter than the 10 second waits above.
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(DownloadTest, ADocumentIsNoDownload) {
  CannedHttpServer server(
      {{"/page", Response("200 OK",
                          "Content-Type: text/html\r\n"
                          "Content-Disposition: inline; filename=page.html\r\n",
                          "<html>shown</html>")}});
  // This client would accept and save a download without asking, so only the browser's own
  // decision keeps the page from becoming a file.
  CefRefPtr<DownloadClient> client = new DownloadClient(
      Reply::kDirect, (folder_ / L"page.html").wstring(), false);
  Open(client, server.Url("/page"));
  ASSERT_TRUE(client->WaitFor("main loaded")) << "no document";
  // The exact list shows that CanDownload was not called and no load error came, although the
  // response carries a file name.
  EXPECT_EQ(client->events(), std::vector<std::string>{"main loaded"});
}

}  // namespace
