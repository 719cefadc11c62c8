/*
 * Parses a text command and carries it out in a browser as if a page's script had asked for it.
 * Commands come by a direct call or by a window message; both entry points check what is special
 * to their route and then share Run. Run validates in order, from the raw characters through the
 * fields to the browser and frame, and only then opens a popup or asks for media access. A refusal
 * on the way is logged and returns false with nothing done.
 */
#include "libcef_stand_in/page_script.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/browser_impl.h"
#include "libcef_stand_in/permissions.h"
#include "libcef_stand_in/popup.h"

namespace cef_stand_in {
namespace {

// Plain decimal digits, no leading zero, at most `max`.
std::optional<uint32_t> ParseNumber(std::wstring_view text, uint32_t max) {
  // Ten digits are enough for 4294967295, and the length limit keeps `value` far from overflowing
  // 64 bits before it is compared with `max`.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == L'0'))
    return std::nullopt;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9')
      return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  if (value > max)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The next field up to a blank, which it consumes; the rest stays in `text`.
std::wstring_view NextField(std::wstring_view& text) {
  // "media 0 3" gives "media" and leaves "0 3". Two blanks in a row give an empty field, which
  // ParseNumber refuses.
  const size_t blank = text.find(L' ');
  std::wstring_view field = text.substr(0, blank);
  text = blank == std::wstring_view::npos ? std::wstring_view()
                                          : text.substr(blank + 1);
  return field;
}

CefRefPtr<FrameImpl> FrameAt(BrowserImpl* browser, uint32_t index) {
  std::vector<int64_t> ids;
  browser->GetFrameIdentifiers(ids);
  if (index >= ids.size())
    return nullptr;
  CefRefPtr<CefFrame> frame = browser->GetFrame(ids[index]);
  return frame ? static_cast<FrameImpl*>(frame.get()) : nullptr;
}

bool Run(CefRefPtr<BrowserImpl> browser, std::wstring_view command) {
  if (command.size() > kMaxPageScriptLength) {
    LOG(ERROR) << "page script refused: longer than " << kMaxPageScriptLength
               << " characters";
    return false;
  }
  // Done before the command is first logged, so that a line break in it cannot split a log record.
  for (wchar_t c : command) {
    if (c < L' ' || c == 0x7F) {
      LOG(ERROR) << "page script refused: a control character";
      return false;
    }
  }
  const std::string text = CefString(std::wstring(command)).ToString();
  std::wstring_view rest = command;
  const std::wstring_view verb = NextField(rest);
  const std::wstring_view frame_field = NextField(rest);
  const std::optional<uint32_t> index =
      ParseNumber(frame_field, std::numeric_limits<uint32_t>::max());
  if ((verb != L"open" && verb != L"media") || !index) {
    LOG(ERROR) << "page script refused: malformed command \"" << text << "\"";
    return false;
  }
  if (!browser->IsValid()) {
    LOG(ERROR) << "page script refused: the browser has closed";
    return false;
  }
  CefRefPtr<FrameImpl> frame = FrameAt(browser.get(), *index);
  if (!frame || !frame->IsValid()) {
    LOG(ERROR) << "page script refused: no frame " << *index;
    return false;
  }
  if (verb == L"open") {
    // The URL is all that follows the second blank, further blanks included, and may be empty.
    // True means that the popup was asked for.
    OpenPopup(browser, frame, std::wstring(rest));
    return true;
  }
  // A missing field arrives here as empty text, which ParseNumber refuses.
  const std::optional<uint32_t> permissions =
      rest.find(L' ') == std::wstring_view::npos
          ? ParseNumber(rest, kAllMediaPermissions)
          : std::nullopt;
  if (!permissions || *permissions == 0) {
    LOG(ERROR) << "page script refused: malformed command \"" << text << "\"";
    return false;
  }
  RequestMediaAccess(browser, frame, *permissions);
  return true;
}

}  // namespace

bool RunPageScript(CefRefPtr<CefBrowser> browser, const std::wstring& command) {
  CEF_REQUIRE_UI_THREAD();
  // A null browser also ends up as null here and is refused below.
  BrowserImpl* impl = dynamic_cast<BrowserImpl*>(browser.get());
  if (!impl) {
    LOG(ERROR) << "page script refused: not a browser of the stand-in";
    return false;
  }
  return Run(impl, command);
}

LRESULT OnPageScriptCopyData(BrowserImpl* browser, LPARAM lparam) {
  // Another process's message: nothing in it is trusted before it is read.
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  // Other senders may use WM_COPYDATA for their own ends, so a foreign id is declined without a
  // log record.
  if (!data || data->dwData != kPageScriptCopyDataId)
    return FALSE;
  if (!data->lpData || data->cbData % sizeof(wchar_t) != 0 ||
      data->cbData > kMaxPageScriptLength * sizeof(wchar_t)) {
    LOG(ERROR) << "page script refused: " << data->cbData
               << " bytes are no command";
    return FALSE;
  }
  // The length comes from cbData because the text has no terminating NUL. The view points into the
  // message's data, which is valid only while the message is handled, so whatever outlives this
  // call must be copied.
  const std::wstring_view command(static_cast<const wchar_t*>(data->lpData),
                                  data->cbData / sizeof(wchar_t));
  return Run(browser, command) ? TRUE : FALSE;
}

}  // namespace cef_stand_in
