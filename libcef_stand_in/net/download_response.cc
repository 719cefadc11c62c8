/*
 * Decides from a response's status, type and Content-Disposition whether it is saved or shown, and
 * works out a file name for one that is saved. Both questions start with SplitParameters, which
 * cuts the header at its semicolons: the first part is the disposition type, the later ones may
 * carry a name. A name passes from the header, or failing that from the URL, through percent and
 * charset decoding into SanitizeFileName. Cleaning comes last because decoding can itself bring in
 * separators and control characters. The functions share no mutable state.
 */
#include "libcef_stand_in/net/download_response.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "include/cef_parser.h"

namespace cef_stand_in {
namespace {

const wchar_t kDefaultFileName[] = L"download";

// Changes ASCII letters alone, whatever the locale, so bytes of a UTF-8 sequence pass through
// untouched.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Text of nothing but blanks gives "", which the early return handles before the subtraction.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Types that Chromium shows in a page (or its built-in viewers) instead of
// saving them.
bool IsDisplayableMimeType(const std::string& type) {
  static const char* const kUnsupportedText[] = {
      "text/calendar",  "text/x-calendar",   "text/x-vcalendar",
      "text/vcalendar", "text/vcard",        "text/x-vcard",
      "text/directory", "text/ldif",         "text/qif",
      "text/x-qif",     "text/x-csv",        "text/x-vcf",
      "text/rtf",       "text/comma-separated-values",
      "text/csv",       "text/tab-separated-values",
      "text/tsv",       "text/ofx",          "text/vnd.sun.j2me.app-descriptor",
  };
  static const char* const kDisplayable[] = {
      "application/xhtml+xml", "application/xml", "application/json",
      "application/javascript", "application/x-javascript",
      "application/ecmascript", "application/pdf", "multipart/related",
      "image/png", "image/gif", "image/jpeg", "image/pjpeg", "image/jpg",
      "image/webp", "image/bmp", "image/x-icon",
      "image/vnd.microsoft.icon", "image/svg+xml", "image/avif", "image/apng",
      "audio/mpeg", "audio/mp3", "audio/wav", "audio/x-wav", "audio/ogg",
      "audio/webm", "audio/flac", "audio/aac", "audio/mp4", "video/mp4",
      "video/webm", "video/ogg",
  };
  if (type.empty())
    return true;
  if (type.starts_with("text/")) {
    // Text is judged by exclusion: an unlisted text/x-foo is shown, while text/csv is not. Other
    // types below need a listed name or a +xml or +json suffix.
    return std::none_of(std::begin(kUnsupportedText),
                        std::end(kUnsupportedText),
                        [&](const char* t) { return type == t; });
  }
  if (type.ends_with("+xml") || type.ends_with("+json"))
    return true;
  return std::any_of(std::begin(kDisplayable), std::end(kDisplayable),
                     [&](const char* t) { return type == t; });
}

// Splits at ";" outside quoted strings.
std::vector<std::string> SplitParameters(const std::string& header) {
  // Starts with one empty part, so front() is valid even for an empty header; IsDownloadResponse
  // relies on that.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    // An escaped pair is copied whole, so \" does not end the quoted string. The backslash stays
    // for Unquote to remove.
    if (quoted && c == '\\' && i + 1 < header.size()) {
      parts.back() += c;
      parts.back() += header[++i];
      continue;
    }
    if (c == '"')
      quoted = !quoted;
    if (c == ';' && !quoted)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

std::string Unquote(const std::string& value) {
  // A value without both quotes is returned as it is.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"')
    return value;
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash directly before the closing quote has nothing to escape and is kept as a
    // character.
    if (value[i] == '\\' && i + 2 < value.size())
      ++i;
    out += value[i];
  }
  return out;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

// The bytes that the percent escapes of ASCII text stand for.
std::string PercentDecode(const std::string& ascii) {
  // With conversion to UTF-8 off, each unit holds one byte: caf%E9 ends in 0xE9. Narrowing the
  // units then gives the bytes back, and the caller picks the charset. Callers check IsAscii
  // first.
  const std::u16string latin1 =
      CefURIDecode(ascii, false,
                   static_cast<cef_uri_unescape_rule_t>(
                       UU_SPACES | UU_PATH_SEPARATORS |
                       UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS))
          .ToString16();
  return std::string(latin1.begin(), latin1.end());
}

// False for bytes that are not UTF-8.
bool FromUtf8(const std::string& bytes, std::wstring* text) {
  text->clear();
  if (bytes.empty())
    return true;
  // The first call measures and, through MB_ERR_INVALID_CHARS, rejects malformed input; `text` is
  // then left empty.
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0)
    return false;
  text->resize(size);
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                      static_cast<int>(bytes.size()), text->data(), size);
  return true;
}

// Each byte becomes the code point of the same number, so this cannot fail and serves as the last
// resort.
std::wstring FromLatin1(const std::string& bytes) {
  std::wstring text;
  for (unsigned char c : bytes)
    text += static_cast<wchar_t>(c);
  return text;
}

// RFC 5987: charset "'" [ language ] "'" percent-encoded bytes.
bool DecodeExtValue(const std::string& value, std::wstring* name) {
  // In utf-8'zh-CN'%E4%BD%A0 the quotes stand at 5 and 11: the charset is what precedes the first,
  // the value what follows the second, and the language is ignored.
  const size_t first = value.find('\'');
  const size_t second =
      first == std::string::npos ? first : value.find('\'', first + 1);
  if (second == std::string::npos)
    return false;
  const std::string charset = Lower(value.substr(0, first));
  const std::string encoded = value.substr(second + 1);
  if (!IsAscii(encoded))
    return false;
  const std::string bytes = PercentDecode(encoded);
  if (charset == "utf-8")
    return FromUtf8(bytes, name);
  if (charset == "iso-8859-1") {
    *name = FromLatin1(bytes);
    return true;
  }
  return false;
}

// A plain filename parameter: servers send it percent-escaped, as raw
// UTF-8 or in a legacy code page, which is read as ISO-8859-1.
std::wstring DecodePlainValue(const std::string& value) {
  std::wstring name;
  // The order matters, because Latin-1 accepts any bytes and would hide the other readings. A
  // value with escapes that do not decode to UTF-8 is tried again as it stands, escapes included.
  if (value.find('%') != std::string::npos && IsAscii(value) &&
      FromUtf8(PercentDecode(value), &name)) {
    return name;
  }
  if (FromUtf8(value, &name))
    return name;
  return FromLatin1(value);
}

std::wstring NameFromDisposition(const std::string& header) {
  std::wstring plain;
  bool has_plain = false;
  const std::vector<std::string> parts = SplitParameters(header);
  // Part 0 is the disposition type. A usable filename* returns at once, even after a plain
  // filename; an unusable one lets the loop go on. Of several plain names the first counts.
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t equals = parts[i].find('=');
    if (equals == std::string::npos)
      continue;
    const std::string key = Lower(Trim(parts[i].substr(0, equals)));
    const std::string value = Trim(parts[i].substr(equals + 1));
    std::wstring name;
    if (key == "filename*" && DecodeExtValue(Unquote(value), &name) &&
        !name.empty()) {
      return name;
    }
    if (key == "filename" && !has_plain) {
      plain = DecodePlainValue(Unquote(value));
      has_plain = true;
    }
  }
  return plain;
}

std::wstring NameFromUrl(const std::wstring& url) {
  // The query and fragment go first, since a slash in them would be taken for the path's last one.
  std::wstring path = url.substr(0, url.find_first_of(L"?#"));
  const size_t scheme = path.find(L"://");
  if (scheme == std::wstring::npos)
    return std::wstring();
  const size_t slash = path.find(L'/', scheme + 3);
  if (slash == std::wstring::npos)
    return std::wstring();
  path = path.substr(path.find_last_of(L'/') + 1);
  const std::string bytes = CefString(path).ToString();
  std::wstring name;
  // Escapes that are not UTF-8 leave the segment undecoded. A decoded %2F becomes a separator, at
  // which SanitizeFileName cuts: a%2Fb.txt ends as b.txt.
  if (IsAscii(bytes) && FromUtf8(PercentDecode(bytes), &name))
    return name;
  return path;
}

bool IsForbidden(wchar_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
    return true;  // control characters
  // Format characters that would hide or reorder what a name shows.
  if (c == 0x00AD || (c >= 0x200B && c <= 0x200F) ||
      (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
      c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
    return true;
  }
  return wcschr(L"\"*/:<>?\\|", c) != nullptr;
}

bool IsDeviceName(const std::wstring& name) {
  // Windows looks at the part before the first dot and ignores blanks at its end, so "aux .txt" is
  // compared as AUX. COM and LPT need exactly one digit from 1 to 9: COM0 and LPT10 pass as
  // ordinary names.
  std::wstring base = name.substr(0, name.find(L'.'));
  base.erase(base.find_last_not_of(L' ') + 1);
  for (wchar_t& c : base)
    c = static_cast<wchar_t>(towupper(c));
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" ||
      base == L"CLOCK$") {
    return true;
  }
  return base.size() == 4 && (base.starts_with(L"COM") ||
                              base.starts_with(L"LPT")) &&
         base[3] >= L'1' && base[3] <= L'9';
}

}  // namespace

bool IsDownloadResponse(int http_status,
                        const std::string& mime_type,
                        const std::string& content_disposition) {
  // An error page is shown, whatever it carries.
  if (http_status < 200 || http_status > 299)
    return false;
  // A first part with "=" is a parameter, not a type, so "filename=a.txt" leaves the decision to
  // the MIME type. So does "inline": an inline application/zip is still a download.
  const std::string type =
      Lower(Trim(SplitParameters(content_disposition).front()));
  if (!type.empty() && type.find('=') == std::string::npos && type != "inline")
    return true;
  return !IsDisplayableMimeType(mime_type);
}

std::wstring SuggestedFileName(const std::string& content_disposition,
                               const std::wstring& url) {
  std::wstring name = NameFromDisposition(content_disposition);
  if (name.empty())
    name = NameFromUrl(url);
  return SanitizeFileName(name);
}

std::wstring SanitizeFileName(const std::wstring& name) {
  // Only the last path component; npos + 1 is 0.
  std::wstring safe = name.substr(name.find_last_of(L"/\\") + 1);
  for (wchar_t& c : safe) {
    if (IsForbidden(c))
      c = L'_';
  }
  const size_t begin = safe.find_first_not_of(L" \t");
  // Dots are trimmed at the end but not at the start: ".profile" stays, "name. . ." becomes
  // "name", and "..." leaves nothing.
  const size_t end = safe.find_last_not_of(L" \t.");
  safe = begin == std::wstring::npos || end == std::wstring::npos || end < begin
             ? std::wstring()
             : safe.substr(begin, end - begin + 1);
  if (safe.empty())
    return kDefaultFileName;
  // Checked after trimming, which can expose a device name: "  nul" becomes "nul" and then "_nul".
  if (IsDeviceName(safe))
    safe.insert(0, L"_");
  return safe;
}

}  // namespace cef_stand_in
