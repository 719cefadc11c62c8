// A download runs in three stages: on the UI thread the client's handler
// names the file (OnBeforeDownload and its callback), then the save dialog
// runs on a thread of its own, owned by the browser's window, as Chromium
// runs it (it cancels itself when that window goes or at shutdown), and
// last a worker streams the body into a partial file that takes the chosen
// name once complete. Every OnDownloadUpdated comes on the UI thread.
#include "libcef_stand_in/download_manager.h"

#include <windows.h>

#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/base/cef_logging.h"
#include "include/cef_client.h"
#include "include/cef_download_handler.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/browser_impl.h"
#include "libcef_stand_in/net/download_response.h"
#include "libcef_stand_in/page_loader.h"

namespace cef_stand_in {
namespace {

// Upper limit of one read and one write. Stop, cancel and pause are looked at between chunks, and
// the size fits the DWORD that WriteFile takes.
constexpr size_t kChunkSize = 64 * 1024;
// Limits a fast download to roughly ten progress tasks a second on the UI thread.
constexpr ULONGLONG kProgressIntervalMs = 100;
// A paused worker sleeps this long between looks at its flags, so a resume or cancel takes effect
// after at most about this delay.
constexpr DWORD kPausePollMs = 50;
// The longest path that the save dialog may return.
constexpr size_t kMaxDialogPath = 32768;
// How often an open save dialog looks whether it is still wanted.
constexpr UINT_PTR kDialogWatchTimer = 1;
// An unwanted dialog may stay up for about this long, which also delays a shutdown waiting for its
// thread.
constexpr UINT kDialogWatchIntervalMs = 200;
// Beside the target until the body is complete, as Chromium names it.
const wchar_t kPartialSuffix[] = L".crdownload";

// A download goes from pending to in progress once its target is known, then to one of the three
// final states. It can also go from pending straight to canceled. Finish refuses to leave a final
// state.
enum class State { kPending, kInProgress, kComplete, kCanceled, kInterrupted };

bool IsFinal(State state) {
  return state == State::kComplete || state == State::kCanceled ||
         state == State::kInterrupted;
}

std::string ToUtf8(const std::wstring& text) {
  return CefString(text).ToString();
}

// Ids start at 1 and are shared by all downloads of the process. The atomic increment gives two
// callers different numbers.
uint32_t NextId() {
  static std::atomic<uint32_t> next{1};
  return next++;
}

// The part of a download that changes and that both the UI thread and the worker touch. It is
// copied as a whole, so a reader gets a byte count and state that belong together.
struct Status {
  State state = State::kPending;
  int64_t received = 0;
  std::wstring full_path;
};

// What a download was at the moment of one callback.
class DownloadItemImpl : public CefDownloadItem {
 public:
  DownloadItemImpl(uint32_t id,
                   const std::wstring& url,
                   const std::wstring& suggested_name,
                   int64_t total,
                   const Status& status)
      : id_(id),
        url_(url),
        suggested_name_(suggested_name),
        total_(total),
        status_(status) {}

  // The item owns copies of everything it reports, so it stays usable after the callback and after
  // the download ends.
  bool IsValid() override { return true; }
  // A pending download counts as in progress, since it has not ended.
  bool IsInProgress() override { return !IsFinal(status_.state); }
  bool IsComplete() override { return status_.state == State::kComplete; }
  bool IsCanceled() override { return status_.state == State::kCanceled; }
  bool IsInterrupted() override { return status_.state == State::kInterrupted; }
  int64_t GetReceivedBytes() override { return status_.received; }
  // 0 stands for an unknown length.
  int64_t GetTotalBytes() override { return total_; }
  uint32_t GetId() override { return id_; }
  CefString GetURL() override { return url_; }
  // Empty until a target is chosen. It names the final file even while the bytes still go to the
  // partial one.
  CefString GetFullPath() override { return status_.full_path; }
  CefString GetSuggestedFileName() override { return suggested_name_; }

 private:
  const uint32_t id_;
  const std::wstring url_;
  const std::wstring suggested_name_;
  const int64_t total_;
  const Status status_;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// The user's Downloads folder and `name`, for a target that nobody named.
std::wstring DefaultTargetPath(const std::wstring& name) {
  // Starting at null lets the CoTaskMemFree below run on both paths, as it ignores null.
  PWSTR folder = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE,
                                     nullptr, &folder))) {
    path = std::wstring(folder) + L"\\" + name;
  } else {
    // The path stays empty, which OnTargetChosen treats like a cancel.
    LOG(ERROR) << "No Downloads folder for " << ToUtf8(name);
  }
  CoTaskMemFree(folder);
  return path;
}

// What an open save dialog watches: it cancels itself once its owner window
// has gone or shutdown has set `stop`.
struct DialogWatch {
  // May be null for a browser without a window; WatchDialog then relies on the stop flag alone.
  HWND owner;
  std::shared_ptr<std::atomic<bool>> stop;
};

// Runs on the dialog's own thread. Returning 0 leaves each message to the dialog's default
// handling.
UINT_PTR CALLBACK WatchDialog(HWND child,
                              UINT message,
                              WPARAM wparam,
                              LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    const auto* dialog = reinterpret_cast<const OPENFILENAMEW*>(lparam);
    // Later messages do not carry the OPENFILENAMEW, so the watch pointer is kept in the child
    // window.
    SetWindowLongPtrW(child, GWLP_USERDATA, dialog->lCustData);
    SetTimer(child, kDialogWatchTimer, kDialogWatchIntervalMs, nullptr);
  } else if (message == WM_TIMER && wparam == kDialogWatchTimer) {
    const auto* watch = reinterpret_cast<const DialogWatch*>(
        GetWindowLongPtrW(child, GWLP_USERDATA));
    // The pointer is null until WM_INITDIALOG has stored it.
    if (watch && (*watch->stop || (watch->owner && !IsWindow(watch->owner)))) {
      // Stopping the timer first keeps a second tick from posting another cancel.
      KillTimer(child, kDialogWatchTimer);
      // The hook runs in a child of the dialog.
      PostMessageW(GetParent(child), WM_COMMAND, IDCANCEL, 0);
    }
  }
  return 0;
}

// The system's save dialog, proposing `proposal` (a folder and a name, or a
// name alone); the chosen path, or "" when the user cancels or the dialog
// is no longer wanted.
std::wstring RunSaveDialog(HWND owner,
                           const std::wstring& proposal,
                           const std::shared_ptr<std::atomic<bool>>& stop) {
  std::vector<wchar_t> file(kMaxDialogPath, L'\0');
  // Copying at most size - 1 characters leaves the final zero in place, so even a truncated
  // proposal is terminated. The dialog writes its answer into the same buffer.
  proposal.copy(file.data(), file.size() - 1);
  // May live on the stack because GetSaveFileNameW does not return until the dialog has closed.
  DialogWatch watch = {owner, stop};
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // OFN_NOCHANGEDIR keeps the dialog from moving the process's current directory. The overwrite
  // question is asked here, so the later rename can replace an existing file without asking.
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST |
                 OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_ENABLEHOOK;
  dialog.lpfnHook = WatchDialog;
  dialog.lCustData = reinterpret_cast<LPARAM>(&watch);
  if (GetSaveFileNameW(&dialog))
    return file.data();
  // The error is 0 after an ordinary cancel, so just real failures are logged. Both return an
  // empty path.
  if (const DWORD error = CommDlgExtendedError())
    LOG(ERROR) << "The save dialog failed: error " << error;
  return std::wstring();
}

// One download, kept alive by whoever still needs it: the client's callbacks, queued tasks and the
// running thread each hold a reference. Stage flags belong to the UI thread, requests from other
// threads arrive through atomics, and status_ is shared under mutex_.
class Download : public CefBaseRefCounted {
 public:
  Download(CefRefPtr<CefBrowser> browser,
           CefRefPtr<CefDownloadHandler> handler,
           const std::wstring& url,
           const std::wstring& suggested_name,
           int64_t total,
           std::shared_ptr<ResponseBody> body)
      : id_(NextId()),
        browser_(browser),
        handler_(handler),
        url_(url),
        suggested_name_(suggested_name),
        total_(total > 0 ? total : 0),
        body_(std::move(body)) {}

  // UI thread.
  void Begin();
  void Continue(std::wstring path, bool show_dialog);

  // Any thread.
  void Cancel() {
    // The flag is set before the task is posted. A running worker sees the flag itself, and the
    // task deals with a download that has no thread to notice it.
    cancel_requested_ = true;
    CefPostTask(TID_UI, base::BindOnce(&Download::CancelIfWaiting, this));
  }
  void SetPaused(bool paused) { paused_ = paused; }

 private:
  // With a dialog open or a worker running, ending is left to OnTargetChosen or Stream, which
  // check the same flag. Finishing here would report an end while the file was still being
  // written.
  void CancelIfWaiting() {
    if (!streaming_ && !dialog_open_)
      Finish(State::kCanceled);
  }
  void OnTargetChosen(std::wstring path);
  void Stream(const std::shared_ptr<std::atomic<bool>>& stop);
  // The lock is released before Report, because Snapshot takes the same non-recursive mutex.
  void ReportProgress() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status_.state != State::kInProgress)
        return;
    }
    Report();
  }
  void Finish(State state);
  void Report();
  CefRefPtr<CefDownloadItem> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return new DownloadItemImpl(id_, url_, suggested_name_, total_, status_);
  }

  const uint32_t id_;
  // UI thread; released when the download ends.
  CefRefPtr<CefBrowser> browser_;
  // Null after the end, which Continue and Report use as the sign that nothing more is to be done.
  CefRefPtr<CefDownloadHandler> handler_;
  bool continued_ = false;
  bool dialog_open_ = false;
  bool streaming_ = false;

  const std::wstring url_;
  const std::wstring suggested_name_;
  // 0 when the given length was not positive. Stream then accepts whatever length arrives.
  const int64_t total_;
  // The worker's alone once streaming starts.
  std::shared_ptr<ResponseBody> body_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> paused_{false};

  std::mutex mutex_;
  Status status_;

  IMPLEMENT_REFCOUNTING(Download);
};

// Links the client's answer to the download. It may be called at once, later or from another
// thread, as the work is posted to the UI thread.
class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallbackImpl(CefRefPtr<Download> download)
      : download_(download) {}
  // A download that its handler never continued is dropped.
  ~BeforeDownloadCallbackImpl() override {
    if (!used_)
      download_->Cancel();
  }

  void Continue(const CefString& download_path, bool show_dialog) override {
    // The exchange lets one call through, even when two threads race, and tells the destructor
    // that an answer was given.
    if (used_.exchange(true))
      return;
    CefPostTask(TID_UI, base::BindOnce(&Download::Continue, download_,
                                       download_path.ToWString(), show_dialog));
  }

 private:
  CefRefPtr<Download> download_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

// Holds its own reference, so a client may keep it. A cancel after the end changes nothing,
// because Finish ignores a download that is already final.
class DownloadItemCallbackImpl : public CefDownloadItemCallback {
 public:
  explicit DownloadItemCallbackImpl(CefRefPtr<Download> download)
      : download_(download) {}

  void Cancel() override { download_->Cancel(); }
  void Pause() override { download_->SetPaused(true); }
  void Resume() override { download_->SetPaused(false); }

 private:
  CefRefPtr<Download> download_;
  IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

void Download::Begin() {
  CEF_REQUIRE_UI_THREAD();
  // The callback is the client's to keep or drop. If the handler returns without keeping or using
  // it, its destructor cancels the download.
  handler_->OnBeforeDownload(browser_, Snapshot(), suggested_name_,
                             new BeforeDownloadCallbackImpl(this));
}

void Download::Continue(std::wstring path, bool show_dialog) {
  CEF_REQUIRE_UI_THREAD();
  // The handler is null when the download ended before this task ran.
  if (continued_ || !handler_)
    return;
  continued_ = true;
  if (cancel_requested_) {
    Finish(State::kCanceled);
    return;
  }
  if (!show_dialog) {
    // Without a dialog, an empty path selects the Downloads folder; with one, it proposes the
    // suggested name alone.
    OnTargetChosen(path.empty() ? DefaultTargetPath(suggested_name_) : path);
    return;
  }
  // The dialog's owner keeps its own thread's message loop going meanwhile,
  // which the dialog needs.
  HWND owner = browser_->GetHost()->GetWindowHandle();
  // Set before the thread starts, so a cancel arriving meanwhile waits for the dialog's result.
  dialog_open_ = true;
  std::shared_ptr<std::atomic<bool>> stop = BeginLoadWork();
  CefRefPtr<Download> self = this;
  std::thread([self, owner, stop,
               proposal = path.empty() ? suggested_name_ : path]() mutable {
    std::wstring chosen = RunSaveDialog(owner, proposal, stop);
    CefPostTask(TID_UI, base::BindOnce(&Download::OnTargetChosen, self,
                                       std::move(chosen)));
    self = nullptr;  // before the shutdown that waits for this thread goes on
    EndLoadWork(stop);
  }).detach();
}

// Reached directly from Continue or as a task from the dialog's thread. An empty path means a
// cancelled or failed dialog, or no default folder.
void Download::OnTargetChosen(std::wstring path) {
  CEF_REQUIRE_UI_THREAD();
  dialog_open_ = false;
  if (path.empty() || cancel_requested_) {
    Finish(State::kCanceled);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.state = State::kInProgress;
    status_.full_path = path;
  }
  // The first update with the path, sent before the worker exists and so ahead of any progress. If
  // the client cancels inside it, the posted task runs after streaming_ is set, and the worker
  // handles the cancel.
  Report();
  streaming_ = true;
  std::shared_ptr<std::atomic<bool>> stop = BeginLoadWork();
  CefRefPtr<Download> self = this;
  std::thread([self, stop]() mutable {
    self->Stream(stop);
    self = nullptr;  // before the shutdown that waits for this thread goes on
    EndLoadWork(stop);
  }).detach();
}

// Runs on the worker. Every way out releases the body and posts exactly one Finish, so the client
// hears the outcome on the UI thread.
void Download::Stream(const std::shared_ptr<std::atomic<bool>>& stop) {
  std::wstring target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = status_.full_path;
  }
  const std::wstring partial = target + kPartialSuffix;
  // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS empties
  // a leftover from an earlier attempt.
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LOG(ERROR) << "Download " << id_ << " cannot create " << ToUtf8(partial)
               << ": error " << GetLastError();
    body_.reset();
    CefPostTask(TID_UI,
                base::BindOnce(&Download::Finish, this, State::kInterrupted));
    return;
  }

  std::vector<char> buffer(kChunkSize);
  State end = State::kComplete;
  int64_t received = 0;
  ULONGLONG last_report = GetTickCount64();
  for (;;) {
    // Tested before the pause, so a paused download can still be cancelled or stopped by shutdown.
    if (*stop || cancel_requested_) {
      end = State::kCanceled;
      break;
    }
    if (paused_) {
      Sleep(kPausePollMs);
      continue;
    }
    size_t read = 0;
    if (body_->Read(buffer.data(), buffer.size(), &read) != 0) {
      end = State::kInterrupted;
      break;
    }
    // A successful read of zero bytes is the end of the body.
    if (read == 0)
      break;
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), static_cast<DWORD>(read), &written,
                   nullptr) ||
        written != read) {
      LOG(ERROR) << "Download " << id_ << " cannot write " << ToUtf8(partial)
                 << ": error " << GetLastError();
      end = State::kInterrupted;
      break;
    }
    received += static_cast<int64_t>(read);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_.received = received;
    }
    if (GetTickCount64() - last_report >= kProgressIntervalMs) {
      last_report = GetTickCount64();
      CefPostTask(TID_UI, base::BindOnce(&Download::ReportProgress, this));
    }
  }
  body_.reset();
  // The handle must be closed before the rename or delete below, since it was opened without
  // delete sharing.
  CloseHandle(file);
  // A clean end of the body is not proof of completeness: 900 bytes received of 1000 announced
  // counts as interrupted, and the partial file is not renamed.
  if (end == State::kComplete && total_ > 0 && received != total_) {
    LOG(WARNING) << "Download " << id_ << " ended after " << received << " of "
                 << total_ << " bytes";
    end = State::kInterrupted;
  }
  if (end == State::kComplete &&
      !MoveFileExW(partial.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    LOG(ERROR) << "Download " << id_ << " cannot be renamed to "
               << ToUtf8(target) << ": error " << GetLastError();
    end = State::kInterrupted;
  }
  // Covers a failed rename too, so no outcome but success keeps the data.
  if (end != State::kComplete)
    DeleteFileW(partial.c_str());
  CefPostTask(TID_UI, base::BindOnce(&Download::Finish, this, end));
}

void Download::Finish(State state) {
  CEF_REQUIRE_UI_THREAD();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first final state wins, so a late cancel cannot overwrite a completed download or report
    // twice.
    if (IsFinal(status_.state))
      return;
    status_.state = state;
  }
  streaming_ = false;
  // Must precede the two resets, as Report needs the handler and the browser. Releasing them
  // afterwards means a callback kept by the client no longer holds the browser.
  Report();
  browser_ = nullptr;
  handler_ = nullptr;
}

void Download::Report() {
  if (handler_) {
    handler_->OnDownloadUpdated(browser_, Snapshot(),
                                new DownloadItemCallbackImpl(this));
  }
}

}  // namespace

void StartDownload(CefRefPtr<CefBrowser> browser,
                   const std::wstring& url,
                   const LoadResult& response) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
  CefRefPtr<CefDownloadHandler> handler =
      client ? client->GetDownloadHandler() : nullptr;
  if (!handler) {
    LOG(WARNING) << "Download of " << ToUtf8(url)
                 << " dropped: the client has no download handler";
    return;
  }
  if (!handler->CanDownload(browser, url, "GET"))
    return;
  // The local reference ends with this function; from then on the callback given to the handler,
  // or the task it posted, keeps the download alive.
  CefRefPtr<Download> download =
      new Download(browser, handler, url,
                   SuggestedFileName(response.content_disposition, url),
                   response.content_length, response.download);
  download->Begin();
}

}  // namespace cef_stand_in
