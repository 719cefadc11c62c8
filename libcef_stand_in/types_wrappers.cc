/*
 * Clears and copies the settings structures, whose strings are owned buffers that a plain
 * assignment would share. One list of string members per structure drives both operations through
 * the same two templates, and the traits functions just pair a structure with its list.
 */
#include "include/internal/cef_types_wrappers.h"

#include <initializer_list>

namespace {

// The string members of each structure, as member pointers, so that clear
// and copy walk one list.
template <class T>
using StringMember = cef_string_t T::*;

// A string member missing here would not be freed by clear, and after a copy both structures would
// point to the same buffer.
const std::initializer_list<StringMember<cef_settings_t>> kSettingsStrings = {
    &cef_settings_t::browser_subprocess_path,
    &cef_settings_t::framework_dir_path,
    &cef_settings_t::main_bundle_path,
    &cef_settings_t::cache_path,
    &cef_settings_t::root_cache_path,
    &cef_settings_t::user_data_path,
    &cef_settings_t::user_agent,
    &cef_settings_t::user_agent_product,
    &cef_settings_t::locale,
    &cef_settings_t::log_file,
    &cef_settings_t::javascript_flags,
    &cef_settings_t::resources_dir_path,
    &cef_settings_t::locales_dir_path,
    &cef_settings_t::accept_language_list,
    &cef_settings_t::cookieable_schemes_list,
};

const std::initializer_list<StringMember<cef_browser_settings_t>>
    kBrowserSettingsStrings = {
        &cef_browser_settings_t::standard_font_family,
        &cef_browser_settings_t::fixed_font_family,
        &cef_browser_settings_t::default_encoding,
        &cef_browser_settings_t::accept_language_list,
};

template <class T>
void ClearStrings(T* s, std::initializer_list<StringMember<T>> members) {
  for (auto member : members)
    cef_string_clear(&(s->*member));
}

// Copies every field, then gives the target its own copies of the strings.
template <class T>
void CopyStruct(const T* src, T* target,
                std::initializer_list<StringMember<T>> members) {
  *target = *src;
  for (auto member : members) {
    // The assignment above has copied the source's string pointer too. Overwriting it with an
    // empty string detaches the target; clearing it instead would free the buffer that the source
    // still owns.
    target->*member = cef_string_t{};
    const cef_string_t& from = src->*member;
    // A null source string leaves the target's member null, so an unset value stays unset.
    if (from.str)
      cef_string_set(from.str, from.length, &(target->*member));
  }
}

}  // namespace

void CefSettingsTraits::clear(struct_type* s) {
  ClearStrings(s, kSettingsStrings);
}

void CefSettingsTraits::set(const struct_type* src, struct_type* target) {
  CopyStruct(src, target, kSettingsStrings);
}

void CefBrowserSettingsTraits::clear(struct_type* s) {
  ClearStrings(s, kBrowserSettingsStrings);
}

void CefBrowserSettingsTraits::set(const struct_type* src, struct_type* target) {
  CopyStruct(src, target, kBrowserSettingsStrings);
}
