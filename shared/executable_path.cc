#include "shared/executable_path.h"

#include <windows.h>

namespace shared {

std::wstring GetExecutablePath() {
  // The longest file name that Windows knows.
  const size_t kLongestName = 32768;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD len = GetModuleFileNameW(nullptr, buffer.data(),
                                   static_cast<DWORD>(buffer.size()));
    if (len == 0)
      return std::wstring();
    // A name cut short fills the whole buffer.
    if (len < buffer.size())
      return buffer.substr(0, len);
    if (buffer.size() >= kLongestName)
      return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace shared
