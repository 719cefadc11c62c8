/*
 * Registers a window class under the executable's module handle, so windows can be created by its
 * name; a change of width or height redraws the whole client area.
 */
#include "libcef_stand_in/window_class.h"

namespace cef_stand_in {

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // fails harmlessly when registered already
}

}  // namespace cef_stand_in
