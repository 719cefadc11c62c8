// Stand-in for CEF 109: Base64 and URI escaping.
#ifndef CEF_INCLUDE_CEF_PARSER_H_
#define CEF_INCLUDE_CEF_PARSER_H_

#include <cstddef>

#include "include/cef_base.h"
#include "include/cef_values.h"

// Base64 text (standard alphabet, "=" padding) of the bytes.
CefString CefBase64Encode(const void* data, size_t data_size);

// The bytes of Base64 text; null when the text is not valid Base64.
CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data);

// Escapes the text as a URL query value: every character but ASCII letters,
// digits and "-_.!~*'()" becomes %XX of its UTF-8 bytes; with use_plus a
// space becomes "+".
CefString CefURIEncode(const CefString& text, bool use_plus);

// Undoes %XX escapes as the rule allows (UU_NONE leaves the text as it is;
// UU_REPLACE_PLUS_WITH_SPACE also turns "+" into a space). The unescaped
// bytes are read as UTF-8 when convert_to_utf8 is true, else as Latin-1.
CefString CefURIDecode(const CefString& text,
                       bool convert_to_utf8,
                       cef_uri_unescape_rule_t unescape_rule);

#endif  // CEF_INCLUDE_CEF_PARSER_H_
