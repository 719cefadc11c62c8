// Browsers: a top-level window per browser, created on the UI thread, that
// shows its main frame's document as text in a read-only edit control; the
// frames and their navigations; the close sequence (DoClose, window
// destruction, OnBeforeClose) and a renderer process per browser.
#include "libcef_stand_in/browser_impl.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/context.h"
#include "libcef_stand_in/context_menu.h"
#include "libcef_stand_in/crash_urls.h"
#include "libcef_stand_in/document.h"
#include "libcef_stand_in/download_manager.h"
#include "libcef_stand_in/net/url_loader.h"
#include "libcef_stand_in/page_script.h"
#include "libcef_stand_in/window_class.h"

namespace cef_stand_in {
namespace {

const wchar_t kBrowserWindowClass[] = L"CefBrowserWindow";
const int kPageMargin = 8;

// The error page that the Chrome runtime shows in place of a failed
// document; the Alloy runtime shows nothing of its own.
std::wstring ChromeErrorPageText(int code, const std::wstring& url) {
  std::wstring heading = code >= ERR_CERT_INVALID && code <= ERR_CERT_COMMON_NAME_INVALID
                             ? L"Your connection is not private"
                             : L"This site can\u2019t be reached";
  return heading + L"\r\n\r\n" + url + L"\r\n\r\n" +
         CefString(NetErrorText(code)).ToWString();
}

// The edit control wants CR LF line breaks.
std::wstring ToEditText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
      out += L'\r';
    out += text[i];
  }
  return out;
}

// A font that has Chinese glyphs as well as Latin ones, as the system's own
// pages need; shared by every page view and never destroyed.
HFONT PageFont() {
  static HFONT font = [] {
    LOGFONTW wanted = {};
    wanted.lfHeight = -16;
    wanted.lfWeight = FW_NORMAL;
    wanted.lfCharSet = GB2312_CHARSET;
    wanted.lfQuality = CLEARTYPE_QUALITY;
    HFONT made = CreateFontIndirectW(&wanted);
    return made ? made : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

// Network loads run on threads of their own; shutdown cancels and awaits
// them.
class LoadTracker {
 public:
  std::shared_ptr<std::atomic<bool>> Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    flags_.push_back(flag);
    return flag;
  }
  void End(const std::shared_ptr<std::atomic<bool>>& flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    flags_.erase(std::remove(flags_.begin(), flags_.end(), flag), flags_.end());
    done_.notify_all();
  }
  void CancelAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& flag : flags_)
      *flag = true;
    done_.wait(lock, [this] { return flags_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::shared_ptr<std::atomic<bool>>> flags_;
};

LoadTracker& Loads() {
  static LoadTracker* tracker = new LoadTracker();
  return *tracker;
}


}  // namespace

std::vector<CefRefPtr<BrowserImpl>>& OpenBrowsers() {
  static auto* browsers = new std::vector<CefRefPtr<BrowserImpl>>();
  return *browsers;
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
  return browser_.get();
}

void FrameImpl::Navigate(std::wstring url) {
  CEF_REQUIRE_UI_THREAD();
  if (!valid_)
    return;
  if (IsMain() && HandleCrashUrl(url, browser_->renderer_process()))
    return;
  AbortPending(true);
  const int sequence = ++sequence_;
  pending_url_ = url;
  browser_->UpdateLoadingState();

  const std::string url8 = CefString(url).ToString();
  const std::string scheme = UrlScheme(url8);
  LoadResult result;
  if (scheme == "data") {
    DataUrl data;
    if (ParseDataUrl(url8, &data)) {
      result.http_status = 200;
      result.mime_type = data.mime_type;
      result.charset = data.charset;
      result.body = std::move(data.bytes);
    } else {
      result.error_code = ERR_INVALID_URL;
    }
  } else if (scheme == "http" || scheme == "https") {
    cancel_ = Loads().Begin();
    CefRefPtr<FrameImpl> self = this;
    std::thread([self, sequence, url, cancel = cancel_] {
      LoadResult loaded = LoadHttpUrl(url, cancel.get());
      self->FinishLater(sequence, std::move(loaded));
      Loads().End(cancel);
    }).detach();
    return;
  } else if (url8 == "about:blank") {
    result.http_status = 200;
    result.mime_type = "text/html";
  } else {
    result.error_code = scheme.empty() ? ERR_INVALID_URL : ERR_UNKNOWN_URL_SCHEME;
  }
  // Local documents commit asynchronously too, as in a browser.
  FinishLater(sequence, std::move(result));
}

void FrameImpl::AbortPending(bool report) {
  if (pending_url_.empty())
    return;
  std::wstring url = std::move(pending_url_);
  pending_url_.clear();
  if (cancel_)
    *cancel_ = true;
  cancel_.reset();
  if (!report)
    return;
  if (CefRefPtr<CefLoadHandler> handler = browser_->load_handler()) {
    handler->OnLoadError(browser_.get(), this, ERR_ABORTED,
                         NetErrorText(ERR_ABORTED), url);
  }
}

void FrameImpl::OnLoaded(int sequence, LoadResult result) {
  CEF_REQUIRE_UI_THREAD();
  if (sequence != sequence_ || pending_url_.empty() || !valid_)
    return;  // replaced or gone; the abort was reported then
  std::wstring url = std::move(pending_url_);
  pending_url_.clear();
  cancel_.reset();
  if (result.error_code != 0) {
    Fail(result.error_code, url);
  } else if (result.download) {
    // The response goes on as a download; the frame keeps its document.
    StartDownload(browser_.get(), url, result);
    if (CefRefPtr<CefLoadHandler> handler = browser_->load_handler()) {
      handler->OnLoadError(browser_.get(), this, ERR_ABORTED,
                           NetErrorText(ERR_ABORTED), url);
    }
  } else {
    Commit(url, result);
  }
  browser_->UpdateLoadingState();
}

void FrameImpl::Fail(int code, const std::wstring& url) {
  if (ChromeRuntimeEnabled()) {
    text_ = ChromeErrorPageText(code, url);
    {
      std::lock_guard<std::mutex> lock(url_mutex_);
      url_ = url;
    }
    browser_->ShowDocument();
  }
  if (CefRefPtr<CefLoadHandler> handler = browser_->load_handler()) {
    handler->OnLoadError(browser_.get(), this,
                         static_cast<cef_errorcode_t>(code), NetErrorText(code),
                         url);
  }
}

void FrameImpl::Commit(const std::wstring& url, const LoadResult& result) {
  Document document = ReadDocument(result.body, result.mime_type, result.charset);
  {
    std::lock_guard<std::mutex> lock(url_mutex_);
    url_ = url;
  }
  text_ = document.text;
  CefRefPtr<CefLoadHandler> handler = browser_->load_handler();
  if (handler)
    handler->OnLoadStart(browser_.get(), this, IsMain() ? TT_EXPLICIT : TT_AUTO_SUBFRAME);
  if (IsMain()) {
    if (CefRefPtr<CefDisplayHandler> display = browser_->display_handler())
      display->OnAddressChange(browser_.get(), this, url);
    browser_->UpdateTitle(document.title.empty() ? url : document.title);
    browser_->ReplaceSubFrames(document.iframe_srcs, url);
  }
  browser_->ShowDocument();
  if (handler)
    handler->OnLoadEnd(browser_.get(), this, result.http_status);
}

bool BrowserImpl::IsLoading() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return was_loading_;
}

bool BrowserImpl::Create(const CefWindowInfo& info, const std::wstring& url) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(kBrowserWindowClass, WindowProc);

  const cef_rect_t& b = info.bounds;
  HWND window = CreateWindowExW(
      info.ex_style, kBrowserWindowClass,
      CefString(&info.window_name).ToWString().c_str(), info.style, b.x, b.y,
      b.width, b.height, info.parent_window, info.menu, instance, this);
  if (!window) {
    LOG(ERROR) << "browser window creation failed: " << GetLastError();
    return false;
  }
  OpenBrowsers().push_back(this);
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    main_frame_ = new FrameImpl(this, nullptr);
  }
  renderer_close_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  renderer_process_ = LaunchSubProcess(L"renderer", renderer_close_event_);

  if (view_host_)
    view_host_->OnBrowserCreated(this);
  if (CefRefPtr<CefLifeSpanHandler> life_span = client_->GetLifeSpanHandler())
    life_span->OnAfterCreated(this);
  CefRefPtr<FrameImpl> main_frame;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    main_frame = main_frame_;
  }
  if (main_frame)
    main_frame->Navigate(url);
  return true;
}

void BrowserImpl::OnWindowCreated(HWND window) {
  window_ = window;
  page_view_ = CreateWindowExW(
      0, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
          ES_AUTOVSCROLL,
      0, 0, 0, 0, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(page_view_, WM_SETFONT, reinterpret_cast<WPARAM>(PageFont()),
               FALSE);
  RouteContextMenuToParent(page_view_);
}

bool BrowserImpl::OnCloseMessage() {
  if (!do_close_asked_) {
    do_close_asked_ = true;
    CefRefPtr<CefLifeSpanHandler> life_span = client_->GetLifeSpanHandler();
    if (life_span && life_span->DoClose(this))
      return false;  // the client closes the window itself later
  }
  if (view_host_) {
    // The window goes with its views window, which asks its delegate first.
    view_host_->CloseHostWindow();
    return false;
  }
  return true;
}

void BrowserImpl::OnWindowDestroyed() {
  window_ = nullptr;
  page_view_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (main_frame_)
      main_frame_->Invalidate();
    for (auto& frame : sub_frames_)
      frame->Invalidate();
  }
  if (renderer_close_event_) {
    SetEvent(renderer_close_event_);
    CloseHandle(renderer_close_event_);
    renderer_close_event_ = nullptr;
  }
  if (renderer_process_) {
    CloseHandle(renderer_process_);
    renderer_process_ = nullptr;
  }
  // OnBeforeClose follows once the window is completely gone.
  CefPostTask(TID_UI, base::BindOnce(&BrowserImpl::FinishClose, this));
}

void BrowserImpl::FinishClose() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_)
    return;
  closed_ = true;
  if (view_host_)
    view_host_->OnBrowserDestroyed(this);
  if (CefRefPtr<CefLifeSpanHandler> life_span = client_->GetLifeSpanHandler())
    life_span->OnBeforeClose(this);
  CefRefPtr<BrowserViewHost> view_host;
  view_host.swap(view_host_);
  CefRefPtr<CefClient> client;
  CefRefPtr<FrameImpl> main_frame;
  std::vector<CefRefPtr<FrameImpl>> sub_frames;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    client.swap(client_);
    main_frame.swap(main_frame_);
    sub_frames.swap(sub_frames_);
  }
  auto& open = OpenBrowsers();
  CefRefPtr<BrowserImpl> self = this;
  open.erase(std::remove(open.begin(), open.end(), self), open.end());
}

void BrowserImpl::OnResize() {
  HWND window = window_;
  if (!window || !page_view_)
    return;
  RECT rect;
  GetClientRect(window, &rect);
  MoveWindow(page_view_, kPageMargin, kPageMargin,
             std::max<LONG>(0, rect.right - 2 * kPageMargin),
             std::max<LONG>(0, rect.bottom - 2 * kPageMargin), TRUE);
}

void BrowserImpl::ShowDocument() {
  if (!page_view_)
    return;
  std::wstring text;
  std::vector<CefRefPtr<FrameImpl>> frames;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (main_frame_)
      frames.push_back(main_frame_);
    frames.insert(frames.end(), sub_frames_.begin(), sub_frames_.end());
  }
  for (auto& frame : frames) {
    if (frame->text().empty())
      continue;
    if (!text.empty())
      text += L"\n\n";
    text += frame->text();
  }
  SetWindowTextW(page_view_, ToEditText(text).c_str());
}

void BrowserImpl::ReplaceSubFrames(const std::vector<std::string>& srcs,
                                   const std::wstring& base_url) {
  // A source that does not resolve shows nothing, as a browser's empty
  // frame would. Sub-frames get no frames of their own.
  const std::string base = CefString(base_url).ToString();
  std::vector<std::wstring> urls;
  for (const std::string& src : srcs) {
    std::string url = ResolveUrl(base, src);
    if (!url.empty())
      urls.push_back(CefString(url).ToWString());
  }
  std::vector<CefRefPtr<FrameImpl>> old_frames;
  std::vector<CefRefPtr<FrameImpl>> new_frames;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    old_frames.swap(sub_frames_);
    for (size_t i = 0; main_frame_ && i < urls.size(); ++i)
      new_frames.push_back(new FrameImpl(this, main_frame_));
    sub_frames_ = new_frames;
  }
  for (auto& frame : old_frames)
    frame->Invalidate();
  for (size_t i = 0; i < new_frames.size(); ++i)
    new_frames[i]->Navigate(urls[i]);
}

void BrowserImpl::UpdateTitle(const std::wstring& title) {
  if (title == title_)
    return;
  title_ = title;
  if (CefRefPtr<CefDisplayHandler> display = display_handler())
    display->OnTitleChange(this, title);
}

void BrowserImpl::UpdateLoadingState() {
  bool loading = false;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (main_frame_ && main_frame_->loading())
      loading = true;
    for (auto& frame : sub_frames_)
      loading = loading || frame->loading();
    if (loading == was_loading_)
      return;
    was_loading_ = loading;
  }
  if (CefRefPtr<CefLoadHandler> handler = load_handler())
    handler->OnLoadingStateChange(this, loading, false, false);
}

LRESULT CALLBACK BrowserImpl::WindowProc(HWND hwnd, UINT message,
                                         WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* browser =
      reinterpret_cast<BrowserImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!browser)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      browser->OnWindowCreated(hwnd);
      break;
    case WM_SIZE:
      browser->OnResize();
      break;
    case WM_CONTEXTMENU:
      if (ShowContextMenu(browser, hwnd, lparam))
        return 0;
      break;
    case WM_COPYDATA:
      return OnPageScriptCopyData(browser, lparam);
    case WM_CLOSE:
      if (browser->OnCloseMessage())
        DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      browser->OnWindowDestroyed();
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

CefRefPtr<BrowserImpl> NewBrowser(CefRefPtr<CefClient> client,
                                  const CefBrowserSettings& settings,
                                  bool is_popup) {
  if (!client)
    client = GetDefaultClient();
  if (!client) {
    LOG(ERROR) << "browser creation failed: no client";
    return nullptr;
  }
  return new BrowserImpl(client, settings, is_popup);
}

void CreateBrowserOnUi(CefWindowInfo info, CefRefPtr<CefClient> client,
                       CefBrowserSettings settings, std::wstring url) {
  if (CefRefPtr<BrowserImpl> browser = NewBrowser(client, settings, false))
    browser->Create(info, url);
}

void CloseAllBrowsersNow() {
  CEF_REQUIRE_UI_THREAD();
  std::vector<CefRefPtr<BrowserImpl>> open = OpenBrowsers();
  for (auto& browser : open) {
    if (HWND window = browser->GetWindowHandle())
      DestroyWindow(window);
    browser->FinishClose();
  }
}

void CancelAllLoads() {
  Loads().CancelAndWait();
}

std::shared_ptr<std::atomic<bool>> BeginLoadWork() {
  return Loads().Begin();
}

void EndLoadWork(const std::shared_ptr<std::atomic<bool>>& flag) {
  Loads().End(flag);
}

}  // namespace cef_stand_in

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo,
                                   CefRefPtr<CefClient> client,
                                   const CefString& url,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  return CefPostTask(TID_UI, base::BindOnce(&cef_stand_in::CreateBrowserOnUi,
                                            windowInfo, client, settings,
                                            url.ToWString()));
}
