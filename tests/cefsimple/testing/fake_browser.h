// A browser for handler tests: its host reports close requests, and its
// main frame and window are whatever the test gives it (none by default).
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_FAKE_BROWSER_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_FAKE_BROWSER_H_

#include <functional>
#include <utility>
#include <vector>

#include "include/cef_browser.h"

namespace testing_util {

// One object plays both the browser and its host: GetHost() and GetBrowser() return the same
// instance, so a single reference count keeps both roles alive. The id, close observer and main
// frame are fixed at construction, while the window can be set later. Closing only reports to the
// observer; the object keeps answering afterwards, so a test decides itself what follows a close
// request.
class FakeBrowser : public CefBrowser, public CefBrowserHost {
 public:
  typedef std::function<void(int id, bool force_close)> CloseObserver;

  // `on_close` must hold a callable if CloseBrowser() will be reached, since calling an empty
  // std::function throws.
  FakeBrowser(int id, CloseObserver on_close,
              CefRefPtr<CefFrame> main_frame = nullptr)
      : id_(id), on_close_(std::move(on_close)), main_frame_(main_frame) {}

  bool IsValid() override { return true; }
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  bool IsLoading() override { return false; }
  void Reload() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  // Identity is the id alone, so two fakes built with the same id count as the same browser; null
  // is never the same.
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && that->GetIdentifier() == id_;
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return main_frame_ != nullptr; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_frame_; }
  // The id is ignored: whichever frame is asked for, the answer is the main frame, or null without
  // one.
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return main_frame_; }
  size_t GetFrameCount() override { return main_frame_ ? 1 : 0; }
  void GetFrameIdentifiers(std::vector<int64_t>& ids) override {
    ids.clear();
    if (main_frame_)
      ids.push_back(main_frame_->GetIdentifier());
  }

  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  // TryCloseBrowser() below does not come through here, so the observer hears of CloseBrowser()
  // calls only.
  void CloseBrowser(bool force_close) override { on_close_(id_, force_close); }
  bool TryCloseBrowser() override { return true; }
  void SetFocus(bool) override {}
  CefWindowHandle GetWindowHandle() override { return window_; }
  CefWindowHandle GetOpenerWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }

  void set_window(HWND window) { window_ = window; }

 private:
  const int id_;
  CloseObserver on_close_;
  CefRefPtr<CefFrame> main_frame_;
  HWND window_ = nullptr;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace testing_util

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_FAKE_BROWSER_H_
