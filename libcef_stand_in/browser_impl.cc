// Browsers: a top-level window per browser, created on the UI thread, that
// shows its main frame's document as text in a read-only edit control; the
// frames and their navigations; the close sequence (DoClose, window
// destruction, OnBeforeClose) and a renderer process per browser.
#include "libcef_stand_in/browser_impl.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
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
#include "libcef_stand_in/page_loader.h"
#include "libcef_stand_in/page_script.h"
#include "libcef_stand_in/window_class.h"

namespace cef_stand_in {
namespace {


// The error page that the Chrome runtime shows in place of a failed
// document; the Alloy runtime shows nothing of its own.
std::wstring ChromeErrorPageText(int code, const std::wstring& url) {
  // Net error codes are negative, so ERR_CERT_INVALID is the lower bound and
  // ERR_CERT_COMMON_NAME_INVALID the upper one. A code such as -302 (unknown URL scheme) lies
  // below the range and gets the general heading.
  std::wstring heading = code >= ERR_CERT_INVALID && code <= ERR_CERT_COMMON_NAME_INVALID
                             ? L"Your connection is not private"
                             : L"This site can\u2019t be reached";
  return heading + L"\r\n\r\n" + url + L"\r\n\r\n" +
         CefString(NetErrorText(code)).ToWString();
}

}  // namespace

// The vector is allocated once and never deleted, so no browser is released by static destruction
// at process exit. Its references keep open browsers alive.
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
  // Checked before the abort below, so a crash URL leaves a navigation in flight as it is. Only
  // main frames react to such URLs.
  if (IsMain() && HandleCrashUrl(url, browser_->renderer_process()))
    return;
  AbortPending(true);
  // The number ties the result to this navigation. If navigation 3 starts while 2 is still
  // loading, OnLoaded(2) no longer matches sequence_ and is dropped.
  const int sequence = ++sequence_;
  pending_url_ = url;
  browser_->UpdateLoadingState();
  // Every document, local ones too, is read off the UI thread and commits
  // asynchronously, as in a browser.
  CefRefPtr<FrameImpl> self = this;
  // The callback holds a reference to the frame until the load is over. It only posts, so OnLoaded
  // touches the frame's state on the UI thread.
  cancel_ = StartPageLoad(url, IsMain(), [self, sequence](LoadedPage page) {
    self->FinishLater(sequence, std::move(page));
  });
}

void FrameImpl::AbortPending(bool report) {
  if (pending_url_.empty())
    return;
  std::wstring url = std::move(pending_url_);
  // A moved-from string has unspecified contents, and loading() relies on this one being empty. It
  // is emptied before the client is called, so the client sees the navigation as ended.
  pending_url_.clear();
  // The flag is shared with the page load. Setting it cancels the load, and OnLoaded drops a
  // result that comes regardless.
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

void FrameImpl::OnLoaded(int sequence, LoadedPage page) {
  CEF_REQUIRE_UI_THREAD();
  if (sequence != sequence_ || pending_url_.empty() || !valid_)
    return;  // replaced or gone; the abort was reported then
  std::wstring url = std::move(pending_url_);
  pending_url_.clear();
  cancel_.reset();
  if (page.error_code != 0) {
    Fail(page.error_code, url);
  } else if (page.download) {
    // The response goes on as a download; the frame keeps its document.
    StartDownload(browser_.get(), url, *page.download);
    if (CefRefPtr<CefLoadHandler> handler = browser_->load_handler()) {
      handler->OnLoadError(browser_.get(), this, ERR_ABORTED,
                           NetErrorText(ERR_ABORTED), url);
    }
  } else {
    Commit(url, std::move(page));
  }
  // Comes after Commit, which has started the sub frames by then. A page with sub frames thus
  // stays loading without a false "finished" in between.
  browser_->UpdateLoadingState();
}

// Under the Chrome runtime the error page takes over the frame's text and address. Under Alloy
// both stay those of the previous document, and the client only gets the error.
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

// Address and text change before the first callback, so a handler that asks the frame for its URL
// gets the new one. For a main frame the order is load start, address, title, sub frames, load
// end.
void FrameImpl::Commit(const std::wstring& url, LoadedPage page) {
  const Document& document = page.document;
  {
    std::lock_guard<std::mutex> lock(url_mutex_);
    url_ = url;
  }
  text_ = document.text;
  // Fetched once, so that start and end of the load reach the same handler.
  CefRefPtr<CefLoadHandler> handler = browser_->load_handler();
  if (handler)
    handler->OnLoadStart(browser_.get(), this, IsMain() ? TT_EXPLICIT : TT_AUTO_SUBFRAME);
  if (IsMain()) {
    if (CefRefPtr<CefDisplayHandler> display = browser_->display_handler())
      display->OnAddressChange(browser_.get(), this, url);
    browser_->UpdateTitle(document.title.empty() ? url : document.title);
    browser_->ReplaceSubFrames(page.sub_frame_urls);
  }
  browser_->ShowDocument();
  if (handler)
    handler->OnLoadEnd(browser_.get(), this, page.http_status);
}

// Gives the state last worked out by UpdateLoadingState. The lock lets other threads ask.
bool BrowserImpl::IsLoading() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return was_loading_;
}

bool BrowserImpl::Create(const CefWindowInfo& info, const std::wstring& url) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(kBrowserWindowClass, WindowProc);

  const cef_rect_t& b = info.bounds;
  // WM_NCCREATE and WM_CREATE arrive inside this call and find the browser through the last
  // argument, so window_ and the page view are set up before it returns.
  HWND window = CreateWindowExW(
      info.ex_style, kBrowserWindowClass,
      CefString(&info.window_name).ToWString().c_str(), info.style, b.x, b.y,
      b.width, b.height, info.parent_window, info.menu, instance, this);
  if (!window) {
    LOG(ERROR) << "browser window creation failed: " << GetLastError();
    return false;
  }
  // The window keeps only a raw pointer to the browser; this entry is the reference that holds it
  // until FinishClose.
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
  // Read again after the callbacks: main_frame_ is null if the client ran a message loop in
  // OnAfterCreated and the browser finished closing there.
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
  page_view_.Create(window);
  // An edit control has a context menu of its own; the request has to reach WindowProc for
  // ShowContextMenu to answer it.
  RouteContextMenuToParent(page_view_.edit());
}

// Returns true when WindowProc is to destroy the window. DoClose is asked once only: if the client
// answers true, the first WM_CLOSE leaves the window open, and a second one skips the question and
// goes through.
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

// Runs during WM_DESTROY. With window_ null, close requests post nothing more and GetWindowHandle
// returns null.
void BrowserImpl::OnWindowDestroyed() {
  window_ = nullptr;
  page_view_.Detach();
  {
    // Invalidate may run under the lock because it aborts without telling the client. A client
    // callback here could ask for a frame and lock the same mutex again, which would deadlock.
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (main_frame_)
      main_frame_->Invalidate();
    for (auto& frame : sub_frames_)
      frame->Invalidate();
  }
  if (renderer_close_event_) {
    // Signalled before the handle is closed, as the event can't be set through a closed handle.
    // Closing the process handle below doesn't end the process.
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
  // CloseAllBrowsersNow calls this directly while the task from OnWindowDestroyed may still be
  // queued; whichever comes second ends here, so OnBeforeClose runs once.
  if (closed_)
    return;
  closed_ = true;
  if (view_host_)
    view_host_->OnBrowserDestroyed(this);
  if (CefRefPtr<CefLifeSpanHandler> life_span = client_->GetLifeSpanHandler())
    life_span->OnBeforeClose(this);
  // The references move into locals and are dropped when the function returns, outside the lock,
  // since releasing the client can run its destructor. Emptying the frame members also breaks the
  // cycle in which browser and frames hold each other.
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
  // Keeps the browser alive while its entry is erased, and serves as the value to search for.
  CefRefPtr<BrowserImpl> self = this;
  open.erase(std::remove(open.begin(), open.end(), self), open.end());
}

void BrowserImpl::OnResize() {
  if (HWND window = window_)
    page_view_.Resize(window);
}

void BrowserImpl::ShowDocument() {
  if (redraw_pending_)
    return;
  redraw_pending_ = true;
  CefPostDelayedTask(TID_UI, base::BindOnce(&BrowserImpl::Redraw, this),
                     static_cast<int64_t>(page_view_.DelayBeforeRedraw()));
}

// The flag is cleared first, so a later change schedules a new redraw. The texts are read now, not
// when the redraw was requested, so several commits are drawn once in their latest state.
void BrowserImpl::Redraw() {
  redraw_pending_ = false;
  std::vector<CefRefPtr<FrameImpl>> frames;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    if (main_frame_)
      frames.push_back(main_frame_);
    frames.insert(frames.end(), sub_frames_.begin(), sub_frames_.end());
  }
  // The pointers lead into the frames, which the local vector keeps alive during Show.
  std::vector<const std::wstring*> texts;
  texts.reserve(frames.size());
  for (auto& frame : frames)
    texts.push_back(&frame->text());
  page_view_.Show(texts);
}

// Frames are exchanged under the lock but navigated after it, because Navigate calls
// UpdateLoadingState, which takes the same mutex. Old frames end their loads without an error
// report.
void BrowserImpl::ReplaceSubFrames(const std::vector<std::wstring>& urls) {
  std::vector<CefRefPtr<FrameImpl>> old_frames;
  std::vector<CefRefPtr<FrameImpl>> new_frames;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    old_frames.swap(sub_frames_);
    // Without a main frame no sub frames are made, so the last loop counts new_frames and not
    // urls.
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

// Reports changes only: the browser counts as loading while at least one frame has a pending URL.
// The handler is called outside the lock, so it can call IsLoading or GetMainFrame.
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
  // Some messages, such as WM_GETMINMAXINFO, can precede WM_NCCREATE, when no browser is stored
  // yet.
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
      // Must not fall through to DefWindowProcW, which would destroy the window even when
      // OnCloseMessage said no.
      return 0;
    case WM_DESTROY:
      browser->OnWindowDestroyed();
      break;
    case WM_NCDESTROY:
      // Later messages for this handle then can't reach a browser that may already be deleted.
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

// Takes its arguments by value because it runs as a task after CreateBrowser has returned. A
// failure can therefore only be logged.
void CreateBrowserOnUi(CefWindowInfo info, CefRefPtr<CefClient> client,
                       CefBrowserSettings settings, std::wstring url) {
  if (CefRefPtr<BrowserImpl> browser = NewBrowser(client, settings, false))
    browser->Create(info, url);
}

void CloseAllBrowsersNow() {
  CEF_REQUIRE_UI_THREAD();
  // Works on a copy, since FinishClose erases from the original. DestroyWindow sends WM_DESTROY
  // before it returns, without WM_CLOSE, so DoClose isn't asked.
  std::vector<CefRefPtr<BrowserImpl>> open = OpenBrowsers();
  for (auto& browser : open) {
    if (HWND window = browser->GetWindowHandle())
      DestroyWindow(window);
    browser->FinishClose();
  }
}

}  // namespace cef_stand_in

// The result only tells whether the task was posted, not whether a browser came into being; the
// client learns that from OnAfterCreated.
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
