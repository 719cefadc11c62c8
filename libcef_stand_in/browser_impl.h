// Browsers, their windows and frames, as the stand-in's parts share them.
#ifndef LIBCEF_STAND_IN_BROWSER_IMPL_H_
#define LIBCEF_STAND_IN_BROWSER_IMPL_H_

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/views/cef_browser_view.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/page_loader.h"
#include "libcef_stand_in/page_view.h"

namespace cef_stand_in {

class BrowserImpl;

// The views framework's side of a browser that lives in a browser view: the
// browser's window is a child of the view's top-level window, which closes
// it. UI thread.
class BrowserViewHost : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserView> GetView() = 0;
  // The browser's window exists; OnAfterCreated follows.
  virtual void OnBrowserCreated(CefRefPtr<BrowserImpl> browser) = 0;
  // The browser has accepted its close: its top-level window is to close.
  virtual void CloseHostWindow() = 0;
  // OnBeforeClose follows.
  virtual void OnBrowserDestroyed(CefRefPtr<BrowserImpl> browser) = 0;
  // A popup that the browser opens, once OnBeforePopup has let it; false
  // when no popup browser was created.
  virtual bool CreatePopup(CefRefPtr<BrowserImpl> opener,
                           CefRefPtr<CefClient> client,
                           const CefBrowserSettings& settings,
                           const std::wstring& url) = 0;
};

// A frame of a browser: its navigations and the text of its document.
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

  void OnLoaded(int sequence, LoadedPage page);
  void Fail(int code, const std::wstring& url);
  void Commit(const std::wstring& url, LoadedPage page);
  // Ends the navigation in flight; `report` tells the client with
  // ERR_ABORTED.
  void AbortPending(bool report);
  void FinishLater(int sequence, LoadedPage page) {
    CefPostTask(TID_UI, base::BindOnce(&FrameImpl::OnLoaded, this, sequence,
                                       std::move(page)));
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

// A browser with its top-level window, its frames and its renderer process.
class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
              bool is_popup)
      : id_(NextId()), is_popup_(is_popup), settings_(settings),
        client_(client) {}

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
    // Without script nothing can refuse the close once DoClose was asked.
    if (closed_ || !window_ || do_close_asked_)
      return true;
    RequestClose();
    return false;
  }
  void SetFocus(bool focus) override {
    HWND window = window_;
    if (focus && window)
      CefPostTask(TID_UI, base::BindOnce(&::SetFocus, window));
  }
  // A browser view's browser reports the top-level window that holds it.
  CefWindowHandle GetWindowHandle() override {
    HWND window = window_;
    return window && in_view_ ? GetAncestor(window, GA_ROOT) : window;
  }
  CefWindowHandle GetOpenerWindowHandle() override { return opener_window_; }
  CefRefPtr<CefClient> GetClient() override {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    return client_;
  }

  // UI thread from here on.
  bool Create(const CefWindowInfo& info, const std::wstring& url);
  const CefBrowserSettings& settings() const { return settings_; }
  void set_opener_window(HWND opener) { opener_window_ = opener; }
  // Before Create: the browser lives in a browser view.
  void set_view_host(CefRefPtr<BrowserViewHost> host) {
    view_host_ = host;
    in_view_ = host != nullptr;
  }
  CefRefPtr<BrowserViewHost> view_host() { return view_host_; }
  void FinishClose();
  void OnWindowCreated(HWND window);
  void OnWindowDestroyed();
  bool OnCloseMessage();
  void OnResize();
  // Redraws the page soon, once for all the changes until then.
  void ShowDocument();
  void ReplaceSubFrames(const std::vector<std::wstring>& urls);
  void UpdateTitle(const std::wstring& title);
  void UpdateLoadingState();
  HANDLE renderer_process() const { return renderer_process_; }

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

  void Redraw();
  void RequestClose() {
    HWND window = window_;
    if (window && !closed_)
      PostMessageW(window, WM_CLOSE, 0, 0);
  }

  const int id_;
  const bool is_popup_;
  const CefBrowserSettings settings_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<HWND> opener_window_{nullptr};
  std::atomic<bool> in_view_{false};
  CefRefPtr<BrowserViewHost> view_host_;  // released after OnBeforeClose
  PageView page_view_;
  bool redraw_pending_ = false;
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
std::vector<CefRefPtr<BrowserImpl>>& OpenBrowsers();

// UI thread: a browser, not yet created, served by `client`, or by the
// default client when `client` is null; null when there is neither.
CefRefPtr<BrowserImpl> NewBrowser(CefRefPtr<CefClient> client,
                                  const CefBrowserSettings& settings,
                                  bool is_popup);

// UI thread: creates a browser in a new window; the default client serves it
// when `client` is null.
void CreateBrowserOnUi(CefWindowInfo info, CefRefPtr<CefClient> client,
                       CefBrowserSettings settings, std::wstring url);

// UI thread: destroys the windows of all open browsers and completes their
// close, OnBeforeClose included. CefShutdown calls it for browsers that the
// application left open.
void CloseAllBrowsersNow();

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_BROWSER_IMPL_H_
