// Stand-in for CEF 109: posting callbacks as tasks.
#ifndef CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_
#define CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_

#include "include/base/cef_callback.h"
#include "include/cef_task.h"

// Wraps a run-once closure as a CEF task, or posts it to the given CEF thread, either at once or
// after a delay in milliseconds.
CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);
bool CefPostTask(CefThreadId threadId, base::OnceClosure closure);
bool CefPostDelayedTask(CefThreadId threadId, base::OnceClosure closure,
                        int64_t delay_ms);

#endif  // CEF_INCLUDE_WRAPPER_CEF_CLOSURE_TASK_H_
