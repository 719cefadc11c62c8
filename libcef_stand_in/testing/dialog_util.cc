/*
 * Finds a process's dialogs by walking the top-level windows and filtering by process, visibility,
 * class and caption, then reads or answers them with window messages. WaitForDialog polls that
 * search, and WindowText serves both the caption filter and callers who want a control's text.
 * Reads have a time limit, so a hung window yields an empty text instead of blocking the caller.
 */
#include "libcef_stand_in/testing/dialog_util.h"

namespace cef_stand_in {
namespace {

struct DialogSearch {
  DWORD pid;
  const wchar_t* caption;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<DialogSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[16];
  if (pid == search->pid && IsWindowVisible(window) &&
      GetClassNameW(window, name, 16) && std::wstring(name) == L"#32770" &&
      (!search->caption || WindowText(window) == search->caption)) {
    search->found.push_back(window);
  }
  // TRUE keeps the enumeration going, so that every match is collected.
  return TRUE;
}

}  // namespace

std::vector<HWND> ProcessDialogs(DWORD pid, const wchar_t* caption) {
  DialogSearch search = {pid, caption, {}};
  EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForDialog(DWORD pid, const wchar_t* caption, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  // Searches at least once, even with a timeout of 0.
  do {
    std::vector<HWND> dialogs = ProcessDialogs(pid, caption);
    if (!dialogs.empty())
      return dialogs.front();
    Sleep(50);
  } while (GetTickCount64() < deadline);
  return nullptr;
}

std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           2000, &length)) {
    return std::wstring();
  }
  // One extra character for the null that WM_GETTEXT writes: a text of 4 needs 5, and the resize
  // to `copied` drops the null again.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                      reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      2000, &copied);
  text.resize(copied);
  return text;
}

std::wstring SaveDialogFileName(HWND dialog) {
  HWND box = GetDlgItem(dialog, kSaveDialogFileNameBox);
  HWND edit = box ? FindWindowExW(box, nullptr, L"Edit", nullptr) : nullptr;
  return WindowText(edit ? edit : box);
}

void PressDialogButton(HWND dialog, int id) {
  // Posted, so the caller does not wait while the dialog handles the button.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace cef_stand_in
