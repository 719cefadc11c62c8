// Tests only: views-framework windows as Windows shows them.
#ifndef LIBCEF_STAND_IN_TESTING_VIEWS_WINDOWS_H_
#define LIBCEF_STAND_IN_TESTING_VIEWS_WINDOWS_H_

#include <windows.h>

namespace cef_stand_in {

// The client area in pixels that `width` x `height` in the framework's
// units (pixels at 96 DPI) take on this screen.
SIZE ClientSizeOfUnits(int width, int height);

// Expects `window` to be a visible top-level views window in the normal
// show state whose client area is `width` x `height` in the framework's
// units.
void ExpectNormalViewsWindow(HWND window, int width, int height);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_VIEWS_WINDOWS_H_
