// Reading of the documents that the stand-in browser shows: data URLs, the
// text encoding of a document, the text a person reads in it, its title and
// its sub-frames.
#ifndef LIBCEF_STAND_IN_DOCUMENT_H_
#define LIBCEF_STAND_IN_DOCUMENT_H_

#include <string>
#include <vector>

namespace cef_stand_in {

struct DataUrl {
  std::string mime_type;  // lower-case, e.g. "text/html"; "text/plain" when
                          // empty or not of the form type/subtype
  std::string charset;    // lower-case charset parameter, or ""
  std::string bytes;      // decoded body
};

// Parses "data:[<mediatype>][;base64],<data>" as Chromium does: tabs and
// line breaks in the URL and a "#fragment" are dropped, the data part is
// URI-unescaped (%XX), then Base64-decoded when ";base64" is given
// (whitespace ignored, padding optional). False for a malformed URL (not a
// data URL, no comma, a charset that is not a token, bad Base64).
bool ParseDataUrl(const std::string& url, DataUrl* out);

struct Document {
  // Text of the first <title>, entities decoded, whitespace collapsed and
  // trimmed; "" when there is none.
  std::wstring title;
  // What a person reads, lines separated by "\n": the text outside <head>,
  // <script>, <style>, <title> and similar hidden elements, with tags
  // removed, entities decoded and runs of blanks collapsed; block elements
  // (<p>, <h1>-<h6>, <div>, <li>, <tr>, ...) and <br> end lines, <p> leaves
  // an empty line, <pre> and <textarea> keep their blanks.
  std::wstring text;
  // src attributes of the document's own <iframe> elements in order,
  // entities decoded; an iframe without a src, or with an empty one, shows
  // about:blank and is left out.
  std::vector<std::string> iframe_srcs;
};

// Decodes the bytes to text and reads title, text and iframes. The encoding
// is, in this order: UTF-8 after a UTF-8 byte order mark; the charset when
// given and known (utf-8; gbk and gb2312 as code page 936; gb18030 as
// 54936; iso-8859-1, us-ascii and windows-1252 as 1252); for HTML a
// <meta charset> or http-equiv content charset in the first 1024 bytes;
// UTF-8 when the bytes are valid UTF-8; else code page 936, as a
// Chinese-locale browser would. text/html and application/xhtml+xml are
// read as HTML; any other type is shown as is.
Document ReadDocument(const std::string& bytes,
                      const std::string& mime_type,
                      const std::string& charset);

// The scheme of `url` in lower case ("data", "https", ...), read as a URL
// parser does; "" when it has none.
std::string UrlScheme(const std::string& url);

// Resolves a possibly relative reference ("//host/x", "/x", "x", "../x",
// "?q", "#f", "") against a base URL, as a browser does for an iframe src;
// a reference with a scheme (http:, https:, data:, about:, ...) comes back
// unchanged but for surrounding blanks. "" when the base cannot take a
// relative reference (a data: or about: base takes only "#f"), in which case
// a browser loads nothing into the frame.
std::string ResolveUrl(const std::string& base, const std::string& reference);

// The origin of a document at `url` as CEF hands it to a client:
// "scheme://host/" or "scheme://host:port/" with scheme and host in lower
// case and the scheme's default port left out, for http, https, ws, wss and
// ftp; "null" (an opaque origin) for every other URL and for one without a
// host.
std::string UrlOrigin(const std::string& url);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_DOCUMENT_H_
