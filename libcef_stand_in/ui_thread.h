// CEF's UI thread: a thread with its own Windows message loop that runs
// posted tasks in order and owns the browser windows.
#ifndef LIBCEF_STAND_IN_UI_THREAD_H_
#define LIBCEF_STAND_IN_UI_THREAD_H_

#include <windows.h>

#include <cstdint>

#include "include/cef_task.h"

namespace cef_stand_in {

// Starts the thread and waits until it takes tasks. False when it is
// running already or cannot start.
bool StartUiThread();

// Runs `task` on the UI thread and waits for it (not from the UI thread),
// then ends the thread; tasks still queued are dropped.
void StopUiThread(CefRefPtr<CefTask> last_task);

bool PostUiTask(CefRefPtr<CefTask> task, int64_t delay_ms);
bool IsUiThread();

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_UI_THREAD_H_
