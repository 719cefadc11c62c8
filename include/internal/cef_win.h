// Stand-in for CEF 109: the Windows-specific types.
#ifndef CEF_INCLUDE_INTERNAL_CEF_WIN_H_
#define CEF_INCLUDE_INTERNAL_CEF_WIN_H_

#include <windows.h>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types_wrappers.h"

// Ties CEF's window, cursor and start-up types to their Win32 counterparts and describes how a
// browser's window is to be created. A caller fills a CefWindowInfo through one of its SetAs
// methods, which set only the fields they need and leave the rest as they were. The object owns
// the text of window_name, so copying and destruction treat that field apart from the plain
// values.
typedef HWND cef_window_handle_t;
typedef HCURSOR cef_cursor_handle_t;
typedef cef_window_handle_t CefWindowHandle;

typedef struct _cef_main_args_t {
  HINSTANCE instance;
} cef_main_args_t;

class CefMainArgs : public cef_main_args_t {
 public:
  CefMainArgs() : cef_main_args_t{} {}
  // Explicit, so that a bare module handle does not turn into main arguments unnoticed.
  explicit CefMainArgs(HINSTANCE hInstance) : cef_main_args_t{hInstance} {}
};

typedef struct _cef_window_info_t {
  DWORD ex_style;
  cef_string_t window_name;
  DWORD style;
  cef_rect_t bounds;
  cef_window_handle_t parent_window;
  HMENU menu;
  int windowless_rendering_enabled;
  int shared_texture_enabled;
  int external_begin_frame_enabled;
  cef_window_handle_t window;
} cef_window_info_t;

// How a browser's window is made.
class CefWindowInfo : public cef_window_info_t {
 public:
  CefWindowInfo() : cef_window_info_t{} {}
  // The base is zeroed first because the assignment starts by clearing window_name.
  CefWindowInfo(const CefWindowInfo& other) : cef_window_info_t{} {
    *this = other;
  }
  CefWindowInfo& operator=(const CefWindowInfo& other) {
    if (this != &other) {
      cef_string_clear(&window_name);
      // The plain fields travel through a temporary whose name is blanked. Assigning other
      // directly would leave both objects pointing at one text, and both destructors would free
      // it.
      cef_window_info_t copy = other;
      copy.window_name = cef_string_t{};
      static_cast<cef_window_info_t&>(*this) = copy;
      // A source without a name leaves this one empty, as the blanked copy has already set it.
      if (other.window_name.str)
        cef_string_set(other.window_name.str, other.window_name.length,
                       &window_name);
    }
    return *this;
  }
  ~CefWindowInfo() { cef_string_clear(&window_name); }

  // A child window of `parent` with the given bounds.
  void SetAsChild(CefWindowHandle parent, const CefRect& windowBounds) {
    style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP |
            WS_VISIBLE;
    parent_window = parent;
    // Windows reads a child's position relative to the parent's client area.
    bounds = windowBounds;
  }

  // A top-level popup window with the given caption at the default place.
  void SetAsPopup(CefWindowHandle parent, const CefString& windowName) {
    style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
            WS_VISIBLE;
    parent_window = parent;
    // CW_USEDEFAULT lets Windows choose position and size; it works for overlapped windows, which
    // the style above asks for.
    bounds = cef_rect_t{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT};
    // The temporary CefString is built on a non-const pointer to the field, so the assignment
    // writes a copy of the text into window_name.
    CefString(&this->window_name) = windowName;
  }

  void SetAsWindowless(CefWindowHandle parent) {
    // Style and bounds stay untouched, since this mode asks for no window of its own.
    windowless_rendering_enabled = 1;
    parent_window = parent;
  }
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_WIN_H_
