#include "tests/cefsimple/simple_handler.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "include/base/cef_bind.h"
#include "include/cef_app.h"
#include "include/cef_command_line.h"
#include "include/cef_parser.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "tests/cefsimple/main.h"
#include "tests/cefsimple/ntp.h"
#include "tests/cefsimple/std_format.h"

namespace {

SimpleHandler* g_instance = nullptr;

// -1 until UsesChromeRuntime has read the command line, then 0 or 1.
int g_chrome_runtime_state = -1;

const char kHtmlMimeType[] = "text/html";
const wchar_t kRestartRecordName[] = L"recovery_restart.txt";

// Keeps markup of an address or error text from reaching the page.
std::string EscapeAngleBrackets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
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
  destroying_ = true;
  g_instance = nullptr;
  // Members go in reverse order: the recovery task (awaited here) before
  // the browsers.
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
      EscapeAngleBrackets(failed_url), EscapeAngleBrackets(error_text),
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

void SimpleHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  created_browser_ = true;
  browsers_.push_back(browser);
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

void SimpleHandler::CloseBrowserWindows(bool force_close) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI,
                base::BindOnce(&CloseBrowserWindowsOfInstance, force_close));
    return;
  }
  for (auto& browser : browsers_)
    browser->GetHost()->CloseBrowser(force_close);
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
    // One recovery at a time: a running one restarts or fails for every
    // browser, and replacing its future would hold this thread until it
    // ends. A finished task's future goes without a wait.
    if (time_task_.valid() &&
        time_task_.wait_for(std::chrono::seconds(0)) !=
            std::future_status::ready) {
      return;
    }
    time_task_ = std::async(std::launch::async,
                            &SimpleHandler::CorrectSystemTime, this, browser);
    return;
  }

  frame->LoadURL(MakeDataUrl(
      MakeLoadErrorPage(failedUrl.ToString(), errorText.ToString(), errorCode),
      kHtmlMimeType));
}

bool SimpleHandler::CorrectSystemTime(CefRefPtr<CefBrowser> browser) {
  Sleep(kTimeStepDelayMs);
  if (destroying_)
    return false;
  ShowRecoveryPage(browser, stdfmt::format(kClockCorrectingPage));
  Sleep(kTimeStepDelayMs);
  if (destroying_)
    return false;

  pending_filetime_ = 0;
  DWORD error_code = 0;
  int64_t filetime = 0;
  const bool set = sync_time_(&error_code, &filetime);
  const bool lacks_privilege = !set && error_code == ERROR_PRIVILEGE_NOT_HELD;
  if (destroying_)
    return false;

  if ((lacks_privilege || set) && RecordRecoveryRestart()) {
    if (lacks_privilege) {
      pending_filetime_ = filetime;
      ShowRecoveryPage(browser, stdfmt::format(kClockPermissionPage));
    } else {
      ShowRecoveryPage(browser, stdfmt::format(kClockCorrectedPage));
    }
    Sleep(kTimeStepDelayMs);
    if (destroying_)
      return false;
    restart_pending_ = true;
    CloseBrowserWindows(true);
    return true;
  }
  ShowRecoveryPage(browser, stdfmt::format(kClockFailedPage));
  return false;
}

void SimpleHandler::ShowRecoveryPage(CefRefPtr<CefBrowser> browser,
                                     const std::string& page) {
  // A browser that has closed meanwhile has no frame to show it in.
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->LoadURL(MakeDataUrl(page, kHtmlMimeType));
}

bool SimpleHandler::RecordRecoveryRestart() {
  if (restart_record_path_.empty()) {
    DataFolders folders;
    if (!InitDataFolders(folders))
      return true;  // nothing to keep the record in
    restart_record_path_ = folders.root_cache_dir + kRestartRecordName;
  }
  // Ticks since boot: the recovery itself moves the wall clock.
  const ULONGLONG now = GetTickCount64();
  unsigned long long last = 0;
  std::ifstream record{std::filesystem::path(restart_record_path_)};
  if (record >> last && last <= now && now - last < kRecoveryRestartGuardMs) {
    LOG(WARNING) << "clock recovery restarted " << (now - last) / 1000
                 << " s ago; not restarting again";
    return false;
  }
  record.close();
  std::ofstream(std::filesystem::path(restart_record_path_), std::ios::trunc)
      << now;
  return true;
}
