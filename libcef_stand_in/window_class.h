// The window classes of the stand-in's top-level and browser windows.
#ifndef LIBCEF_STAND_IN_WINDOW_CLASS_H_
#define LIBCEF_STAND_IN_WINDOW_CLASS_H_

#include <windows.h>

namespace cef_stand_in {

// A browser's own window, and a views-framework top-level window.
inline constexpr wchar_t kBrowserWindowClass[] = L"CefBrowserWindow";
inline constexpr wchar_t kViewsWindowClass[] = L"CefViewsWindow";

// Registers class `name` of this module with `procedure`, an arrow cursor
// and the window colour; a class registered already stays as it is.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_WINDOW_CLASS_H_
