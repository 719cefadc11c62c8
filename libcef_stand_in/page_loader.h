// Reading of a frame's document off the UI thread: data: URLs, about:blank
// and network loads, each read into a Document. A main frame's load runs on
// a thread of its own; sub-frame loads wait in a queue of their own and run
// a few at a time, so that a page of many frames starts no more threads
// than that.
#ifndef LIBCEF_STAND_IN_PAGE_LOADER_H_
#define LIBCEF_STAND_IN_PAGE_LOADER_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libcef_stand_in/document.h"
#include "libcef_stand_in/net/url_loader.h"

namespace cef_stand_in {

// As in Chromium, a page has at most this many sub-frames; further iframes
// stay empty.
constexpr size_t kMaxSubFrames = 1000;
// Sub-frame loads in flight at once, all browsers together; Chromium's
// number of connections to one host.
constexpr int kMaxSubFrameLoads = 6;

// What a navigation read.
struct LoadedPage {
  // 0 for a document (any HTTP status), else a negative cef_errorcode_t.
  int error_code = 0;
  int http_status = 0;
  // Its text cut to what a page view shows.
  Document document;
  // Main frames only: the iframes' addresses resolved against the page's,
  // at most kMaxSubFrames; sub-frames get no frames of their own.
  std::vector<std::wstring> sub_frame_urls;
  // Set, with no document, when the response is a download: its headers,
  // and its body left unread in LoadResult::download.
  std::shared_ptr<LoadResult> download;
};

// Starts reading `url` and returns the flag that cancels it. `done` runs on
// the loading thread with what was read, unless the load was cancelled
// before it began.
std::shared_ptr<std::atomic<bool>> StartPageLoad(
    std::wstring url,
    bool main_frame,
    std::function<void(LoadedPage)> done);

// Cancels every load and download, drops the queued loads and waits until
// the running ones have ended.
void CancelAllLoads();

// Registers work on a thread of its own (a download's) that CancelAllLoads
// cancels, by the flag returned, and waits for until the thread calls
// EndLoadWork.
std::shared_ptr<std::atomic<bool>> BeginLoadWork();
void EndLoadWork(const std::shared_ptr<std::atomic<bool>>& flag);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_PAGE_LOADER_H_
