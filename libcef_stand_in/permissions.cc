/*
 * Puts a frame's media request to the client's permission handler and logs the outcome. The
 * handler gets a callback object that carries the origin and the requested bits, and whichever
 * comes first of Continue, Cancel and the object's destruction settles the request. The log record
 * is the only result.
 */
#include "libcef_stand_in/permissions.h"

#include <atomic>
#include <string>

#include "include/base/cef_logging.h"
#include "include/cef_permission_handler.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/document.h"

namespace cef_stand_in {
namespace {

// Answers one request once; the first answer counts. A callback dropped
// unanswered refuses, as the page's request then fails.
class MediaAccessCallbackImpl : public CefMediaAccessCallback {
 public:
  MediaAccessCallbackImpl(std::string origin, uint32_t requested)
      : origin_(std::move(origin)), requested_(requested) {}
  ~MediaAccessCallbackImpl() override { Answer(0); }

  void Continue(uint32_t allowed_permissions) override {
    // Tests for bits outside the request: allowing 1 of 3 leaves none, allowing 15 of 2 leaves 13.
    if (allowed_permissions & ~requested_) {
      // Granting more than was asked is a client error; nothing is granted.
      LOG(ERROR) << "media access from " << origin_ << ": allowed "
                 << allowed_permissions << " exceeds the requested "
                 << requested_;
      allowed_permissions = 0;
    }
    Answer(allowed_permissions);
  }
  void Cancel() override { Answer(0); }

 private:
  void Answer(uint32_t allowed) {
    // The atomic exchange lets one caller through even if two threads answer at once, and makes
    // the destructor's call a no-op after an answer.
    if (answered_.exchange(true))
      return;
    LOG(INFO) << "media access from " << origin_ << ": requested "
              << requested_ << ", allowed " << allowed;
  }

  const std::string origin_;
  const uint32_t requested_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(MediaAccessCallbackImpl);
};

}  // namespace

void RequestMediaAccess(CefRefPtr<BrowserImpl> browser,
                        CefRefPtr<FrameImpl> frame, uint32_t permissions) {
  CEF_REQUIRE_UI_THREAD();
  const std::string origin = UrlOrigin(frame->GetURL().ToString());
  CefRefPtr<MediaAccessCallbackImpl> callback =
      new MediaAccessCallbackImpl(origin, permissions);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefPermissionHandler> handler =
      client ? client->GetPermissionHandler() : nullptr;
  // True means that the handler has taken over the callback and may answer later. If it answered
  // and then returned false, that answer stands and Cancel changes nothing.
  if (!handler || !handler->OnRequestMediaAccessPermission(
                      browser.get(), frame.get(), origin, permissions,
                      callback.get())) {
    callback->Cancel();
  }
}

}  // namespace cef_stand_in
