// Stand-in for CEF 109: tasks and CEF's named threads.
#ifndef CEF_INCLUDE_CEF_TASK_H_
#define CEF_INCLUDE_CEF_TASK_H_

#include <cstdint>

#include "include/cef_base.h"

typedef cef_thread_id_t CefThreadId;

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// True when the calling thread is the named one. The stand-in runs TID_UI
// only; every other id answers false.
bool CefCurrentlyOn(CefThreadId threadId);

// Runs the task on the named thread later; false when that thread does not
// run (before CefInitialize, after CefShutdown, or an id other than TID_UI).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task,
                        int64_t delay_ms);

#endif  // CEF_INCLUDE_CEF_TASK_H_
