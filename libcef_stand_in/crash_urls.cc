#include "libcef_stand_in/crash_urls.h"

#include <windows.h>

#include <string>

#include "include/base/cef_logging.h"
#include "include/internal/cef_string.h"
#include "libcef_stand_in/context.h"

namespace cef_stand_in {
namespace {

const char kRendererCrashUrl[] = "chrome://crash";
const char kBrowserCrashUrl[] = "chrome://inducebrowsercrashforrealz";

// The address as a URL parser reads these: surrounding blanks dropped,
// scheme and host in any case, an empty path the same as "/".
std::string Canonical(const std::wstring& url) {
  std::string text = CefString(url).ToString();
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos)
    return std::string();
  text = text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  if (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

bool HandleCrashUrl(const std::wstring& url, HANDLE renderer_process) {
  const std::string canonical = Canonical(url);
  if (canonical == kBrowserCrashUrl) {
    LOG(WARNING) << "crashing the browser process on request";
    CrashNow();
  }
  if (canonical != kRendererCrashUrl)
    return false;
  if (!renderer_process || !CrashSubProcess(renderer_process))
    LOG(ERROR) << "the browser has no renderer process to crash";
  return true;
}

void CrashNow() {
  // Through a volatile pointer, so that the compiler emits the write itself
  // rather than a trap instruction.
  int* volatile nowhere = nullptr;
  *nowhere = 0;
  __builtin_unreachable();
}

}  // namespace cef_stand_in
