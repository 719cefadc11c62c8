// Stand-in for CEF 109: the settings structures and small value types.
#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

// Defines the plain C structures that carry geometry, global settings, browser settings and popup
// features, with C++ classes on top that start them zeroed. The geometry and popup classes add
// only constructors, while the two settings types go through CefStructBase because their
// cef_string_t members own memory. That template leaves the work on the fields to a traits struct:
// it calls clear before a refill and on destruction, and set to copy from another structure.
typedef uint32_t cef_color_t;
// The default is zero, so a zero-initialised settings structure leaves these options at
// STATE_DEFAULT until a caller picks a state.
typedef enum { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED } cef_state_t;

typedef struct _cef_rect_t {
  int x;
  int y;
  int width;
  int height;
} cef_rect_t;

typedef struct _cef_size_t {
  int width;
  int height;
} cef_size_t;

// Has no fields of its own, so assigning one to a plain cef_rect_t, as CefWindowInfo::SetAsChild
// does, loses nothing.
class CefRect : public cef_rect_t {
 public:
  CefRect() : cef_rect_t{} {}
  CefRect(int x, int y, int width, int height) : cef_rect_t{x, y, width, height} {}
};

class CefSize : public cef_size_t {
 public:
  CefSize() : cef_size_t{} {}
  CefSize(int width, int height) : cef_size_t{width, height} {}
};

// A plain assignment of this C structure copies the string pointers but not their text, leaving
// two structures with the same memory. Use CefSettings where a copy is to own its strings.
typedef struct _cef_settings_t {
  // Set by CefStructBase to the size of the C structure; code that fills the bare structure has to
  // set it itself.
  size_t size;
  int no_sandbox;
  cef_string_t browser_subprocess_path;
  cef_string_t framework_dir_path;
  cef_string_t main_bundle_path;
  int chrome_runtime;
  int multi_threaded_message_loop;
  int external_message_pump;
  int windowless_rendering_enabled;
  int command_line_args_disabled;
  cef_string_t cache_path;
  cef_string_t root_cache_path;
  cef_string_t user_data_path;
  int persist_session_cookies;
  int persist_user_preferences;
  cef_string_t user_agent;
  cef_string_t user_agent_product;
  cef_string_t locale;
  cef_string_t log_file;
  cef_log_severity_t log_severity;
  cef_string_t javascript_flags;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  int pack_loading_disabled;
  int remote_debugging_port;
  int uncaught_exception_stack_size;
  cef_color_t background_color;
  cef_string_t accept_language_list;
  cef_string_t cookieable_schemes_list;
  int cookieable_schemes_exclude_defaults;
} cef_settings_t;

typedef struct _cef_browser_settings_t {
  size_t size;
  int windowless_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  int default_font_size;
  int minimum_font_size;
  cef_string_t default_encoding;
  cef_state_t remote_fonts;
  cef_state_t javascript;
  cef_state_t javascript_close_windows;
  cef_state_t javascript_access_clipboard;
  cef_state_t image_loading;
  cef_state_t local_storage;
  cef_state_t databases;
  cef_state_t webgl;
  cef_color_t background_color;
  cef_string_t accept_language_list;
} cef_browser_settings_t;

// Owns the strings of a C settings structure: zero-initialised, copies deep,
// frees the strings on destruction.
template <class Traits>
class CefStructBase : public Traits::struct_type {
 public:
  typedef typename Traits::struct_type struct_type;

  // Zeroing comes first so that each string starts with a null pointer, which lets the destructor
  // run clear on an object that was never filled.
  CefStructBase() : struct_type{} { this->size = sizeof(struct_type); }
  // The assignment clears its target before filling it, so the base must be zeroed here; otherwise
  // clear would work on indeterminate pointers.
  CefStructBase(const CefStructBase& other) : struct_type{} { *this = other; }
  CefStructBase& operator=(const CefStructBase& other) {
    // On self-assignment, clear would free the very strings that set is about to read.
    if (this != &other) {
      Traits::clear(this);
      Traits::set(&other, this);
    }
    return *this;
  }
  ~CefStructBase() { Traits::clear(this); }
};

// The hooks CefStructBase needs for one structure: its type, a clear that releases the target's
// strings, and a set that fills a target that has just been cleared.
struct CefSettingsTraits {
  typedef cef_settings_t struct_type;
  static void clear(struct_type* s);
  static void set(const struct_type* src, struct_type* target);
};

struct CefBrowserSettingsTraits {
  typedef cef_browser_settings_t struct_type;
  static void clear(struct_type* s);
  static void set(const struct_type* src, struct_type* target);
};

typedef CefStructBase<CefSettingsTraits> CefSettings;
typedef CefStructBase<CefBrowserSettingsTraits> CefBrowserSettings;

typedef struct _cef_popup_features_t {
  int x;
  int xSet;
  int y;
  int ySet;
  int width;
  int widthSet;
  int height;
  int heightSet;
  int isPopup;
} cef_popup_features_t;

// Zeroes the coordinates as well as the Set field that goes with each.
class CefPopupFeatures : public cef_popup_features_t {
 public:
  CefPopupFeatures() : cef_popup_features_t{} {}
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_WRAPPERS_H_
