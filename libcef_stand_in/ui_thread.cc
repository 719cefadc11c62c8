/*
 * Runs tasks on one thread that owns a message-only window and takes its work from a map ordered
 * by due time. Posting adds to the map and wakes the window, whose procedure runs what is due and
 * sets a timer for the next task. The mutex guards the map, the window handle and the state flags,
 * and is not held while a task runs, so a task may post others. Starting comes before posting, and
 * stopping joins the thread, after which it can be started again. The public posting functions
 * wrap closures as tasks and end up at the same single instance.
 */
#include "libcef_stand_in/ui_thread.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "include/wrapper/cef_closure_task.h"

namespace cef_stand_in {
namespace {

// Tasks reach the thread through a message-only window rather than thread
// messages, which modal loops (message boxes, window moves) would drop.
const wchar_t kTaskWindowClass[] = L"CefStandInTaskWindow";
const UINT kRunTasksMessage = WM_APP + 1;
const UINT kQuitMessage = WM_APP + 2;
const UINT_PTR kTimerId = 1;

class UiThread {
 public:
  bool Start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_)
      return false;
    ready_ = false;
    thread_ = std::thread(&UiThread::Run, this);
    // The wait releases the mutex, which Run needs to publish its window. The predicate also
    // covers a notification that came before the wait began.
    ready_cv_.wait(lock, [this] { return ready_; });
    if (!window_) {
      lock.unlock();
      // The thread object must be joined before a later Start assigns to it: assigning to a
      // joinable std::thread ends the program.
      thread_.join();
      return false;
    }
    running_ = true;
    return true;
  }

  void Stop(CefRefPtr<CefTask> last_task) {
    HWND window;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_)
        return;
      // Copied so that the message is sent without the mutex; the last task may itself post, which
      // takes it.
      window = window_;
    }
    if (last_task) {
      // Runs ahead of anything queued and waits for it.
      SendMessageW(window, kQuitMessage, 0,
                   reinterpret_cast<LPARAM>(last_task.get()));
    } else {
      SendMessageW(window, kQuitMessage, 0, 0);
    }
    thread_.join();
    // Declared outside the locked block, so the leftover tasks are released after the mutex is. A
    // task whose destruction posts another would otherwise deadlock.
    std::map<Key, CefRefPtr<CefTask>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      window_ = nullptr;
      thread_id_ = 0;
      dropped.swap(tasks_);
    }
  }

  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !window_ || !task)
      return false;
    ULONGLONG due = GetTickCount64() + (delay_ms > 0 ? delay_ms : 0);
    // The sequence number keeps keys unique and equal due times in posting order. Posts at tick
    // 1000 with delays 50, 0 and 0 get (1050,0), (1000,1) and (1000,2), and run as second, third,
    // first.
    tasks_.emplace(Key{due, next_sequence_++}, std::move(task));
    // Sent for delayed tasks too: the handler finds them not yet due and sets the timer on the
    // thread that owns the window.
    return PostMessageW(window_, kRunTasksMessage, 0, 0) != 0;
  }

  bool IsCurrent() {
    // Read without the mutex, hence the atomic. Zero means that no thread is running.
    DWORD id = thread_id_.load();
    return id != 0 && id == GetCurrentThreadId();
  }

 private:
  // Due time first, then the order of posting.
  typedef std::pair<ULONGLONG, uint64_t> Key;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
    // Null for the messages that arrive during CreateWindowExW, before Run stores the pointer.
    // Those go to DefWindowProcW; the messages that use `self` are posted after the window is
    // published.
    auto* self =
        reinterpret_cast<UiThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case kRunTasksMessage:
      case WM_TIMER:
        self->RunDueTasks(hwnd);
        return 0;
      case kQuitMessage:
        if (lparam)
          reinterpret_cast<CefTask*>(lparam)->Execute();
        // A window can be destroyed only by the thread that created it, so this happens here and
        // not in Stop.
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void Run() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {sizeof(wc)};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kTaskWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when registered already
    HWND window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, instance, nullptr);
    if (window)
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      thread_id_ = window ? GetCurrentThreadId() : 0;
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (!window)
      return;
    MSG msg;
    // No window filter, so the messages of other windows made on this thread are dispatched as
    // well. The loop ends on WM_QUIT (0) and on an error (-1).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    thread_id_ = 0;
  }

  void RunDueTasks(HWND hwnd) {
    for (;;) {
      CefRefPtr<CefTask> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty())
          return;
        auto first = tasks_.begin();
        ULONGLONG now = GetTickCount64();
        // With a first task due at 1050 and the time at 1000, the timer is set to 50 ms. Reusing
        // the id replaces the earlier timer, so an earlier task posted later shortens the wait.
        if (first->first.first > now) {
          SetTimer(hwnd, kTimerId,
                   static_cast<UINT>(first->first.first - now), nullptr);
          return;
        }
        task = std::move(first->second);
        // Removed before it runs: a modal loop inside the task can dispatch another wake-up and
        // enter this method again, which must not find the same task.
        tasks_.erase(first);
      }
      task->Execute();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool running_ = false;
  HWND window_ = nullptr;
  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
  std::map<Key, CefRefPtr<CefTask>> tasks_;
  uint64_t next_sequence_ = 0;
};

UiThread& Thread() {
  // Allocated and never deleted, so that process exit does not destroy a std::thread that may
  // still be joinable.
  static UiThread* thread = new UiThread();
  return *thread;
}

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure)
      : closure_(std::move(closure)) {}
  void Execute() override {
    // Running consumes the closure, so a second Execute does nothing.
    if (closure_)
      std::move(closure_).Run();
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

bool StartUiThread() {
  return Thread().Start();
}

void StopUiThread(CefRefPtr<CefTask> last_task) {
  Thread().Stop(last_task);
}

bool PostUiTask(CefRefPtr<CefTask> task, int64_t delay_ms) {
  return Thread().Post(std::move(task), delay_ms);
}

bool IsUiThread() {
  return Thread().IsCurrent();
}

}  // namespace cef_stand_in

bool CefCurrentlyOn(CefThreadId threadId) {
  return threadId == TID_UI && cef_stand_in::IsUiThread();
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(threadId, std::move(task), 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task,
                        int64_t delay_ms) {
  // The UI thread is the one thread that takes tasks here; a post to another id is refused and its
  // task released.
  if (threadId != TID_UI)
    return false;
  return cef_stand_in::PostUiTask(std::move(task), delay_ms);
}

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) {
  return new cef_stand_in::ClosureTask(std::move(closure));
}

bool CefPostTask(CefThreadId threadId, base::OnceClosure closure) {
  return CefPostTask(threadId, CefCreateClosureTask(std::move(closure)));
}

bool CefPostDelayedTask(CefThreadId threadId, base::OnceClosure closure,
                        int64_t delay_ms) {
  return CefPostDelayedTask(threadId, CefCreateClosureTask(std::move(closure)),
                            delay_ms);
}
