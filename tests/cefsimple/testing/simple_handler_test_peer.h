// Test access to the client handler's private state.
#ifndef CEF_TESTS_CEFSIMPLE_TESTING_SIMPLE_HANDLER_TEST_PEER_H_
#define CEF_TESTS_CEFSIMPLE_TESTING_SIMPLE_HANDLER_TEST_PEER_H_

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "tests/cefsimple/simple_handler.h"

// Static accessors that read and write the handler's members directly, so tests can set up a
// pending restart or a recovery task and look at the outcome. SetSyncTime() and
// SetRestartRecordFiles() have to come before StartRecovery() to affect it. HasTimeTask() and
// RecoveryResult() both look at the handler's one future, and reading the result uses it up.
class SimpleHandlerTestPeer {
 public:
  typedef SimpleHandler::SyncTimeFunction SyncTimeFunction;

  static void SetRestart(SimpleHandler* handler, bool pending,
                         int64_t filetime) {
    // The time is stored before the flag, so a restart is not marked pending with an old time.
    handler->pending_filetime_ = filetime;
    handler->restart_pending_ = pending;
  }
  static bool RestartPending(SimpleHandler* handler) {
    return handler->restart_pending_;
  }
  static int64_t PendingFiletime(SimpleHandler* handler) {
    return handler->pending_filetime_;
  }
  static std::vector<CefRefPtr<CefBrowser>> Browsers(SimpleHandler* handler) {
    // A copy that holds its own references: the browsers stay alive while the caller keeps it, and
    // later changes to the handler's list do not show.
    return {handler->browsers_.begin(), handler->browsers_.end()};
  }
  static void SetTimeTask(SimpleHandler* handler, std::future<bool> task) {
    handler->time_task_ = std::move(task);
  }
  static bool HasTimeTask(SimpleHandler* handler) {
    // True from the start of a task until its result is taken, not just while it runs.
    return handler->time_task_.valid();
  }
  static void SetSyncTime(SimpleHandler* handler, SyncTimeFunction sync) {
    handler->sync_time_ = sync;
  }
  static void SetRestartRecordFiles(SimpleHandler* handler,
                                    const std::vector<std::wstring>& files) {
    handler->restart_record_files_ = files;
  }
  // UI thread: as a certificate-date error in `browser` starts it.
  static void StartRecovery(SimpleHandler* handler,
                            CefRefPtr<CefBrowser> browser) {
    handler->StartRecovery(browser);
  }
  // The result of the recovery task last started; waits for its end.
  static bool RecoveryResult(SimpleHandler* handler) {
    // get() empties the future, so call this once per task and only while HasTimeTask() is true.
    return handler->time_task_.get();
  }
};

#endif  // CEF_TESTS_CEFSIMPLE_TESTING_SIMPLE_HANDLER_TEST_PEER_H_
