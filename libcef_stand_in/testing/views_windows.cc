/*
 * Converts the framework's units to pixels with the screen's DPI, and checks a window's class,
 * visibility, show state and client size against the result.
 */
#include "libcef_stand_in/testing/views_windows.h"

#include "gtest/gtest.h"

namespace cef_stand_in {

SIZE ClientSizeOfUnits(int width, int height) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // At 144 DPI, 800 x 600 units become 1200 x 900 pixels; MulDiv rounds to the nearest pixel.
  return SIZE{MulDiv(width, dpi, 96), MulDiv(height, dpi, 96)};
}

void ExpectNormalViewsWindow(HWND window, int width, int height) {
  ASSERT_NE(window, nullptr);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  EXPECT_STREQ(class_name, L"CefViewsWindow");
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_FALSE(IsIconic(window));
  RECT area;
  GetClientRect(window, &area);
  const SIZE expected = ClientSizeOfUnits(width, height);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height.
  EXPECT_EQ(area.right, expected.cx);
  EXPECT_EQ(area.bottom, expected.cy);
}

}  // namespace cef_stand_in
