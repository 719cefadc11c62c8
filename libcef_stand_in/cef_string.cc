/*
 * Manages the buffers of UTF-16 strings and converts them to and from UTF-8. A string that is set
 * owns a fresh copy along with the function that frees it, and clearing goes through that
 * function. Both conversions work one code point at a time, joining or splitting surrogate pairs,
 * and put U+FFFD in place of malformed input.
 */
#include "include/internal/cef_string.h"

#include <cstring>

namespace {

void DeleteText(char16_t* str) {
  delete[] str;
}

}  // namespace

// Without a dtor the text is borrowed and isn't freed. The reset fields make a second clear
// harmless.
void cef_string_clear(cef_string_t* str) {
  if (str->str && str->dtor)
    str->dtor(str->str);
  str->str = nullptr;
  str->length = 0;
  str->dtor = nullptr;
}

void cef_string_set(const char16_t* src, size_t src_len, cef_string_t* output) {
  // Copy first: src may point into output.
  char16_t* copy = new char16_t[src_len + 1];
  if (src_len)
    memcpy(copy, src, src_len * sizeof(char16_t));
  // The terminator isn't counted in length.
  copy[src_len] = 0;
  cef_string_clear(output);
  output->str = copy;
  output->length = src_len;
  output->dtor = DeleteText;
}

std::string CefString::ToString() const {
  std::string out;
  out.reserve(str_.size());
  for (size_t i = 0; i < str_.size(); ++i) {
    char32_t c = str_[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < str_.size() &&
        str_[i + 1] >= 0xDC00 && str_[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (str_[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Returns false if something had to be replaced, but the string is filled in either way.
bool CefString::FromString(const std::string& src) {
  str_.clear();
  str_.reserve(src.size());
  bool valid = true;
  const auto* s = reinterpret_cast<const unsigned char*>(src.data());
  const size_t n = src.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      c = 0;
      len = 0;
    }
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it is rejected.
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    if (!ok) {
      valid = false;
      str_ += u'\xFFFD';
      // Skips one byte only, so in E2 41 the "A" after the broken start is kept.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      str_ += static_cast<char16_t>(0xD800 + (c >> 10));
      str_ += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      str_ += static_cast<char16_t>(c);
    }
    i += len;
  }
  WriteThrough();
  return valid;
}
