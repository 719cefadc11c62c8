// Finding and answering another process's dialogs: the save dialog of
// GetSaveFileNameW and message boxes, both "#32770" windows.
#ifndef LIBCEF_STAND_IN_TESTING_DIALOG_UTIL_H_
#define LIBCEF_STAND_IN_TESTING_DIALOG_UTIL_H_

#include <windows.h>

#include <string>
#include <vector>

namespace cef_stand_in {

// GetSaveFileNameW's caption, the box that holds its file name's edit and
// the box that shows its folder.
inline constexpr wchar_t kSaveDialogCaption[] = L"Save As";
inline constexpr int kSaveDialogFileNameBox = 0x47C;
inline constexpr int kSaveDialogFolderBox = 0x471;
// The static control that holds a message box's text.
inline constexpr int kMessageBoxTextId = 0xFFFF;

// Visible dialogs of process `pid`, optionally only those with `caption`.
std::vector<HWND> ProcessDialogs(DWORD pid, const wchar_t* caption = nullptr);

// The first dialog of `pid` with `caption`, waiting up to `timeout_ms`.
HWND WaitForDialog(DWORD pid, const wchar_t* caption, DWORD timeout_ms);

// A window's text, read by WM_GETTEXT so that it works across processes.
std::wstring WindowText(HWND window);

// The file name that a save dialog shows.
std::wstring SaveDialogFileName(HWND dialog);

// Presses the button `id` (IDOK, IDCANCEL) of a dialog.
void PressDialogButton(HWND dialog, int id);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_DIALOG_UTIL_H_
