// Tests only: waits that end the test, with a message naming what they
// waited for, when what they wait on never comes.
#ifndef LIBCEF_STAND_IN_TESTING_BOUNDED_WAIT_H_
#define LIBCEF_STAND_IN_TESTING_BOUNDED_WAIT_H_

#include <windows.h>

#include <functional>
#include <string>

namespace cef_stand_in {

// Fails the running test with a message naming `what` and ends the test
// program at once. For waits whose work may still run and use what the test
// owns, so that nothing of the test can safely go on.
[[noreturn]] void EndTestWaitingFor(const std::string& what,
                                    DWORD waited_ms);

// Runs `call` on a thread of its own and waits up to `timeout_ms` for it to
// return; when it does not, EndTestWaitingFor(`what`).
void RunWithin(DWORD timeout_ms,
               const std::string& what,
               const std::function<void()>& call);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_BOUNDED_WAIT_H_
