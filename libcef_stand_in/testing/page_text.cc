#include "libcef_stand_in/testing/page_text.h"

#include "libcef_stand_in/window_class.h"

namespace cef_stand_in {
namespace {

constexpr UINT kPageTextTimeoutMs = 5000;
constexpr int kPageTextAttempts = 10;

}  // namespace

std::wstring ReadPageText(HWND browser_window) {
  // A views window holds the browser's own window.
  HWND browser =
      FindWindowExW(browser_window, nullptr, kBrowserWindowClass, nullptr);
  HWND view = FindWindowExW(browser ? browser : browser_window, nullptr,
                            L"EDIT", nullptr);
  if (!view)
    return L"";
  // Bounded: a window whose thread is stuck would hold the test for ever.
  auto send = [view](UINT message, WPARAM wparam, LPARAM lparam,
                     DWORD_PTR* result) {
    return SendMessageTimeoutW(view, message, wparam, lparam,
                               SMTO_ABORTIFHUNG, kPageTextTimeoutMs,
                               result) != 0;
  };
  // The page may change between the length and the copy: a copy is taken
  // only when the length before and after it agree with what it holds.
  for (int attempt = 0; attempt < kPageTextAttempts; ++attempt) {
    DWORD_PTR length = 0;
    if (!send(WM_GETTEXTLENGTH, 0, 0, &length))
      return L"";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    DWORD_PTR length_after = 0;
    if (!send(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
              &copied) ||
        !send(WM_GETTEXTLENGTH, 0, 0, &length_after)) {
      return L"";
    }
    if (copied == length && length_after == length) {
      text.resize(copied);
      return text;
    }
  }
  return L"";
}

}  // namespace cef_stand_in
