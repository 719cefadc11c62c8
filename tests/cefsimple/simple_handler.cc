#include "tests/cefsimple/simple_handler.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "include/base/cef_bind.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "include/cef_parser.h"
#include "include/views/cef_browser_view.h"
#include "include/views/cef_window.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "tests/cefsimple/main.h"
#include "tests/cefsimple/ntp.h"
#include "tests/cefsimple/recovery_restart_record.h"
#include "tests/cefsimple/simple_app.h"
#include "tests/cefsimple/std_format.h"

namespace {

SimpleHandler* g_instance = nullptr;

// -1 until UsesChromeRuntime has read the command line, then 0 or 1.
int g_chrome_runtime_state = -1;

const char kHtmlMimeType[] = "text/html";
// "导出成功" and "提示".
const wchar_t kDownloadDoneText[] = L"\u5BFC\u51FA\u6210\u529F";
const wchar_t kDownloadDoneCaption[] = L"\u63D0\u793A";

// 100 ns units (FILETIME) per millisecond.
constexpr int64_t kFileTimeUnitsPerMs = 10000;

// The window property that holds the procedure that KeepMaximizedWndProc
// replaced. Each window keeps its own, so that windows of different
// procedures can be subclassed side by side.
const wchar_t kPreviousWndProcProperty[] = L"KestoPreviousWndProc";

// The four low bits of a system command belong to Windows.
const WPARAM kSysCommandMask = 0xFFF0;

struct Origin {
  std::string scheme;
  std::string host;
  int port;
};

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return out;
}

// The origin of an http or https address, read as a browser reads it;
// nothing for any other address and for a malformed one.
std::optional<Origin> OriginOf(std::string_view url) {
  auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!url.empty() && is_blank(url.front()))
    url.remove_prefix(1);
  while (!url.empty() && is_blank(url.back()))
    url.remove_suffix(1);
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos)
    return std::nullopt;
  Origin origin;
  origin.scheme = LowerAscii(url.substr(0, separator));
  if (origin.scheme == "https")
    origin.port = 443;
  else if (origin.scheme == "http")
    origin.port = 80;
  else
    return std::nullopt;
  std::string_view authority = url.substr(separator + 3);
  // A backslash ends the authority of http and https addresses as a slash
  // does.
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos &&
      (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty())
    return std::nullopt;
  const bool bracketed = host.front() == '[' && host.back() == ']';
  for (char c : bracketed ? host.substr(1, host.size() - 2) : host) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) ||
                         c == '-' || c == '.' || c == '_' ||
                         (bracketed && c == ':');
    if (!allowed)
      return std::nullopt;
  }
  origin.host = LowerAscii(host);
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return std::nullopt;
    }
    origin.port = std::stoi(std::string(port));
    if (origin.port > 65535)
      return std::nullopt;
  }
  return origin;
}

// Keeps markup of an address or error text from reaching the page, and
// shows an entity in it as the characters it is written with.
std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Loads a page into the browser's main frame; a browser that has closed
// meanwhile has no frame to show it in.
void ShowPage(CefRefPtr<CefBrowser> browser, const std::string& page) {
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->LoadURL(MakeDataUrl(page, kHtmlMimeType));
}

// The server names a download: only the name's last component is kept, so
// that no folder part (nor "." or "..") leads the file out of the folder it
// is proposed in.
std::wstring BareFileName(const std::wstring& name) {
  std::wstring bare = std::filesystem::path(name).filename().wstring();
  return bare == L"." || bare == L".." ? std::wstring() : bare;
}

// A close request from a worker goes to whatever handler is registered when
// it runs on the UI thread, so that nothing holds on to a handler that is
// being destroyed while it waits for its recovery task.
void CloseBrowserWindowsOfInstance(bool force_close) {
  if (SimpleHandler* handler = SimpleHandler::Instance())
    handler->CloseBrowserWindows(force_close);
}

// A thread message fails while the target thread has no message queue or
// its queue is full. The plain quit is retried for a while; after that only
// ending the process is left, since nothing else would end the main loop.
const int kQuitPostAttempts = 50;
const DWORD kQuitPostRetryMs = 100;

}  // namespace

// One clock recovery: the browsers that wait for its outcome, and the means
// to stop it. The handler, the recovery task and the NTP walk each hold a
// share, so that the walk, which the task stops waiting for when the
// recovery is stopped, owns all that it touches.
class SimpleHandler::Recovery {
 public:
  explicit Recovery(CefRefPtr<CefBrowser> browser)
      : stopped_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        walk_done_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        browsers_{browser} {}
  ~Recovery() {
    if (stopped_event_)
      CloseHandle(stopped_event_);
    if (walk_done_event_)
      CloseHandle(walk_done_event_);
  }
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  bool ok() const { return stopped_event_ && walk_done_event_; }
  bool stopped() const { return stop_; }

  // UI thread: a further browser that shows the wrong-clock page waits for
  // this recovery's outcome; when that is known already, it shows at once.
  void AddBrowser(CefRefPtr<CefBrowser> browser) {
    std::string outcome;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bool listed = false;
      for (const auto& waiting : browsers_)
        listed = listed || waiting->IsSame(browser);
      if (!listed)
        browsers_.push_back(browser);
      outcome = outcome_page_;
    }
    if (!outcome.empty())
      ShowPage(browser, outcome);
  }

  // Shows `page` to every waiting browser; an outcome is kept for browsers
  // that come later.
  void Show(const std::string& page, bool outcome) {
    std::vector<CefRefPtr<CefBrowser>> browsers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (outcome)
        outcome_page_ = page;
      browsers = browsers_;
    }
    for (const auto& browser : browsers)
      ShowPage(browser, page);
  }

  // Waits `ms`; false when the recovery was stopped first.
  bool Pause(DWORD ms) {
    return WaitForSingleObject(stopped_event_, ms) == WAIT_TIMEOUT;
  }

  // Lets the browsers go; the task's later steps find none to show to.
  void ReleaseBrowsers() {
    std::vector<CefRefPtr<CefBrowser>> browsers;
    std::lock_guard<std::mutex> lock(mutex_);
    browsers.swap(browsers_);
  }

  void Stop() {
    ReleaseBrowsers();
    stop_ = true;
    SetEvent(stopped_event_);
  }

  // Runs the NTP walk on a pool thread of its own and waits for it; false
  // when the recovery was stopped first, which lets the walk go.
  static bool SyncTime(const std::shared_ptr<Recovery>& recovery,
                       SyncTimeFunction sync,
                       bool* set,
                       DWORD* error_code,
                       int64_t* filetime) {
    recovery->sync_ = sync;
    auto* share = new std::shared_ptr<Recovery>(recovery);
    if (!QueueUserWorkItem(&Recovery::Walk, share, WT_EXECUTELONGFUNCTION)) {
      *error_code = GetLastError();
      delete share;
      LOG(ERROR) << "the NTP walk could not start due to error code "
                 << *error_code;
      *set = false;
      return true;
    }
    HANDLE events[] = {recovery->stopped_event_, recovery->walk_done_event_};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
      return false;
    std::lock_guard<std::mutex> lock(recovery->mutex_);
    *set = recovery->walk_set_;
    *error_code = recovery->walk_error_code_;
    *filetime = recovery->walk_filetime_;
    return true;
  }

 private:
  static DWORD WINAPI Walk(void* param) {
    std::unique_ptr<std::shared_ptr<Recovery>> share(
        static_cast<std::shared_ptr<Recovery>*>(param));
    Recovery& recovery = **share;
    DWORD error_code = 0;
    int64_t filetime = 0;
    const bool set = recovery.sync_(&error_code, &filetime, &recovery.stop_);
    {
      std::lock_guard<std::mutex> lock(recovery.mutex_);
      recovery.walk_set_ = set;
      recovery.walk_error_code_ = error_code;
      recovery.walk_filetime_ = filetime;
    }
    SetEvent(recovery.walk_done_event_);
    return 0;
  }

  const HANDLE stopped_event_;
  const HANDLE walk_done_event_;
  // Raised when stopped; the walk reads it.
  std::atomic<bool> stop_{false};
  SyncTimeFunction sync_ = nullptr;

  std::mutex mutex_;
  // Guarded by `mutex_`.
  std::vector<CefRefPtr<CefBrowser>> browsers_;
  std::string outcome_page_;
  bool walk_set_ = false;
  DWORD walk_error_code_ = 0;
  int64_t walk_filetime_ = 0;
};

SimpleHandler::SimpleHandler(bool use_views, HINSTANCE hinstance)
    : use_views_(use_views),
      hinstance_(hinstance),
      app_icon_(hinstance ? LoadIconW(hinstance, MAKEINTRESOURCEW(kAppIconId))
                          : nullptr),
      restart_pending_(false),
      pending_filetime_(0),
      sync_time_(&SyncTimeWithNtp) {
  DCHECK(!g_instance);
  g_instance = this;
}

SimpleHandler::~SimpleHandler() {
  g_instance = nullptr;
  // The recovery task uses this handler's members until it ends, so it is
  // stopped and awaited here, before any member goes. Stopped, it ends at
  // once: its pauses and its wait for the NTP walk give way, and the walk,
  // which can take more than a minute, owns all that it touches and sets
  // nothing once let go.
  StopRecovery();
  if (time_task_.valid())
    time_task_.wait();
}

std::string MakeDataUrl(const std::string& data, const std::string& mime_type) {
  const CefString base64 = CefBase64Encode(data.data(), data.size());
  return "data:" + mime_type + ";base64," +
         CefURIEncode(base64, false).ToString();
}

std::string MakeLoadErrorPage(const std::string& failed_url,
                              const std::string& error_text,
                              int error_code) {
  return stdfmt::format(
      "<html><body bgcolor=\"white\"><h2>Failed to load URL {} with error {} "
      "({}).</h2></body></html>",
      EscapeMarkup(failed_url), EscapeMarkup(error_text),
      error_code);
}

bool UsesChromeRuntime() {
  if (g_chrome_runtime_state == -1) {
    CefRefPtr<CefCommandLine> command_line =
        CefCommandLine::GetGlobalCommandLine();
    g_chrome_runtime_state =
        command_line->HasSwitch("enable-chrome-runtime") ? 1 : 0;
  }
  return g_chrome_runtime_state == 1;
}

bool IsSameOrigin(const std::string& origin, const std::string& url) {
  const std::optional<Origin> a = OriginOf(origin);
  const std::optional<Origin> b = OriginOf(url);
  return a && b && a->scheme == b->scheme && a->host == b->host &&
         a->port == b->port;
}

LRESULT CALLBACK KeepMaximizedWndProc(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam) {
  const auto previous =
      reinterpret_cast<WNDPROC>(GetPropW(hwnd, kPreviousWndProcProperty));
  if (message == WM_SYSCOMMAND && (wparam & kSysCommandMask) == SC_RESTORE) {
    const LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    return result;
  }
  if (message == WM_NCDESTROY)
    RemovePropW(hwnd, kPreviousWndProcProperty);
  if (!previous)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  return CallWindowProcW(previous, hwnd, message, wparam, lparam);
}

std::string GetDownloadTargetPath(const std::string& file_name) {
  wchar_t folder[MAX_PATH];
  // The buffer is filled even when the call fails: only the result counts.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE,
                              nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return std::string();
  }
  return CefString(folder).ToString() + "\\" +
         CefString(BareFileName(CefString(file_name).ToWString())).ToString();
}

// static
SimpleHandler* SimpleHandler::Instance() {
  return g_instance;
}

// static
void SimpleHandler::PostPlainQuit() {
  for (int attempt = 0; attempt < kQuitPostAttempts; ++attempt) {
    if (PostThreadMessageW(g_main_thread_id, WM_QUIT, 0, 0))
      return;
    Sleep(kQuitPostRetryMs);
  }
  LOG(ERROR) << "posting the quit message failed due to error code "
             << GetLastError() << "; the process ends";
  ExitProcess(1);
}

void SimpleHandler::OnTitleChange(CefRefPtr<CefBrowser> browser,
                                  const CefString& title) {
  CEF_REQUIRE_UI_THREAD();
  if (use_views_) {
    // The views window's caption, whatever the runtime; a browser outside
    // any views window keeps its caption.
    CefRefPtr<CefBrowserView> browser_view =
        CefBrowserView::GetForBrowser(browser);
    if (browser_view) {
      if (CefRefPtr<CefWindow> window = browser_view->GetWindow())
        window->SetTitle(title);
    }
    return;
  }
  if (!UsesChromeRuntime())
    SetNativeWindowTitle(browser, title);
}

void SimpleHandler::SetNativeWindowTitle(CefRefPtr<CefBrowser> browser,
                                         const CefString& title) {
  const HWND window = browser->GetHost()->GetWindowHandle();
  if (window)
    SetWindowTextW(window, title.ToWString().c_str());
}

bool SimpleHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser,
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
                                  bool* no_javascript_access) {
  windowInfo.style |= WS_MAXIMIZE;
  return false;
}

void SimpleHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  created_browser_ = true;
  const HWND window = browser->GetHost()->GetWindowHandle();
  if (window && app_icon_) {
    SendMessageW(window, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(app_icon_));
    SendMessageW(window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(
                     LoadIconW(hinstance_, MAKEINTRESOURCEW(kSmallIconId))));
    SubclassWindow(window);
  }
  browsers_.push_back(browser);
}

// static
void SimpleHandler::SubclassWindow(HWND window) {
  // 64-bit procedures need SetWindowLongPtrW. The previous procedure is
  // saved before the replacement, so that the first message already finds
  // it; when the replacement fails, the window keeps its own procedure.
  const auto previous = GetWindowLongPtrW(window, GWLP_WNDPROC);
  if (previous == reinterpret_cast<LONG_PTR>(&KeepMaximizedWndProc))
    return;  // subclassed already; its saved procedure stays
  if (!previous || !SetPropW(window, kPreviousWndProcProperty,
                             reinterpret_cast<HANDLE>(previous))) {
    LOG(ERROR) << "the window's procedure cannot be kept; the window is not "
                  "kept maximized, error code "
               << GetLastError();
    return;
  }
  SetLastError(0);
  if (!SetWindowLongPtrW(window, GWLP_WNDPROC,
                         reinterpret_cast<LONG_PTR>(&KeepMaximizedWndProc)) &&
      GetLastError() != 0) {
    LOG(ERROR) << "replacing the window's procedure failed due to error code "
               << GetLastError() << "; the window is not kept maximized";
    RemovePropW(window, kPreviousWndProcProperty);
  }
}

bool SimpleHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  return false;
}

void SimpleHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  for (auto it = browsers_.begin(); it != browsers_.end(); ++it) {
    if ((*it)->IsSame(browser)) {
      browsers_.erase(it);
      break;
    }
  }
  if (!browsers_.empty())
    return;

  // The client ends: a recovery still running must neither hold the process
  // for its NTP walk nor set anything from now on.
  StopRecovery();

  CefQuitMessageLoop();

  if (!restart_pending_) {
    PostPlainQuit();
    return;
  }
  const int64_t filetime = pending_filetime_;
  auto* request = new RestartRequest{
      filetime != 0 ? kRestartElevatedSetTime : kRestartPlain, filetime};
  LOG(INFO) << "posting the message to the handler,timestamp:"
            << request->filetime;
  g_posted_restart_request = request;
  if (PostThreadMessageW(g_main_thread_id, WM_QUIT, kRestartMessageTag,
                         reinterpret_cast<LPARAM>(request))) {
    return;
  }
  const DWORD error = GetLastError();
  g_posted_restart_request = nullptr;
  delete request;
  LOG(ERROR) << "posting the message to the handler failed due to error code "
             << error;
  PostPlainQuit();
}

bool SimpleHandler::OnRequestMediaAccessPermission(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    const CefString& requesting_origin,
    uint32_t requested_permissions,
    CefRefPtr<CefMediaAccessCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  callback->Continue(IsSameOrigin(requesting_origin.ToString(), GetStartUrl())
                         ? requested_permissions
                         : 0);
  return true;
}

void SimpleHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();
  model->Clear();
}

void SimpleHandler::CloseBrowserWindows(bool force_close) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI,
                base::BindOnce(&CloseBrowserWindowsOfInstance, force_close));
    return;
  }
  for (auto& browser : browsers_)
    browser->GetHost()->CloseBrowser(force_close);
}

bool SimpleHandler::CanDownload(CefRefPtr<CefBrowser> browser,
                                const CefString& url,
                                const CefString& request_method) {
  CEF_REQUIRE_UI_THREAD();
  return true;
}

void SimpleHandler::OnBeforeDownload(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefDownloadItem> download_item,
    const CefString& suggested_name,
    CefRefPtr<CefBeforeDownloadCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  callback->Continue(GetDownloadTargetPath(suggested_name.ToString()), true);
}

void SimpleHandler::OnDownloadUpdated(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefDownloadItem> download_item,
    CefRefPtr<CefDownloadItemCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!download_item->IsComplete())
    return;
  if (HWND window = browser->GetHost()->GetWindowHandle())
    MessageBoxW(window, kDownloadDoneText, kDownloadDoneCaption,
                MB_ICONINFORMATION);
}

void SimpleHandler::OnLoadError(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                ErrorCode errorCode,
                                const CefString& errorText,
                                const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  if (UsesChromeRuntime())
    return;
  // The frame keeps what it shows.
  if (errorCode == ERR_ABORTED)
    return;

  if (errorCode == ERR_CERT_DATE_INVALID) {
    const std::string page = stdfmt::format(
        kClockErrorPage, failedUrl.ToString(), errorText.ToString());
    frame->LoadURL(MakeDataUrl(page, kHtmlMimeType));
    StartRecovery(browser);
    return;
  }

  frame->LoadURL(MakeDataUrl(
      MakeLoadErrorPage(failedUrl.ToString(), errorText.ToString(), errorCode),
      kHtmlMimeType));
}

void SimpleHandler::StartRecovery(CefRefPtr<CefBrowser> browser) {
  // One recovery at a time: a browser that fails while one runs waits for
  // that one's outcome, and replacing the running task's future would hold
  // this thread until the task ends. A finished task's future goes without
  // a wait, and a stopped one's at once.
  if (recovery_ && !recovery_->stopped() && time_task_.valid() &&
      time_task_.wait_for(std::chrono::seconds(0)) !=
          std::future_status::ready) {
    recovery_->AddBrowser(browser);
    return;
  }
  auto recovery = std::make_shared<Recovery>(browser);
  if (!recovery->ok()) {
    LOG(ERROR) << "the clock recovery could not start due to error code "
               << GetLastError();
    ShowPage(browser, stdfmt::format(kClockFailedPage));
    return;
  }
  recovery_ = recovery;
  time_task_ = std::async(std::launch::async,
                          &SimpleHandler::CorrectSystemTime, this, recovery);
}

void SimpleHandler::StopRecovery() {
  if (recovery_)
    recovery_->Stop();
}

bool SimpleHandler::CorrectSystemTime(std::shared_ptr<Recovery> recovery) {
  // The browsers go on this thread while CEF still runs, whichever road
  // ends the task.
  struct BrowsersReleaser {
    ~BrowsersReleaser() { recovery.ReleaseBrowsers(); }
    Recovery& recovery;
  } releaser{*recovery};

  if (!recovery->Pause(kTimeStepDelayMs))
    return false;
  recovery->Show(stdfmt::format(kClockCorrectingPage), false);
  if (!recovery->Pause(kTimeStepDelayMs))
    return false;

  pending_filetime_ = 0;
  bool set = false;
  DWORD error_code = 0;
  int64_t filetime = 0;
  if (!Recovery::SyncTime(recovery, sync_time_, &set, &error_code, &filetime))
    return false;
  const bool lacks_privilege = !set && error_code == ERROR_PRIVILEGE_NOT_HELD;

  RecoveryRestartRecord record;
  if ((lacks_privilege || set) && MayRestart(filetime, &record)) {
    if (lacks_privilege)
      pending_filetime_ = filetime;
    recovery->Show(lacks_privilege ? stdfmt::format(kClockPermissionPage)
                                   : stdfmt::format(kClockCorrectedPage),
                   true);
    if (!recovery->Pause(kTimeStepDelayMs))
      return false;
    // Noted only now that the restart goes ahead.
    DWORD error = 0;
    if (record.Write(filetime, &error)) {
      restart_pending_ = true;
      CloseBrowserWindows(true);
      return true;
    }
    LOG(WARNING) << "the clock recovery's restart cannot be recorded due to "
                    "error code "
                 << error << "; not restarting";
    pending_filetime_ = 0;
  }
  recovery->Show(stdfmt::format(kClockFailedPage), true);
  return false;
}

bool SimpleHandler::MayRestart(int64_t filetime,
                               RecoveryRestartRecord* record) {
  // Without a record nothing would stop a restart that cannot help.
  std::string reason;
  if (!record->Open(restart_record_files_.empty() ? RecoveryRestartRecordFiles()
                                                  : restart_record_files_,
                    &reason)) {
    LOG(WARNING) << "the clock recovery cannot record a restart (" << reason
                 << "); not restarting";
    return false;
  }
  int64_t last = 0;
  if (record->Read(&last) && last <= filetime &&
      static_cast<uint64_t>(filetime) - static_cast<uint64_t>(last) <
          static_cast<uint64_t>(kRecoveryRestartGuardMs * kFileTimeUnitsPerMs)) {
    LOG(WARNING) << "clock recovery restarted "
                 << (static_cast<uint64_t>(filetime) -
                     static_cast<uint64_t>(last)) /
                        (1000 * kFileTimeUnitsPerMs)
                 << " s ago by the servers' time; not restarting again";
    return false;
  }
  return true;
}
