// Stand-in for CEF 109: CefString, CEF's UTF-16 string.
#ifndef CEF_INCLUDE_INTERNAL_CEF_STRING_H_
#define CEF_INCLUDE_INTERNAL_CEF_STRING_H_

#include <cstddef>
#include <string>

// The C form of a CEF string, as CEF's C structures carry it.
typedef struct _cef_string_utf16_t {
  char16_t* str;
  size_t length;
  void (*dtor)(char16_t* str);
} cef_string_utf16_t;
typedef cef_string_utf16_t cef_string_t;

// Frees the text of a C string and empties it.
void cef_string_clear(cef_string_t* str);
// Sets a C string to a copy of the text.
void cef_string_set(const char16_t* src, size_t src_len, cef_string_t* output);

// UTF-16 text. Narrow text converts as UTF-8 both ways; wide text (UTF-16
// on Windows) is copied. Made from a non-const cef_string_t*, it writes every
// change through to that C string, as in `CefString(&settings.x) = value;`.
class CefString {
 public:
  typedef char16_t char_type;

  CefString() = default;
  CefString(const CefString& other) : str_(other.str_) {}
  CefString(CefString&& other) noexcept : str_(std::move(other.str_)) {}
  CefString(cef_string_t* src) : target_(src) {
    if (src && src->str)
      str_.assign(src->str, src->length);
  }
  CefString(const cef_string_t* src) {
    if (src && src->str)
      str_.assign(src->str, src->length);
  }
  ~CefString() = default;

  CefString& operator=(const CefString& other) {
    str_ = other.str_;
    WriteThrough();
    return *this;
  }
  CefString& operator=(CefString&& other) noexcept {
    str_ = std::move(other.str_);
    WriteThrough();
    return *this;
  }
  CefString(const char* src) { FromString(src ? std::string(src) : std::string()); }
  CefString(const std::string& src) { FromString(src); }
  CefString(const wchar_t* src) { FromWString(src ? std::wstring(src) : std::wstring()); }
  CefString(const std::wstring& src) { FromWString(src); }
  CefString(const char16_t* src) : str_(src ? src : u"") {}
  CefString(const std::u16string& src) : str_(src) {}

  CefString& operator=(const char* src) { return *this = CefString(src); }
  CefString& operator=(const std::string& src) { return *this = CefString(src); }
  CefString& operator=(const wchar_t* src) { return *this = CefString(src); }
  CefString& operator=(const std::wstring& src) { return *this = CefString(src); }
  CefString& operator=(const std::u16string& src) { return *this = CefString(src); }

  // UTF-8 text; an unpaired surrogate becomes U+FFFD.
  std::string ToString() const;
  std::wstring ToWString() const { return std::wstring(str_.begin(), str_.end()); }
  std::u16string ToString16() const { return str_; }

  // Replaces the contents with UTF-8 text; invalid sequences become U+FFFD.
  bool FromString(const std::string& str);
  bool FromWString(const std::wstring& str) {
    str_.assign(str.begin(), str.end());
    WriteThrough();
    return true;
  }

  operator std::string() const { return ToString(); }
  operator std::wstring() const { return ToWString(); }

  const char16_t* c_str() const { return str_.c_str(); }
  size_t length() const { return str_.length(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() {
    str_.clear();
    WriteThrough();
  }

  int compare(const CefString& other) const { return str_.compare(other.str_); }
  bool operator==(const CefString& other) const { return str_ == other.str_; }
  bool operator!=(const CefString& other) const { return str_ != other.str_; }
  bool operator<(const CefString& other) const { return str_ < other.str_; }

 private:
  void WriteThrough() {
    if (target_)
      cef_string_set(str_.data(), str_.size(), target_);
  }

  std::u16string str_;
  cef_string_t* target_ = nullptr;
};

#endif  // CEF_INCLUDE_INTERNAL_CEF_STRING_H_
