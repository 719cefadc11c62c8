#ifndef CEF_TESTS_CEFSIMPLE_SIMPLE_HANDLER_H_
#define CEF_TESTS_CEFSIMPLE_SIMPLE_HANDLER_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <list>
#include <string>

#include "include/cef_client.h"

// Group icon of the application's large window icon.
constexpr int kAppIconId = 103;

// Pause between the steps of the clock recovery.
constexpr DWORD kTimeStepDelayMs = 2000;

// A recovery that would restart again this soon after the last recovery
// restart takes the failed road instead: the clock was right, so the
// certificate itself is at fault and restarting would never end.
constexpr ULONGLONG kRecoveryRestartGuardMs = 5 * 60 * 1000;

// The system's own pages, code page 936 bytes. They are format strings with
// no replacement field and no brace, so formatting gives them unchanged.

// "因为系统时间错误网页加载失败，3秒后自动校准时间。"
inline constexpr char kClockErrorPage[] =
    "<html><bodybgcolor=\"white\"><h2>"
    "\xD2\xF2\xCE\xAA\xCF\xB5\xCD\xB3\xCA\xB1\xBC\xE4\xB4\xED\xCE\xF3\xCD\xF8"
    "\xD2\xB3\xBC\xD3\xD4\xD8\xCA\xA7\xB0\xDC\xA3\xAC"
    "3\xC3\xEB\xBA\xF3\xD7\xD4\xB6\xAF\xD0\xA3\xD7\xBC\xCA\xB1\xBC\xE4\xA1\xA3"
    "</h2></body></html>";

// "正在自动校准系统时间......"
inline constexpr char kClockCorrectingPage[] =
    "<html><bodybgcolor=\"white\"><h2>"
    "\xD5\xFD\xD4\xDA\xD7\xD4\xB6\xAF\xD0\xA3\xD7\xBC\xCF\xB5\xCD\xB3\xCA\xB1"
    "\xBC\xE4......"
    "</h2></body></html>";

// "自动校准因为缺少设置权限未能完成，2秒后将向您申请权限，并且自动重新启动Kesto。"
inline constexpr char kClockPermissionPage[] =
    "<html><bodybgcolor=\"white\"><h2>"
    "\xD7\xD4\xB6\xAF\xD0\xA3\xD7\xBC\xD2\xF2\xCE\xAA\xC8\xB1\xC9\xD9\xC9\xE8"
    "\xD6\xC3\xC8\xA8\xCF\xDE\xCE\xB4\xC4\xDC\xCD\xEA\xB3\xC9\xA3\xAC"
    "2\xC3\xEB\xBA\xF3\xBD\xAB\xCF\xF2\xC4\xFA\xC9\xEA\xC7\xEB\xC8\xA8\xCF\xDE"
    "\xA3\xAC\xB2\xA2\xC7\xD2\xD7\xD4\xB6\xAF\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF"
    "Kesto\xA1\xA3"
    "</h2></body></html>";

// "系统时间已经成功自动校准，2秒后为您自动重新启动Kesto。"
inline constexpr char kClockCorrectedPage[] =
    "<html><bodybgcolor=\"white\"><h2>"
    "\xCF\xB5\xCD\xB3\xCA\xB1\xBC\xE4\xD2\xD1\xBE\xAD\xB3\xC9\xB9\xA6\xD7\xD4"
    "\xB6\xAF\xD0\xA3\xD7\xBC\xA3\xAC"
    "2\xC3\xEB\xBA\xF3\xCE\xAA\xC4\xFA\xD7\xD4\xB6\xAF\xD6\xD8\xD0\xC2\xC6\xF4"
    "\xB6\xAFKesto\xA1\xA3"
    "</h2></body></html>";

// "自动校准失败，请手动校准系统时间，然后重新启动Kesto。"
inline constexpr char kClockFailedPage[] =
    "<html><bodybgcolor=\"white\"><h2>"
    "\xD7\xD4\xB6\xAF\xD0\xA3\xD7\xBC\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xCA\xD6"
    "\xB6\xAF\xD0\xA3\xD7\xBC\xCF\xB5\xCD\xB3\xCA\xB1\xBC\xE4\xA3\xAC\xC8\xBB"
    "\xBA\xF3\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAFKesto\xA1\xA3"
    "</h2></body></html>";

// "data:" + mime_type + ";base64," + the URI-escaped Base64 text of `data`.
std::string MakeDataUrl(const std::string& data, const std::string& mime_type);

// The generic page for a failed load, with "<" and ">" of the address and
// the error text escaped.
std::string MakeLoadErrorPage(const std::string& failed_url,
                              const std::string& error_text,
                              int error_code);

// Whether CEF runs its Chrome runtime; read once from the command line.
bool UsesChromeRuntime();

// The path proposed for a download named `file_name` (UTF-8): the user's
// Documents folder, created when missing, one backslash and the name's last
// component only; "" when the folder cannot be found.
std::string GetDownloadTargetPath(const std::string& file_name);

// The one client of the browser process: serves every browser, keeps the
// list of open ones and ends the main thread's loop, with a restart request
// when one is pending, when the last of them has closed.
class SimpleHandler : public CefClient,
                      public CefDisplayHandler,
                      public CefLifeSpanHandler,
                      public CefPermissionHandler,
                      public CefContextMenuHandler,
                      public CefDownloadHandler,
                      public CefLoadHandler {
 public:
  SimpleHandler(bool use_views, HINSTANCE hinstance);
  ~SimpleHandler() override;

  // The registered handler, or null; adds no reference.
  static SimpleHandler* Instance();

  // Ends the main thread's loop without a restart.
  static void PostPlainQuit();

  // CefClient:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return this;
  }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override {
    return this;
  }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

  // CefLifeSpanHandler:
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefDownloadHandler:
  bool CanDownload(CefRefPtr<CefBrowser> browser,
                   const CefString& url,
                   const CefString& request_method) override;
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefLoadHandler:
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;

  // Asks every open browser to close; callable on any thread.
  void CloseBrowserWindows(bool force_close);

  // The clock recovery, on a worker thread: sets the clock from the NTP
  // servers and asks for a restart. True when it asked for one.
  bool CorrectSystemTime(CefRefPtr<CefBrowser> browser);

  // UI thread: whether any browser has been created so far.
  bool HasCreatedBrowser() const { return created_browser_; }

 private:
  friend class SimpleHandlerTestPeer;

  typedef bool (*SyncTimeFunction)(DWORD* error_code, int64_t* filetime);

  // Loads one of the recovery's pages into the browser's main frame, if the
  // browser still has one.
  void ShowRecoveryPage(CefRefPtr<CefBrowser> browser, const std::string& page);
  // Records a recovery restart; false when the last one was too recent.
  bool RecordRecoveryRestart();

  const bool use_views_;
  std::list<CefRefPtr<CefBrowser>> browsers_;
  HINSTANCE hinstance_;
  HICON app_icon_;
  std::atomic<bool> restart_pending_;
  std::atomic<int64_t> pending_filetime_;
  std::future<bool> time_task_;
  bool created_browser_ = false;
  // Set first in the destructor: a recovery still running ends early.
  std::atomic<bool> destroying_{false};
  SyncTimeFunction sync_time_;
  // The file in the data folder that holds the time of the last recovery
  // restart; empty when there is no data folder.
  std::wstring restart_record_path_;

  IMPLEMENT_REFCOUNTING(SimpleHandler);
};

#endif  // CEF_TESTS_CEFSIMPLE_SIMPLE_HANDLER_H_
