/*
 * Reads the document behind a URL on a background thread and keeps account of every load in
 * flight. StartPageLoad wraps ReadPage in a job for one process-wide LoadQueue, which starts a
 * thread for it or leaves it to a worker, and the job hands its result to `done` on that same
 * thread. Cancelling is cooperative: caller, queue and job share an atomic flag, and setting it
 * only asks the job to stop. Work registered from outside joins the same list of flags, so
 * shutdown waits for it too.
 */
#include "libcef_stand_in/page_loader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"
#include "libcef_stand_in/net/url_loader.h"
#include "libcef_stand_in/page_view.h"

namespace cef_stand_in {
namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using Job = std::function<void(const std::atomic<bool>&)>;

struct QueuedLoad {
  CancelFlag cancel;
  Job job;
};

// Every load from its start to its end, so that shutdown can cancel and
// await them. Main-frame loads run at once on threads of their own;
// sub-frame loads wait and run on at most kMaxSubFrameLoads workers, which
// end when nothing waits.
class LoadQueue {
 public:
  CancelFlag Start(Job job, bool main_frame) {
    QueuedLoad load{std::make_shared<std::atomic<bool>>(false),
                    std::move(job)};
    CancelFlag cancel = load.cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    if (main_frame) {
      // The flag is listed under the lock before the thread exists, so CancelAndWait cannot miss a
      // load that has started but not yet run.
      running_.push_back(cancel);
      std::thread([this, load = std::move(load)] { Run(load); }).detach();
      return cancel;
    }
    waiting_.push_back(std::move(load));
    // With six workers busy, a seventh load only waits. One of them will take it, because a worker
    // ends only after it has found the queue empty under this lock.
    if (workers_ < kMaxSubFrameLoads) {
      ++workers_;
      std::thread([this] { Work(); }).detach();
    }
    return cancel;
  }

  CancelFlag Begin() {
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(cancel);
    return cancel;
  }

  // `cancel` must be a flag that is still listed, and is ended once: erasing the end iterator is
  // undefined. Flags are matched by pointer, not by value.
  void End(const CancelFlag& cancel) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), cancel));
    done_.notify_all();
  }

  // Must not run on a loading thread, whose own entry would keep the wait from ending. Dropped
  // jobs never run, so their `done` is not called.
  void CancelAndWait() {
    std::deque<QueuedLoad> dropped;
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto& cancel : running_)
      *cancel = true;
    dropped.swap(waiting_);
    done_.wait(lock, [this] { return running_.empty() && workers_ == 0; });
    lock.unlock();
    // `dropped` lets go of its frames here, outside the lock.
  }

 private:
  // A load cancelled before this point skips its job but still has to reach End, or CancelAndWait
  // would wait for it forever.
  void Run(const QueuedLoad& load) {
    if (!*load.cancel)
      load.job(*load.cancel);
    End(load.cancel);
  }

  void Work() {
    for (;;) {
      QueuedLoad load;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) {
          // The count drops under the same lock as the check for an empty queue, so Start either
          // sees this worker gone and makes another or has its load found here.
          --workers_;
          done_.notify_all();
          return;
        }
        load = std::move(waiting_.front());
        waiting_.pop_front();
        // The load changes lists within one locked section, so shutdown finds it in one or the
        // other.
        running_.push_back(load.cancel);
      }
      Run(load);
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<CancelFlag> running_;
  std::deque<QueuedLoad> waiting_;
  int workers_ = 0;
};

// Never destroyed, since detached threads may still use the queue while the process exits.
LoadQueue& Loads() {
  static LoadQueue* queue = new LoadQueue();
  return *queue;
}

LoadedPage ReadPage(const std::wstring& url, bool main_frame,
                    const std::atomic<bool>& cancel) {
  const std::string url8 = CefString(url).ToString();
  const std::string scheme = UrlScheme(url8);
  LoadedPage page;
  LoadResult result;
  if (scheme == "data") {
    DataUrl data;
    if (ParseDataUrl(url8, &data)) {
      result.http_status = 200;
      result.mime_type = data.mime_type;
      result.charset = data.charset;
      result.body = std::move(data.bytes);
      if (result.body.size() > kMaxDocumentBodyBytes)
        result.body.resize(kMaxDocumentBodyBytes);
    } else {
      result.error_code = ERR_INVALID_URL;
    }
  } else if (scheme == "http" || scheme == "https") {
    result = LoadHttpUrl(url, &cancel);
    if (result.error_code == 0 && result.download) {
      // error_code stays 0 here, so a caller has to look at `download` before it takes the page
      // for a document.
      page.download = std::make_shared<LoadResult>(std::move(result));
      return page;
    }
  } else if (url8 == "about:blank") {
    result.http_status = 200;
    result.mime_type = "text/html";
  } else {
    result.error_code =
        scheme.empty() ? ERR_INVALID_URL : ERR_UNKNOWN_URL_SCHEME;
  }
  page.error_code = result.error_code;
  if (page.error_code != 0)
    return page;
  page.http_status = result.http_status;
  page.document = ReadDocument(result.body, result.mime_type, result.charset);
  if (page.document.text.size() > PageView::kMaxShownChars)
    page.document.text.resize(PageView::kMaxShownChars);
  if (!main_frame)
    return page;
  // A source that does not resolve shows nothing, as a browser's empty
  // frame would.
  for (const std::string& src : page.document.iframe_srcs) {
    // Counts resolved addresses only, so a source that does not resolve uses up no place.
    if (page.sub_frame_urls.size() == kMaxSubFrames)
      break;
    const std::string resolved = ResolveUrl(url8, src);
    if (!resolved.empty())
      page.sub_frame_urls.push_back(CefString(resolved).ToWString());
  }
  page.document.iframe_srcs.clear();
  return page;
}

}  // namespace

std::shared_ptr<std::atomic<bool>> StartPageLoad(
    std::wstring url,
    bool main_frame,
    std::function<void(LoadedPage)> done) {
  return Loads().Start(
      [url = std::move(url), main_frame,
       done = std::move(done)](const std::atomic<bool>& cancel) {
        done(ReadPage(url, main_frame, cancel));
      },
      main_frame);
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
