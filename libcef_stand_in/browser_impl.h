// Browsers, their windows and frames.
#ifndef LIBCEF_STAND_IN_BROWSER_IMPL_H_
#define LIBCEF_STAND_IN_BROWSER_IMPL_H_

namespace cef_stand_in {

// UI thread: destroys the windows of all open browsers and completes their
// close, OnBeforeClose included. CefShutdown calls it for browsers that the
// application left open.
void CloseAllBrowsersNow();

// Cancels every network load in flight and waits until their threads end.
void CancelAllLoads();

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_BROWSER_IMPL_H_
