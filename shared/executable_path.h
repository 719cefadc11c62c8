// The running executable's file name, shared by the client and the CEF
// stand-in, which may not depend on each other.
#ifndef SHARED_EXECUTABLE_PATH_H_
#define SHARED_EXECUTABLE_PATH_H_

#include <string>

namespace shared {

// The executable's full file name; empty when it cannot be read. A name
// longer than MAX_PATH is read whole.
std::wstring GetExecutablePath();

}  // namespace shared

#endif  // SHARED_EXECUTABLE_PATH_H_
