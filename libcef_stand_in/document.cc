#include "libcef_stand_in/document.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "include/base/cef_logging.h"
#include "include/cef_parser.h"

namespace cef_stand_in {
namespace {

constexpr UINT kCodePageGbk = 936;
constexpr UINT kCodePageGb18030 = 54936;
constexpr UINT kCodePageWindows1252 = 1252;

// A declared encoding counts only this early in a document, as the HTML
// prescan has it.
constexpr size_t kCharsetPrescanBytes = 1024;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Every escape, as the data-URL reader needs; "+" stays a plus sign, which
// matters in Base64 text.
constexpr cef_uri_unescape_rule_t kUnescapeAll =
    static_cast<cef_uri_unescape_rule_t>(
        UU_NORMAL | UU_SPACES | UU_PATH_SEPARATORS |
        UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS);

struct CharsetLabel {
  const char* label;
  UINT code_page;
};

// Labels as browsers map them; Latin-1 and ASCII are read as windows-1252.
constexpr CharsetLabel kCharsetLabels[] = {
    {"utf-8", CP_UTF8},
    {"utf8", CP_UTF8},
    {"gbk", kCodePageGbk},
    {"gb2312", kCodePageGbk},
    {"x-gbk", kCodePageGbk},
    {"cp936", kCodePageGbk},
    {"gb18030", kCodePageGb18030},
    {"iso-8859-1", kCodePageWindows1252},
    {"latin1", kCodePageWindows1252},
    {"us-ascii", kCodePageWindows1252},
    {"ascii", kCodePageWindows1252},
    {"windows-1252", kCodePageWindows1252},
    {"cp1252", kCodePageWindows1252},
};

struct NamedEntity {
  std::wstring_view name;
  wchar_t value;
  // Also recognised without the closing semicolon, as in old pages.
  bool legacy;
};

constexpr NamedEntity kNamedEntities[] = {
    {L"amp", L'&', true},        {L"lt", L'<', true},
    {L"gt", L'>', true},         {L"quot", L'"', true},
    {L"apos", L'\'', false},     {L"nbsp", 0x00A0, true},
    {L"copy", 0x00A9, true},     {L"reg", 0x00AE, true},
    {L"deg", 0x00B0, true},      {L"middot", 0x00B7, true},
    {L"laquo", 0x00AB, true},    {L"raquo", 0x00BB, true},
    {L"times", 0x00D7, true},    {L"ndash", 0x2013, false},
    {L"mdash", 0x2014, false},   {L"lsquo", 0x2018, false},
    {L"rsquo", 0x2019, false},   {L"ldquo", 0x201C, false},
    {L"rdquo", 0x201D, false},   {L"bull", 0x2022, false},
    {L"hellip", 0x2026, false},  {L"euro", 0x20AC, false},
    {L"trade", 0x2122, false},
};

template <typename Char>
bool IsAsciiSpace(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

template <typename Char>
bool IsAsciiAlpha(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Char>
bool IsAsciiDigit(Char c) {
  return c >= '0' && c <= '9';
}

template <typename Char>
Char ToLowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
std::basic_string<Char> LowerAscii(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  std::transform(out.begin(), out.end(), out.begin(), ToLowerAscii<Char>);
  return out;
}

template <typename Char>
bool EqualsIgnoreCase(std::basic_string_view<Char> a,
                      std::basic_string_view<Char> b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
           return ToLowerAscii(x) == ToLowerAscii(y);
         });
}

template <typename Char>
std::basic_string_view<Char> TrimAsciiSpace(std::basic_string_view<Char> s) {
  while (!s.empty() && IsAsciiSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// ---- URLs ----

// What a URL parser does first: drops leading and trailing controls and
// blanks, and tabs and line breaks anywhere.
std::string CleanUrl(std::string_view url) {
  auto is_edge = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!url.empty() && is_edge(url.front()))
    url.remove_prefix(1);
  while (!url.empty() && is_edge(url.back()))
    url.remove_suffix(1);
  std::string out(url);
  std::erase_if(out,
                [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return out;
}

// The scheme of the URL, or "" when it has none.
std::string_view SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(url[0]))
    return {};
  for (char c : url.substr(0, colon)) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' &&
        c != '.') {
      return {};
    }
  }
  return url.substr(0, colon);
}

// A URL in the parts of RFC 3986; query and fragment keep their "?" and "#".
struct UrlParts {
  std::string_view scheme;
  bool has_authority = false;
  std::string_view authority;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
};

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  parts.scheme = SchemeOf(url);
  std::string_view rest = url.substr(parts.scheme.empty()
                                         ? 0
                                         : parts.scheme.size() + 1);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash);
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = rest.substr(question);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    parts.has_authority = true;
    parts.authority = rest.substr(2, slash - 2);
    rest = slash == std::string_view::npos ? std::string_view() :
                                             rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

// Removes "." and ".." segments from an absolute path (RFC 3986 5.2.4); an
// empty path under an authority is the root.
std::string NormalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t begin = 1;
  while (begin <= path.size()) {
    size_t end = std::min(path.find('/', begin), path.size());
    std::string_view segment = path.substr(begin, end - begin);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (last && (segment == "." || segment == ".."))
      segments.push_back({});
    begin = end + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

bool IsSpecialScheme(std::string_view scheme) {
  for (std::string_view special :
       {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (EqualsIgnoreCase(scheme, special))
      return true;
  }
  return false;
}

// ---- Text encodings ----

// The text of the bytes in the code page. With MB_ERR_INVALID_CHARS, false
// for bytes that are not valid in it; without, such bytes become
// replacement characters.
bool DecodeBytes(std::string_view bytes, UINT code_page, DWORD flags,
                 std::wstring* text) {
  text->clear();
  if (bytes.empty())
    return true;
  if (bytes.size() > INT_MAX) {
    LOG(ERROR) << "a document of " << bytes.size()
               << " bytes is too large to decode";
    return false;
  }
  const int size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  if (length == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_NO_UNICODE_TRANSLATION) {
      LOG(ERROR) << "decoding code page " << code_page
                 << " failed due to error code " << error;
    }
    return false;
  }
  text->resize(length);
  MultiByteToWideChar(code_page, flags, bytes.data(), size, text->data(),
                      length);
  return true;
}

// The code page of a charset label, or 0 when it is not one we know.
UINT CodePageOfCharset(std::string_view label) {
  const std::string lower = LowerAscii(TrimAsciiSpace(label));
  for (const CharsetLabel& known : kCharsetLabels) {
    if (lower == known.label)
      return known.code_page;
  }
  return 0;
}

// ---- HTML ----

// Entities in text or in an attribute value. A legacy name without its
// semicolon stays as written in an attribute when a letter, digit or "="
// follows, so that query strings such as "?a=1&copy=2" survive.
std::wstring DecodeEntities(std::wstring_view in, bool in_attribute) {
  std::wstring out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '&') {
      out += in[i++];
      continue;
    }
    size_t p = i + 1;
    if (p < in.size() && in[p] == '#') {
      ++p;
      const bool hex = p < in.size() && (in[p] == 'x' || in[p] == 'X');
      if (hex)
        ++p;
      const size_t digits_begin = p;
      unsigned long value = 0;
      for (; p < in.size(); ++p) {
        const wchar_t c = in[p];
        unsigned digit;
        if (IsAsciiDigit(c))
          digit = c - '0';
        else if (hex && ToLowerAscii(c) >= 'a' && ToLowerAscii(c) <= 'f')
          digit = ToLowerAscii(c) - 'a' + 10;
        else
          break;
        // Saturates above the last code point, which then reads as invalid.
        value = std::min(value * (hex ? 16 : 10) + digit, 0x110000UL);
      }
      if (p == digits_begin) {
        out += in[i++];  // "&#" without digits is plain text
        continue;
      }
      if (p < in.size() && in[p] == ';')
        ++p;
      if (value == 0 || value > 0x10FFFF ||
          (value >= 0xD800 && value <= 0xDFFF)) {
        out += L'\xFFFD';
      } else if (value >= 0x80 && value <= 0x9F) {
        // Pages mean windows-1252 by these, and browsers read them so.
        const char byte = static_cast<char>(value);
        std::wstring mapped;
        DecodeBytes(std::string_view(&byte, 1), kCodePageWindows1252, 0,
                    &mapped);
        out += mapped;
      } else if (value > 0xFFFF) {
        value -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (value >> 10));
        out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
      } else {
        out += static_cast<wchar_t>(value);
      }
      i = p;
      continue;
    }
    const std::wstring_view rest = in.substr(p);
    const NamedEntity* match = nullptr;
    for (const NamedEntity& entity : kNamedEntities) {
      if (rest.starts_with(entity.name)) {
        match = &entity;
        break;
      }
    }
    if (match) {
      const size_t end = p + match->name.size();
      if (end < in.size() && in[end] == ';') {
        out += match->value;
        i = end + 1;
        continue;
      }
      const bool blocked =
          in_attribute && end < in.size() &&
          (IsAsciiAlpha(in[end]) || IsAsciiDigit(in[end]) || in[end] == '=');
      if (match->legacy && !blocked) {
        out += match->value;
        i = end;
        continue;
      }
    }
    out += in[i++];
  }
  return out;
}

// Runs of blanks become one space; none at either end.
std::wstring CollapseWhitespace(std::wstring_view text) {
  std::wstring out;
  bool blank = false;
  for (wchar_t c : text) {
    if (IsAsciiSpace(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty())
      out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

struct HtmlToken {
  enum class Type { kText, kStartTag, kEndTag };

  // The attribute's value, or null when the tag has none of that name.
  const std::wstring* Attribute(std::wstring_view attribute) const {
    for (const auto& [key, value] : attributes) {
      if (key == attribute)
        return &value;
    }
    return nullptr;
  }

  Type type = Type::kText;
  // The tag's name, lower-case. For text, empty, or the name of the
  // element whose whole content it is (script, style, title, ...).
  std::wstring name;
  // Text with its entities decoded, but for raw content such as a script.
  std::wstring text;
  // Lower-case names with decoded values; the first of a name wins.
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
};

enum class ContentKind { kMarkup, kRawText, kEscapableText, kPlainText };

// Elements whose content is not markup but read whole up to their end tag.
ContentKind ContentKindOf(std::wstring_view name) {
  for (std::wstring_view raw : {L"script", L"style", L"xmp", L"iframe",
                                L"noembed", L"noframes", L"noscript"}) {
    if (name == raw)
      return ContentKind::kRawText;
  }
  if (name == L"title" || name == L"textarea")
    return ContentKind::kEscapableText;
  if (name == L"plaintext")
    return ContentKind::kPlainText;
  return ContentKind::kMarkup;
}

// Splits HTML into text and tags, leaving out comments, doctypes and
// processing instructions. A tag that the document ends in the middle of
// is dropped, as in a browser.
class HtmlScanner {
 public:
  explicit HtmlScanner(std::wstring_view html) : html_(html) {}

  // The next token; false at the end of the document.
  bool Next(HtmlToken* token) {
    if (!content_element_.empty())
      return ReadElementContent(token);
    size_t text_begin = pos_;
    size_t i = pos_;
    while ((i = html_.find('<', i)) != std::wstring_view::npos) {
      const Markup markup = MarkupAt(i);
      if (markup == Markup::kNone) {
        ++i;
        continue;
      }
      if (i > text_begin) {
        pos_ = i;
        return MakeText(html_.substr(text_begin, i - text_begin), token);
      }
      if (markup == Markup::kComment) {
        i = SkipPast(i + 2, L"-->");
      } else if (markup == Markup::kBogusComment) {
        i = SkipPast(i + 1, L">");
      } else {
        pos_ = i;
        return ReadTag(markup == Markup::kEndTag, token);
      }
      text_begin = pos_ = i;
    }
    pos_ = html_.size();
    if (text_begin < html_.size())
      return MakeText(html_.substr(text_begin), token);
    return false;
  }

 private:
  enum class Markup { kNone, kStartTag, kEndTag, kComment, kBogusComment };

  // What the "<" at the position opens; kNone for a plain "<" in text.
  Markup MarkupAt(size_t i) const {
    const std::wstring_view rest = html_.substr(i);
    if (rest.size() < 2)
      return Markup::kNone;
    if (IsAsciiAlpha(rest[1]))
      return Markup::kStartTag;
    if (rest.starts_with(L"<!--"))
      return Markup::kComment;
    if (rest[1] == '!' || rest[1] == '?')
      return Markup::kBogusComment;
    if (rest[1] == '/' && rest.size() > 2)
      return IsAsciiAlpha(rest[2]) ? Markup::kEndTag : Markup::kBogusComment;
    return Markup::kNone;
  }

  // The position after the next `end` from `from`, or the end of the text.
  size_t SkipPast(size_t from, std::wstring_view end) const {
    const size_t found = html_.find(end, from);
    return found == std::wstring_view::npos ? html_.size()
                                            : found + end.size();
  }

  bool MakeText(std::wstring_view raw, HtmlToken* token) {
    *token = HtmlToken();
    token->text = DecodeEntities(raw, false);
    return true;
  }

  // At "<" or "</": reads the tag and its attributes.
  bool ReadTag(bool end_tag, HtmlToken* token) {
    *token = HtmlToken();
    token->type =
        end_tag ? HtmlToken::Type::kEndTag : HtmlToken::Type::kStartTag;
    const size_t n = html_.size();
    size_t p = pos_ + (end_tag ? 2 : 1);
    for (; p < n && !IsAsciiSpace(html_[p]) && html_[p] != '/' &&
           html_[p] != '>';
         ++p) {
      token->name += ToLowerAscii(html_[p]);
    }
    for (;;) {
      while (p < n && (IsAsciiSpace(html_[p]) || html_[p] == '/'))
        ++p;
      if (p >= n)
        return Unterminated();
      if (html_[p] == '>') {
        ++p;
        break;
      }
      const size_t name_begin = p++;  // a name may begin with "="
      while (p < n && !IsAsciiSpace(html_[p]) && html_[p] != '/' &&
             html_[p] != '>' && html_[p] != '=') {
        ++p;
      }
      std::wstring name = LowerAscii(html_.substr(name_begin, p - name_begin));
      while (p < n && IsAsciiSpace(html_[p]))
        ++p;
      std::wstring value;
      if (p < n && html_[p] == '=') {
        ++p;
        while (p < n && IsAsciiSpace(html_[p]))
          ++p;
        if (p < n && (html_[p] == '"' || html_[p] == '\'')) {
          const size_t close = html_.find(html_[p], p + 1);
          if (close == std::wstring_view::npos)
            return Unterminated();
          value = DecodeEntities(html_.substr(p + 1, close - p - 1), true);
          p = close + 1;
        } else {
          const size_t value_begin = p;
          while (p < n && !IsAsciiSpace(html_[p]) && html_[p] != '>')
            ++p;
          value = DecodeEntities(html_.substr(value_begin, p - value_begin),
                                 true);
        }
      }
      if (!token->Attribute(name))
        token->attributes.emplace_back(std::move(name), std::move(value));
    }
    pos_ = p;
    if (!end_tag && ContentKindOf(token->name) != ContentKind::kMarkup)
      content_element_ = token->name;
    return true;
  }

  bool Unterminated() {
    pos_ = html_.size();
    return false;
  }

  // The whole content of a script, title, ... as one text token, also when
  // it is empty; the end tag follows as the next token.
  bool ReadElementContent(HtmlToken* token) {
    *token = HtmlToken();
    token->name = std::move(content_element_);
    content_element_.clear();
    const ContentKind kind = ContentKindOf(token->name);
    const size_t end = kind == ContentKind::kPlainText
                           ? html_.size()
                           : FindEndTag(token->name);
    const std::wstring_view content = html_.substr(pos_, end - pos_);
    token->text = kind == ContentKind::kEscapableText
                      ? DecodeEntities(content, false)
                      : std::wstring(content);
    pos_ = end;
    return true;
  }

  // Where "</name" followed by a blank, "/" or ">" begins; the end of the
  // text when there is none.
  size_t FindEndTag(std::wstring_view name) const {
    for (size_t i = html_.find(L"</", pos_); i != std::wstring_view::npos;
         i = html_.find(L"</", i + 1)) {
      const size_t after = i + 2 + name.size();
      if (after < html_.size() &&
          EqualsIgnoreCase(html_.substr(i + 2, name.size()), name) &&
          (IsAsciiSpace(html_[after]) || html_[after] == '/' ||
           html_[after] == '>')) {
        return i;
      }
    }
    return html_.size();
  }

  std::wstring_view html_;
  size_t pos_ = 0;
  // Set by the start tag of an element whose content is read whole.
  std::wstring content_element_;
};

// The charset named in a content attribute such as
// "text/html; charset=gbk", or "".
std::wstring CharsetFromContent(std::wstring_view content) {
  const std::wstring lower = LowerAscii(content);
  const std::wstring_view text = lower;
  size_t p = 0;
  while ((p = text.find(L"charset", p)) != std::wstring_view::npos) {
    p += 7;
    while (p < text.size() && IsAsciiSpace(text[p]))
      ++p;
    if (p >= text.size() || text[p] != '=')
      continue;
    ++p;
    while (p < text.size() && IsAsciiSpace(text[p]))
      ++p;
    if (p >= text.size())
      return {};
    if (text[p] == '"' || text[p] == '\'') {
      const size_t close = text.find(text[p], p + 1);
      if (close == std::wstring_view::npos)
        return {};
      return std::wstring(text.substr(p + 1, close - p - 1));
    }
    const size_t end = text.find_first_of(L" \t\n\f\r;", p);
    return std::wstring(text.substr(p, end - p));
  }
  return {};
}

// The code page of the first known charset that a <meta> in the first
// bytes declares, or 0.
UINT DeclaredCodePage(std::string_view bytes) {
  // Labels are ASCII, so the bytes can be scanned one character each.
  std::wstring head;
  for (unsigned char byte : bytes.substr(0, kCharsetPrescanBytes))
    head += static_cast<wchar_t>(byte);
  HtmlScanner scanner(head);
  HtmlToken token;
  while (scanner.Next(&token)) {
    if (token.type != HtmlToken::Type::kStartTag || token.name != L"meta")
      continue;
    std::wstring label;
    if (const std::wstring* charset = token.Attribute(L"charset")) {
      label = *charset;
    } else if (const std::wstring* http_equiv = token.Attribute(L"http-equiv");
               http_equiv &&
               EqualsIgnoreCase<wchar_t>(TrimAsciiSpace<wchar_t>(*http_equiv),
                                         L"content-type")) {
      if (const std::wstring* content = token.Attribute(L"content"))
        label = CharsetFromContent(*content);
    }
    if (const UINT code_page =
            CodePageOfCharset(std::string(label.begin(), label.end()))) {
      return code_page;
    }
  }
  return 0;
}

std::wstring DecodeDocument(std::string_view bytes, const std::string& charset,
                            bool html) {
  std::wstring text;
  if (bytes.starts_with(kUtf8Bom)) {
    DecodeBytes(bytes.substr(kUtf8Bom.size()), CP_UTF8, 0, &text);
    return text;
  }
  UINT code_page = CodePageOfCharset(charset);
  if (!code_page && !charset.empty())
    LOG(WARNING) << "unknown charset \"" << charset << "\" is not used";
  if (!code_page && html)
    code_page = DeclaredCodePage(bytes);
  if (code_page == kCodePageGb18030 && !IsValidCodePage(kCodePageGb18030)) {
    // GBK is GB18030's two-byte part, so only four-byte sequences suffer.
    LOG(WARNING) << "code page " << kCodePageGb18030
                 << " is missing; gb18030 is read as " << kCodePageGbk;
    code_page = kCodePageGbk;
  }
  if (code_page && DecodeBytes(bytes, code_page, 0, &text))
    return text;
  if (DecodeBytes(bytes, CP_UTF8, MB_ERR_INVALID_CHARS, &text))
    return text;
  DecodeBytes(bytes, kCodePageGbk, 0, &text);
  return text;
}

// The text a person reads, built the way a browser lays out lines: blanks
// collapse, block boundaries end lines, and no line break or blank is left
// at either end.
class TextBuilder {
 public:
  void AddText(std::wstring_view text) {
    for (wchar_t c : text) {
      if (IsAsciiSpace(c)) {
        pending_space_ = true;
        continue;
      }
      Flush();
      out_ += c;
    }
  }

  // Text whose blanks and line breaks stay as written.
  void AddPreformatted(std::wstring_view text) {
    if (text.empty())
      return;
    Flush();
    out_ += text;
  }

  void AddLineBreak() {
    pending_space_ = false;
    Flush();
    out_ += '\n';
  }

  // Makes the next text start a new line; with 2, after an empty line.
  // A line that a <br> already ended counts.
  void EndBlock(int lines) {
    pending_lines_ = std::max(pending_lines_, lines);
    pending_space_ = false;
  }

  // Keeps what follows apart from what came before, as table cells are.
  void Separate() { pending_space_ = true; }

  std::wstring Finish() {
    const size_t begin = out_.find_first_not_of('\n');
    if (begin == std::wstring::npos)
      return {};
    return out_.substr(begin, out_.find_last_not_of('\n') + 1 - begin);
  }

 private:
  // Puts in what must come before new content.
  void Flush() {
    if (pending_lines_ > 0 && !out_.empty()) {
      const size_t last = out_.find_last_not_of('\n');
      const int have = static_cast<int>(
          last == std::wstring::npos ? out_.size() : out_.size() - last - 1);
      out_.append(std::max(0, pending_lines_ - have), '\n');
    } else if (pending_lines_ == 0 && pending_space_ && !out_.empty() &&
               out_.back() != '\n') {
      out_ += ' ';
    }
    pending_lines_ = 0;
    pending_space_ = false;
  }

  std::wstring out_;
  int pending_lines_ = 0;
  bool pending_space_ = false;
};

enum class Layout { kInline, kBlock, kParagraph, kLineBreak, kCell };

Layout LayoutOf(std::wstring_view name) {
  static constexpr std::wstring_view kBlocks[] = {
      L"address", L"article", L"aside",   L"blockquote", L"caption",
      L"center",  L"dd",      L"details", L"dialog",     L"dir",
      L"div",     L"dl",      L"dt",      L"fieldset",   L"figcaption",
      L"figure",  L"footer",  L"form",    L"h1",         L"h2",
      L"h3",      L"h4",      L"h5",      L"h6",         L"header",
      L"hgroup",  L"hr",      L"legend",  L"li",         L"listing",
      L"main",    L"menu",    L"nav",     L"ol",         L"plaintext",
      L"pre",     L"section", L"summary", L"table",      L"tr",
      L"ul",      L"xmp"};
  if (name == L"p")
    return Layout::kParagraph;
  if (name == L"br")
    return Layout::kLineBreak;
  if (name == L"td" || name == L"th")
    return Layout::kCell;
  if (std::find(std::begin(kBlocks), std::end(kBlocks), name) !=
      std::end(kBlocks)) {
    return Layout::kBlock;
  }
  return Layout::kInline;
}

// Reads title, text and iframes from the tokens of a document. <head> needs
// no state of its own: what may stand in it shows nothing (meta, link, ...)
// or hides its content (title, script, style, template, ...), and anything
// else ends it in a browser too.
class DocumentReader {
 public:
  explicit DocumentReader(Document* document) : document_(document) {}

  void Read(std::wstring_view html) {
    HtmlScanner scanner(html);
    HtmlToken token;
    while (scanner.Next(&token)) {
      switch (token.type) {
        case HtmlToken::Type::kText:
          OnText(token);
          break;
        case HtmlToken::Type::kStartTag:
          OnStartTag(token);
          break;
        case HtmlToken::Type::kEndTag:
          OnEndTag(token);
          break;
      }
    }
    document_->text = text_.Finish();
  }

 private:
  void OnText(const HtmlToken& token) {
    if (hidden_depth_ > 0)
      return;
    if (token.name == L"title") {
      if (!title_found_)
        document_->title = CollapseWhitespace(token.text);
      title_found_ = true;
      return;
    }
    std::wstring_view text = token.text;
    if (token.name == L"textarea" || token.name == L"xmp" ||
        token.name == L"plaintext") {
      if (token.name == L"textarea" && text.starts_with('\n'))
        text.remove_prefix(1);
      text_.AddPreformatted(text);
    } else if (token.name.empty()) {
      if (pre_depth_ > 0) {
        if (skip_newline_ && text.starts_with('\n'))
          text.remove_prefix(1);
        text_.AddPreformatted(text);
      } else {
        text_.AddText(text);
      }
    }
    // The content of script, style, iframe and the like never shows.
    skip_newline_ = false;
  }

  void OnStartTag(const HtmlToken& token) {
    const std::wstring& name = token.name;
    skip_newline_ = false;
    if (name == L"template")
      ++hidden_depth_;
    if (hidden_depth_ > 0)
      return;
    if (name == L"iframe") {
      const std::wstring* src = token.Attribute(L"src");
      if (src && !TrimAsciiSpace<wchar_t>(*src).empty())
        document_->iframe_srcs.push_back(CefString(*src).ToString());
    }
    ApplyLayout(name);
    if (name == L"pre" || name == L"listing") {
      ++pre_depth_;
      skip_newline_ = true;  // a line break right after the tag is dropped
    }
  }

  void OnEndTag(const HtmlToken& token) {
    const std::wstring& name = token.name;
    skip_newline_ = false;
    if (name == L"template") {
      hidden_depth_ = std::max(0, hidden_depth_ - 1);
      return;
    }
    if (hidden_depth_ > 0)
      return;
    if ((name == L"pre" || name == L"listing") && pre_depth_ > 0)
      --pre_depth_;
    ApplyLayout(name);
  }

  // A tag's share in the lines; "</br>" breaks a line as "<br>" does.
  void ApplyLayout(std::wstring_view name) {
    switch (LayoutOf(name)) {
      case Layout::kBlock:
        text_.EndBlock(1);
        break;
      case Layout::kParagraph:
        text_.EndBlock(2);
        break;
      case Layout::kLineBreak:
        text_.AddLineBreak();
        break;
      case Layout::kCell:
        text_.Separate();
        break;
      case Layout::kInline:
        break;
    }
  }

  Document* document_;
  TextBuilder text_;
  bool title_found_ = false;
  int hidden_depth_ = 0;  // open <template> elements, whose content is inert
  int pre_depth_ = 0;
  bool skip_newline_ = false;
};

bool IsHtmlType(const std::string& mime_type) {
  const std::string lower = LowerAscii<char>(TrimAsciiSpace<char>(mime_type));
  return lower == "text/html" || lower == "application/xhtml+xml";
}

// RFC 7230 token characters.
bool IsToken(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return c > ' ' && c < 0x7F &&
                  std::string_view("\"(),/:;<=>?@[\\]{}").find(c) ==
                      std::string_view::npos;
         });
}

bool IsMimeType(std::string_view text) {
  const size_t slash = text.find('/');
  return slash != std::string_view::npos && IsToken(text.substr(0, slash)) &&
         IsToken(text.substr(slash + 1));
}

// The bytes that the %XX escapes of the text stand for.
std::string UnescapeBytes(const std::string& text) {
  // Read as Latin-1, each unescaped byte comes back as one character.
  const std::u16string chars =
      CefURIDecode(text, false, kUnescapeAll).ToString16();
  std::string bytes;
  bytes.reserve(chars.size());
  for (char16_t c : chars)
    bytes += static_cast<char>(c);
  return bytes;
}

}  // namespace

bool ParseDataUrl(const std::string& url, DataUrl* out) {
  const std::string clean = CleanUrl(url);
  std::string_view content = clean;
  if (!EqualsIgnoreCase<char>(SchemeOf(content), "data"))
    return false;
  content.remove_prefix(5);
  content = content.substr(0, content.find('#'));
  const size_t comma = content.find(',');
  if (comma == std::string_view::npos)
    return false;

  DataUrl result;
  bool base64 = false;
  const std::string_view header = content.substr(0, comma);
  for (size_t begin = 0, index = 0; begin <= header.size(); ++index) {
    const size_t end = std::min(header.find(';', begin), header.size());
    const std::string_view part =
        TrimAsciiSpace(header.substr(begin, end - begin));
    begin = end + 1;
    if (index == 0) {
      result.mime_type = LowerAscii(part);
    } else if (!base64 && EqualsIgnoreCase<char>(part, "base64")) {
      base64 = true;
    } else if (result.charset.empty() && part.size() >= 8 &&
               EqualsIgnoreCase<char>(part.substr(0, 8), "charset=")) {
      result.charset = LowerAscii(part.substr(8));
      if (!IsToken(result.charset))
        return false;
    }
  }
  if (!IsMimeType(result.mime_type))
    result.mime_type = "text/plain";

  std::string body(content.substr(comma + 1));
  if (base64) {
    std::string text = UnescapeBytes(body);
    std::erase_if(text, IsAsciiSpace<char>);
    CefRefPtr<CefBinaryValue> decoded = CefBase64Decode(text);
    if (!decoded)
      return false;
    result.bytes.resize(decoded->GetSize());
    decoded->GetData(result.bytes.data(), result.bytes.size(), 0);
  } else {
    // Blanks may stand unescaped in text but carry no meaning elsewhere.
    if (!result.mime_type.starts_with("text/") &&
        result.mime_type.find("xml") == std::string::npos) {
      std::erase_if(body, IsAsciiSpace<char>);
    }
    result.bytes = UnescapeBytes(body);
  }
  *out = std::move(result);
  return true;
}

Document ReadDocument(const std::string& bytes,
                      const std::string& mime_type,
                      const std::string& charset) {
  const bool html = IsHtmlType(mime_type);
  std::wstring text = DecodeDocument(bytes, charset, html);
  Document document;
  if (!html) {
    document.text = std::move(text);
    return document;
  }
  // HTML reads every line break as "\n".
  std::wstring normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r')
      normalized += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n')
      normalized += '\n';
  }
  DocumentReader(&document).Read(normalized);
  return document;
}

std::string UrlScheme(const std::string& url) {
  return LowerAscii(SchemeOf(CleanUrl(url)));
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  const std::string base_url = CleanUrl(base);
  const UrlParts b = SplitUrl(base_url);
  std::string ref = CleanUrl(reference);
  if (!SchemeOf(ref).empty())
    return ref;
  if (b.scheme.empty())
    return {};
  const std::string_view without_fragment =
      std::string_view(base_url).substr(0, base_url.size() - b.fragment.size());
  if (ref.empty() || ref.front() == '#')
    return std::string(without_fragment) + ref;
  // Only a base with a path of segments takes relative references.
  if (!b.has_authority && !b.path.starts_with('/'))
    return {};
  if (IsSpecialScheme(b.scheme))
    std::replace(ref.begin(), ref.end(), '\\', '/');
  const UrlParts r = SplitUrl(ref);

  std::string out(b.scheme);
  out += ':';
  if (r.has_authority) {
    out += "//";
    out += r.authority;
    out += NormalizePath(r.path);
  } else {
    if (b.has_authority) {
      out += "//";
      out += b.authority;
    }
    if (r.path.empty()) {
      out += b.has_authority ? NormalizePath(b.path) : std::string(b.path);
    } else if (r.path.front() == '/') {
      out += NormalizePath(r.path);
    } else {
      const size_t slash = b.path.rfind('/');
      const std::string_view directory =
          slash == std::string_view::npos ? std::string_view()
                                          : b.path.substr(0, slash);
      out += NormalizePath(std::string(directory) + "/" + std::string(r.path));
    }
  }
  out += r.query;
  out += r.fragment;
  return out;
}

std::string UrlOrigin(const std::string& url) {
  const std::string cleaned = CleanUrl(url);
  const UrlParts parts = SplitUrl(cleaned);
  const std::string scheme = LowerAscii(parts.scheme);
  const char* default_port = scheme == "http" || scheme == "ws"    ? "80"
                             : scheme == "https" || scheme == "wss" ? "443"
                             : scheme == "ftp"                      ? "21"
                                                                    : nullptr;
  if (!default_port || !parts.has_authority)
    return "null";
  std::string_view host_port = parts.authority;
  const size_t at = host_port.rfind('@');
  if (at != std::string_view::npos)
    host_port.remove_prefix(at + 1);
  // A colon after the last "]" separates the port; inside brackets it
  // belongs to an IPv6 address.
  const size_t bracket = host_port.rfind(']');
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && bracket != std::string_view::npos &&
      colon < bracket) {
    colon = std::string_view::npos;
  }
  std::string_view host = host_port.substr(0, colon);
  std::string_view port = colon == std::string_view::npos
                              ? std::string_view()
                              : host_port.substr(colon + 1);
  if (host.empty())
    return "null";
  for (char c : port) {
    if (!IsAsciiDigit(c))
      return "null";
  }
  while (port.size() > 1 && port.front() == '0')
    port.remove_prefix(1);
  std::string origin = scheme + "://" + LowerAscii(host);
  if (!port.empty() && port != default_port)
    origin += ":" + std::string(port);
  return origin + "/";
}

}  // namespace cef_stand_in
