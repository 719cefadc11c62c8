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
#include "libcef_stand_in/document.h"
#include "libcef_stand_in/net/url_loader.h"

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

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  FrameImpl(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> parent)
      : browser_(browser), parent_(parent), id_(NextId()) {}

  bool IsValid() override { return valid_; }
  void LoadURL(const CefString& url) override {
    if (!valid_)
      return;
    CefPostTask(TID_UI, base::BindOnce(&FrameImpl::Navigate, this,
                                       url.ToWString()));
  }
  bool IsMain() override { return !parent_; }
  bool IsFocused() override { return IsMain(); }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return parent_.get(); }
  CefString GetURL() override {
    std::lock_guard<std::mutex> lock(url_mutex_);
    return url_;
  }
  CefRefPtr<CefBrowser> GetBrowser() override;

  // UI thread from here on.
  void Navigate(std::wstring url);
  void Invalidate() {
    valid_ = false;
    AbortPending(false);
  }
  const std::wstring& text() const { return text_; }
  bool loading() const { return !pending_url_.empty(); }

 private:
  static int64_t NextId() {
    static std::atomic<int64_t> next{1};
    return next++;
  }

  void OnLoaded(int sequence, LoadResult result);
  void Fail(int code, const std::wstring& url);
  void Commit(const std::wstring& url, const LoadResult& result);
  // Ends the navigation in flight; `report` tells the client with
  // ERR_ABORTED.
  void AbortPending(bool report);
  void FinishLater(int sequence, LoadResult result) {
    CefPostTask(TID_UI, base::BindOnce(&FrameImpl::OnLoaded, this, sequence,
                                       std::move(result)));
  }

  CefRefPtr<BrowserImpl> browser_;
  CefRefPtr<FrameImpl> parent_;
  const int64_t id_;
  std::atomic<bool> valid_{true};

  std::mutex url_mutex_;
  std::wstring url_;  // the committed document's address

  int sequence_ = 0;
  std::wstring pending_url_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::wstring text_;

  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(CefRefPtr<CefClient> client, bool is_popup)
      : id_(NextId()), is_popup_(is_popup), client_(client) {}

  // CefBrowser
  bool IsValid() override { return !closed_; }
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  bool IsLoading() override;
  void Reload() override {
    CefRefPtr<CefFrame> frame = GetMainFrame();
    if (frame)
      frame->LoadURL(frame->GetURL());
  }
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && that->GetIdentifier() == id_;
  }
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override {
    CefRefPtr<CefFrame> frame = GetMainFrame();
    return frame && !frame->GetURL().empty();
  }
  CefRefPtr<CefFrame> GetMainFrame() override {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    return main_frame_.get();
  }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (main_frame_ && main_frame_->GetIdentifier() == identifier)
      return main_frame_.get();
    for (auto& frame : sub_frames_) {
      if (frame->GetIdentifier() == identifier)
        return frame.get();
    }
    return nullptr;
  }
  size_t GetFrameCount() override {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    return main_frame_ ? 1 + sub_frames_.size() : 0;
  }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    identifiers.clear();
    if (main_frame_)
      identifiers.push_back(main_frame_->GetIdentifier());
    for (auto& frame : sub_frames_)
      identifiers.push_back(frame->GetIdentifier());
  }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override {
    // Without script, no page can refuse, so both kinds close alike.
    CefPostTask(TID_UI, base::BindOnce(&BrowserImpl::RequestClose, this));
  }
  bool TryCloseBrowser() override {
    CEF_REQUIRE_UI_THREAD();
    if (closed_ || !window_)
      return true;
    RequestClose();
    return false;
  }
  void SetFocus(bool focus) override {
    HWND window = window_;
    if (focus && window)
      CefPostTask(TID_UI, base::BindOnce(&::SetFocus, window));
  }
  CefWindowHandle GetWindowHandle() override { return window_; }
  CefWindowHandle GetOpenerWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    return client_;
  }

  // UI thread from here on.
  bool Create(const CefWindowInfo& info, const std::wstring& url);
  void FinishClose();
  void OnWindowCreated(HWND window);
  void OnWindowDestroyed();
  bool OnCloseMessage();
  void OnResize();
  void ShowDocument();
  void ReplaceSubFrames(const std::vector<std::string>& srcs,
                        const std::wstring& base_url);
  void UpdateTitle(const std::wstring& title);
  void UpdateLoadingState();

  CefRefPtr<CefLoadHandler> load_handler() {
    return client_ ? client_->GetLoadHandler() : nullptr;
  }
  CefRefPtr<CefDisplayHandler> display_handler() {
    return client_ ? client_->GetDisplayHandler() : nullptr;
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam);

 private:
  static int NextId() {
    static std::atomic<int> next{1};
    return next++;
  }

  void RequestClose() {
    HWND window = window_;
    if (window && !closed_)
      PostMessageW(window, WM_CLOSE, 0, 0);
  }

  const int id_;
  const bool is_popup_;
  std::atomic<HWND> window_{nullptr};
  HWND page_view_ = nullptr;
  std::atomic<bool> closed_{false};
  bool do_close_asked_ = false;
  bool was_loading_ = false;
  std::wstring title_;
  HANDLE renderer_process_ = nullptr;
  HANDLE renderer_close_event_ = nullptr;

  std::mutex frames_mutex_;
  CefRefPtr<CefClient> client_;  // released after OnBeforeClose
  CefRefPtr<FrameImpl> main_frame_;
  std::vector<CefRefPtr<FrameImpl>> sub_frames_;

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Every browser from its creation until its OnBeforeClose has run. UI thread.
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
  if (result.error_code != 0)
    Fail(result.error_code, url);
  else
    Commit(url, result);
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
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kBrowserWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when registered already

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
}

bool BrowserImpl::OnCloseMessage() {
  if (!do_close_asked_) {
    do_close_asked_ = true;
    CefRefPtr<CefLifeSpanHandler> life_span = client_->GetLifeSpanHandler();
    if (life_span && life_span->DoClose(this))
      return false;  // the client closes the window itself later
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
  if (CefRefPtr<CefLifeSpanHandler> life_span = client_->GetLifeSpanHandler())
    life_span->OnBeforeClose(this);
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

void CreateBrowserOnUi(CefWindowInfo info, CefRefPtr<CefClient> client,
                       std::wstring url) {
  if (!client)
    client = GetDefaultClient();
  if (!client) {
    LOG(ERROR) << "browser creation failed: no client";
    return;
  }
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(client, false);
  browser->Create(info, url);
}

}  // namespace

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

}  // namespace cef_stand_in

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo,
                                   CefRefPtr<CefClient> client,
                                   const CefString& url,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  return CefPostTask(TID_UI, base::BindOnce(&cef_stand_in::CreateBrowserOnUi,
                                            windowInfo, client,
                                            url.ToWString()));
}
