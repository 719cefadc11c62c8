// Tests only: a client that records the callbacks it gets, and a fixture
// that runs CEF with an application that creates nothing.
#ifndef LIBCEF_STAND_IN_TESTING_RECORDING_CLIENT_H_
#define LIBCEF_STAND_IN_TESTING_RECORDING_CLIENT_H_

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "libcef_stand_in/testing/ui_tasks.h"

namespace cef_stand_in {

// Records the callbacks it gets, in order.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler {
 public:
  // The client is its own handler for these three interfaces, so all of them share the one
  // reference count at the end of the class. Overriding a callback of another handler takes a
  // getter for it too.
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    // Add takes mutex_ itself, and std::mutex is not recursive, so it must run before the lock
    // below. On the UI thread the text is "created on ui=1".
    Add("created on ui=" + std::to_string(CefCurrentlyOn(TID_UI)));
    std::lock_guard<std::mutex> lock(mutex_);
    browsers_.push_back(browser);
  }
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    Add("do close");
    // False lets CEF go on with its own closing of the window.
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    // Tests wait for these exact texts, such as "before close, window gone", so changing the
    // wording breaks them.
    Add(std::string("before close, window ") +
        (browser->GetHost()->GetWindowHandle() ? "alive" : "gone"));
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode code, const CefString& text,
                   const CefString& url) override {
    Add(std::string(frame->IsMain() ? "main" : "sub") + " error " +
        std::to_string(code) + " " + text.ToString() + " " + url.ToString());
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int status) override {
    Add(std::string(frame->IsMain() ? "main" : "sub") + " loaded " +
        frame->GetURL().ToString());
  }
  void OnTitleChange(CefRefPtr<CefBrowser> browser,
                     const CefString& title) override {
    Add("title " + title.ToString());
  }

  // Callbacks write here on CEF's threads while the test thread reads, hence the lock.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, which the caller can walk without holding the lock.
    return events_;
  }
  // The first browser that this client served.
  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null until OnAfterCreated has run for the first browser.
    return browsers_.empty() ? nullptr : browsers_.front();
  }
  // Every browser that this client served, in the order of creation.
  std::vector<CefRefPtr<CefBrowser>> browsers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browsers_;
  }
  // Waits until `event` has been recorded `count` times.
  bool WaitFor(const std::string& event, DWORD timeout_ms = 10000,
               size_t count = 1) {
    // Counts over the whole recording, so an event that came before the call counts too. Time is
    // added up from the sleeps: a timeout of 10000 gives 501 looks, at 0, 20 and so on up to
    // 10000, and the real wait can be somewhat longer. Call it off the UI thread, which has to
    // stay free to deliver the callbacks.
    for (DWORD waited = 0;; waited += 20) {
      size_t seen = 0;
      for (const std::string& e : events()) {
        if (e == event)
          ++seen;
      }
      if (seen >= count)
        return true;
      if (waited >= timeout_ms)
        return false;
      Sleep(20);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Closed browsers stay listed, so indexes hold and a test can still ask a closed one for
  // IsValid.
  std::vector<CefRefPtr<CefBrowser>> browsers_;
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Each test gets its own CEF start and shutdown; a test opens its browsers with Open and follows
// them through the client that it returns.
class StandInTest : public testing::Test {
 protected:
  explicit StandInTest(bool chrome_runtime = false)
      : chrome_runtime_(chrome_runtime) {}

  void SetUp() override {
    CefSettings settings;
    // The UI thread is CEF's own, which leaves the test thread free to block in WaitFor.
    settings.multi_threaded_message_loop = true;
    settings.chrome_runtime = chrome_runtime_;
    // A fatal failure here makes gtest skip the test's body.
    ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings,
                              new EmptyApp(), nullptr));
  }
  void TearDown() override { CefShutdown(); }

  // Opens a browser on `url` served by `client`.
  template <typename Client = RecordingClient>
  CefRefPtr<Client> Open(const std::string& url,
                         CefRefPtr<Client> client = new Client(),
                         const CefBrowserSettings& settings =
                             CefBrowserSettings()) {
    CefWindowInfo info;
    info.SetAsPopup(nullptr, "stand-in");
    // Only the request is checked here; the browser may not exist yet on return, so wait for one
    // of its events before using browser().
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client, url, settings,
                                              nullptr, nullptr));
    return client;
  }

 private:
  const bool chrome_runtime_;
};

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_RECORDING_CLIENT_H_
