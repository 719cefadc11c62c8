// Tests only: the text that a browser window's page view shows, read from
// any thread or process.
#ifndef LIBCEF_STAND_IN_TESTING_PAGE_TEXT_H_
#define LIBCEF_STAND_IN_TESTING_PAGE_TEXT_H_

#include <windows.h>

#include <string>

namespace cef_stand_in {

// "" when the window has no page view, or its thread does not answer. The
// page may change while it is read; the text comes back whole, as it was at
// one moment.
std::wstring ReadPageText(HWND browser_window);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_PAGE_TEXT_H_
