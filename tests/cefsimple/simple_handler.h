#ifndef CEF_TESTS_CEFSIMPLE_SIMPLE_HANDLER_H_
#define CEF_TESTS_CEFSIMPLE_SIMPLE_HANDLER_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_client.h"

class RecoveryRestartRecord;

// Group icons of the application's large and small window icons.
constexpr int kAppIconId = 103;
constexpr int kSmallIconId = 105;

// Pause between the steps of the clock recovery.
constexpr DWORD kTimeStepDelayMs = 2000;

// A recovery that would restart again this soon after the last recovery
// restart, by the servers' time, takes the failed road instead: the clock
// was right, so the certificate itself is at fault and restarting would
// never end.
constexpr int64_t kRecoveryRestartGuardMs = 5 * 60 * 1000;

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

// The generic page for a failed load, with "&", "<" and ">" of the address
// and the error text escaped, so that both show as they are.
std::string MakeLoadErrorPage(const std::string& failed_url,
                              const std::string& error_text,
                              int error_code);

// Whether CEF runs its Chrome runtime; read once from the command line.
bool UsesChromeRuntime();

// Whether `origin` (a media request's origin, as CEF reports it) is the
// origin of `url`: the same scheme and host, without regard to case, and
// the same port, the scheme's default one when none is written. Only http
// and https addresses have such an origin, so anything else, an opaque
// origin ("null") or a start address without one, is never the same.
bool IsSameOrigin(const std::string& origin, const std::string& url);

// Installed on every browser window: the restore command maximizes the
// window again; every other message goes to the window's previous
// procedure.
LRESULT CALLBACK KeepMaximizedWndProc(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam);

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

  // CefDisplayHandler:
  void OnTitleChange(CefRefPtr<CefBrowser> browser,
                     const CefString& title) override;

  // CefLifeSpanHandler:
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     const CefString& target_url,
                     const CefString& target_frame_name,
                     WindowOpenDisposition target_disposition,
                     bool user_gesture,
                     const CefPopupFeatures& popupFeatures,
                     CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefPermissionHandler:
  bool OnRequestMediaAccessPermission(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      const CefString& requesting_origin,
      uint32_t requested_permissions,
      CefRefPtr<CefMediaAccessCallback> callback) override;

  // CefContextMenuHandler:
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;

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

  // Makes the caption of the browser's native window `title`.
  void SetNativeWindowTitle(CefRefPtr<CefBrowser> browser,
                            const CefString& title);

  // Asks every open browser to close; callable on any thread.
  void CloseBrowserWindows(bool force_close);

  // UI thread: whether any browser has been created so far.
  bool HasCreatedBrowser() const { return created_browser_; }

 private:
  friend class SimpleHandlerTestPeer;

  class Recovery;

  // Replaces the window's procedure with KeepMaximizedWndProc.
  static void SubclassWindow(HWND window);

  typedef bool (*SyncTimeFunction)(DWORD* error_code,
                                   int64_t* filetime,
                                   const std::atomic<bool>* stop);

  // UI thread: starts the clock recovery for a browser that shows the
  // wrong-clock page, or lets it wait for the outcome of the one running.
  void StartRecovery(CefRefPtr<CefBrowser> browser);
  // UI thread or destructor: ends the running recovery at its next step
  // without any further effect, and lets its NTP walk go.
  void StopRecovery();

  // The clock recovery, on a worker thread: sets the clock from the NTP
  // servers and asks for a restart. True when it asked for one.
  bool CorrectSystemTime(std::shared_ptr<Recovery> recovery);
  // Whether the restart may go ahead after a recovery that obtained the
  // servers' time `filetime`; opens `record` to note it when it does.
  bool MayRestart(int64_t filetime, RecoveryRestartRecord* record);

  const bool use_views_;
  std::list<CefRefPtr<CefBrowser>> browsers_;
  HINSTANCE hinstance_;
  HICON app_icon_;
  std::atomic<bool> restart_pending_;
  std::atomic<int64_t> pending_filetime_;
  // The recovery task uses the members of this handler; the destructor
  // stops it and waits for it before any member goes.
  std::future<bool> time_task_;
  // UI thread: the recovery that time_task_ runs.
  std::shared_ptr<Recovery> recovery_;
  bool created_browser_ = false;
  SyncTimeFunction sync_time_;
  // The files that can hold the record of the last recovery restart; empty
  // for the data folder's and the per-user folder's.
  std::vector<std::wstring> restart_record_files_;

  IMPLEMENT_REFCOUNTING(SimpleHandler);
};

#endif  // CEF_TESTS_CEFSIMPLE_SIMPLE_HANDLER_H_
