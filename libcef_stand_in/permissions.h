// Media-access requests: what a page's getUserMedia or getDisplayMedia
// causes, asked of the client's permission handler.
#ifndef LIBCEF_STAND_IN_PERMISSIONS_H_
#define LIBCEF_STAND_IN_PERMISSIONS_H_

#include <cstdint>

#include "libcef_stand_in/browser_impl.h"

namespace cef_stand_in {

// Every capture kind of cef_media_access_permission_types_t.
constexpr uint32_t kAllMediaPermissions = 0xF;

// UI thread: `frame` of `browser` asks for the capture kinds `permissions`
// (a non-empty subset of kAllMediaPermissions). The client's permission
// handler gets OnRequestMediaAccessPermission with the frame's origin; when
// there is none, or it returns false, the request is refused, as CEF's own
// default does. The answer is logged at INFO as "media access from ORIGIN:
// requested R, allowed A": what the page would learn.
void RequestMediaAccess(CefRefPtr<BrowserImpl> browser,
                        CefRefPtr<FrameImpl> frame, uint32_t permissions);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_PERMISSIONS_H_
