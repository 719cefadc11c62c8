/*
 * Converts between bytes and Base64 text and between text and its percent-escaped form. The two
 * encoders accept any input, while the Base64 decoder returns null for malformed text and the URI
 * decoder copies a malformed escape through unchanged. The URI functions work on UTF-8 bytes, so a
 * character outside ASCII becomes several escapes. The functions keep no state between calls.
 */
#include "include/cef_parser.h"

#include <string>

namespace {

// A symbol's index is its value; Base64Value is the inverse and has to change with it.
const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char16_t c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool IsUnreservedQueryChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
         c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

}  // namespace

CefString CefBase64Encode(const void* data, size_t data_size) {
  const auto* in = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((data_size + 2) / 3 * 4);
  for (size_t i = 0; i < data_size; i += 3) {
    // Three bytes fill 24 bits, read out as four groups of six. The single byte 0x4D gives
    // 0x4D0000, whose first groups are 19 and 16, so the result is "TQ==".
    unsigned v = in[i] << 16;
    if (i + 1 < data_size)
      v |= in[i + 1] << 8;
    if (i + 2 < data_size)
      v |= in[i + 2];
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += i + 1 < data_size ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
    out += i + 2 < data_size ? kBase64Alphabet[v & 0x3F] : '=';
  }
  return out;
}

CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data) {
  const std::u16string text = data.ToString16();
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  size_t padding = 0;
  size_t symbols = 0;
  for (char16_t c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = Base64Value(c);
    // Once a '=' has been seen, only more padding or white space may follow.
    if (v < 0 || padding)
      return nullptr;
    ++symbols;
    // Old bits run off the top of `acc` unread, since at most its lowest 12 are still needed.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A lone last symbol holds six bits, too few for a byte. Padding may be left out but must be
  // complete if present: "TQ" and "TQ==" pass, "TQ=" does not.
  if (symbols % 4 == 1 || padding > 2 ||
      (padding && (symbols + padding) % 4 != 0)) {
    return nullptr;
  }
  return CefBinaryValue::Create(out.data(), out.size());
}

CefString CefURIEncode(const CefString& text, bool use_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = text.ToString();
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    if (IsUnreservedQueryChar(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && use_plus) {
      // Unambiguous, because a real '+' is not in the unreserved set and becomes "%2B".
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

CefString CefURIDecode(const CefString& text,
                       bool convert_to_utf8,
                       cef_uri_unescape_rule_t unescape_rule) {
  if (unescape_rule == UU_NONE)
    return text;
  // Escapes are ASCII, so they can be undone on the UTF-8 bytes.
  const std::string in = text.ToString();
  std::string bytes;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A '%' without two hex digits after it stays as it is: "%41%4" gives "A%4". Decoded bytes are
    // not looked at again, so "%2B" remains a plus.
    if (c == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 &&
        HexValue(in[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      i += 2;
    } else if (c == '+' && (unescape_rule & UU_REPLACE_PLUS_WITH_SPACE)) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  if (convert_to_utf8)
    return CefString(bytes);
  // Each byte becomes the code unit of the same value, so "%E9" gives U+00E9.
  std::u16string latin1;
  for (unsigned char b : bytes)
    latin1 += static_cast<char16_t>(b);
  return CefString(latin1);
}
