/*
 * Keeps a stuck call from hanging the test program: RunWithin gives the call a thread and an
 * event, and EndTestWaitingFor ends the process if the event stays unset.
 */
#include "libcef_stand_in/testing/bounded_wait.h"

#include <cstdio>
#include <thread>

#include "gtest/gtest.h"

namespace cef_stand_in {

void EndTestWaitingFor(const std::string& what, DWORD waited_ms) {
  ADD_FAILURE() << "gave up after " << waited_ms << " ms waiting for " << what;
  // TerminateProcess flushes no stdio buffers, so the failure message would be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  // Not ExitProcess: the stuck thread may hold a lock that the exit needs.
  TerminateProcess(GetCurrentProcess(), 1);
  // Keeps the [[noreturn]] promise, as TerminateProcess is declared to return.
  for (;;)
    Sleep(INFINITE);
}

void RunWithin(DWORD timeout_ms,
               const std::string& what,
               const std::function<void()>& call) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) {
    ADD_FAILURE() << "no event to wait for " << what << ": " << GetLastError();
    return;
  }
  // Capturing `call` by reference is sound because this function either joins the worker or ends
  // the process.
  std::thread worker([&call, done] {
    call();
    SetEvent(done);
  });
  if (WaitForSingleObject(done, timeout_ms) != WAIT_OBJECT_0)
    EndTestWaitingFor(what, timeout_ms);
  worker.join();
  CloseHandle(done);
}

}  // namespace cef_stand_in
