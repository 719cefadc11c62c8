#include "libcef_stand_in/page_view.h"

#include <algorithm>

namespace cef_stand_in {
namespace {

const int kPageMargin = 8;

// A font that has Chinese glyphs as well as Latin ones, as the system's own
// pages need; shared by every page view and never destroyed.
HFONT PageFont() {
  static HFONT font = [] {
    LOGFONTW wanted = {};
    wanted.lfHeight = -16;
    wanted.lfWeight = FW_NORMAL;
    wanted.lfCharSet = GB2312_CHARSET;
    wanted.lfQuality = CLEARTYPE_QUALITY;
    HFONT made = CreateFontIndirectW(&wanted);
    return made ? made : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

// The edit control wants CR LF line breaks; a line of more than
// kMaxLineChars is broken, and only the first kMaxShownLines lines are kept.
std::wstring ToEditText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 8);
  size_t lines = 1;
  size_t line_chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\n' && i > 0 && text[i - 1] == L'\r')
      continue;  // the CR before it ended the line
    const bool ends_line = c == L'\n' || c == L'\r';
    if (ends_line || line_chars == PageView::kMaxLineChars) {
      if (lines == PageView::kMaxShownLines)
        break;
      ++lines;
      line_chars = 0;
      out += L"\r\n";
      if (ends_line)
        continue;
    }
    out += c;
    ++line_chars;
  }
  return out;
}

}  // namespace

void PageView::Create(HWND parent) {
  edit_ = CreateWindowExW(
      0, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
          ES_AUTOVSCROLL,
      0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(PageFont()),
               FALSE);
}

void PageView::Resize(HWND parent) {
  if (!edit_)
    return;
  RECT rect;
  GetClientRect(parent, &rect);
  MoveWindow(edit_, kPageMargin, kPageMargin,
             std::max<LONG>(0, rect.right - 2 * kPageMargin),
             std::max<LONG>(0, rect.bottom - 2 * kPageMargin), TRUE);
}

void PageView::Show(const std::vector<const std::wstring*>& texts) {
  if (!edit_)
    return;
  std::wstring shown;
  for (const std::wstring* text : texts) {
    if (text->empty())
      continue;
    if (!shown.empty())
      shown += L"\n\n";
    shown.append(*text, 0, kMaxShownChars);
    if (shown.size() >= kMaxShownChars) {
      shown.resize(kMaxShownChars);
      break;
    }
  }
  shown = ToEditText(shown);
  if (shown == shown_)
    return;
  shown_ = std::move(shown);
  SetWindowTextW(edit_, shown_.c_str());
  last_shown_ = GetTickCount64();
}

ULONGLONG PageView::DelayBeforeRedraw() const {
  const ULONGLONG since = GetTickCount64() - last_shown_;
  return since >= kRedrawIntervalMs ? 0 : kRedrawIntervalMs - since;
}

}  // namespace cef_stand_in
