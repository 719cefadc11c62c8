#include "libcef_stand_in/testing/page_text.h"

namespace cef_stand_in {

std::wstring ReadPageText(HWND browser_window) {
  HWND view = FindWindowExW(browser_window, nullptr, L"EDIT", nullptr);
  if (!view)
    return L"";
  // Room for one character more than the length asked first: a copy that
  // fills it was cut from a text that grew in between, and is read again.
  std::wstring text;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const LRESULT length = SendMessageW(view, WM_GETTEXTLENGTH, 0, 0);
    text.assign(length + 2, L'\0');
    const LRESULT copied = SendMessageW(view, WM_GETTEXT, text.size(),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied);
    if (copied <= length)
      break;
  }
  return text;
}

}  // namespace cef_stand_in
