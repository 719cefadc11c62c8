// Reading documents: data URLs, encodings, title, text, iframes and URL
// resolution.
#include "libcef_stand_in/document.h"

#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_parser.h"

namespace cef_stand_in {
namespace {

// "Automatic correction failed", the heading of a status page, in code page
// 936 and in UTF-16.
constexpr char kFailedGbk[] =
    "\xd7\xd4\xb6\xaf\xd0\xa3\xd7\xbc\xca\xa7\xb0\xdc";
// Each pair of bytes in kFailedGbk makes one UTF-16 unit here, so 12 bytes become 6 characters.
// The very first pair is not UTF-8: 0xD7 opens a two-byte sequence and 0xD4 cannot continue it.
// Without a charset, the bytes therefore fall through to code page 936.
constexpr wchar_t kFailedText[] =
    L"\u81ea\u52a8\u6821\u51c6\u5931\u8d25";

// Builds a page around a heading whose bytes may be in any ASCII-compatible encoding. The second
// tag has no blank after "body", so it reads as an unknown element, and the heading must show
// without a recognised body tag.
std::string StatusPage(const std::string& heading) {
  return "<html><bodybgcolor=\"white\"><h2>" + heading +
         "</h2></body></html>";
}

// Passes no charset, so the encoding comes from a meta tag or from the UTF-8 check. The title,
// text and iframe tests read their markup through this.
Document ReadHtml(const std::string& html) {
  return ReadDocument(html, "text/html", "");
}

// Unescaping comes before Base64: "%2F%2F4%3D" turns into "//4=", whose sextets 63, 63 and 56 give
// the bytes FF FE. In a body that is not Base64, "+" stays a plus. A raw blank disappears from the
// octet-stream body while "%20" survives, so "a b%20c" gives "ab c".
TEST(DataUrlTest, ParsesMediaTypeAndBody) {
  struct Case {
    const char* url;
    const char* mime_type;
    const char* charset;
    // The expected body is raw bytes, not text: the GBK case expects D6 D0 CE C4, because decoding
    // to characters is left to ReadDocument.
    std::string bytes;
  } cases[] = {
      {"data:text/html;base64,PGI+aGk8L2I+", "text/html", "", "<b>hi</b>"},
      // Base64 text after the escaping of "+", "/" and "=".
      {"data:text/html;base64,PGI%2BaGk8L2I%2B", "text/html", "", "<b>hi</b>"},
      {"data:text/html;base64,%2F%2F4%3D", "text/html", "", "\xff\xfe"},
      {"data:text/html;base64,PGI+\n aGk8\t%0C%20L2I+", "text/html", "",
       "<b>hi</b>"},
      {"data:;base64,YQ", "text/plain", "", "a"},  // padding left out
      {"data:text/html;base64,", "text/html", "", ""},
      {"data:Text/HTML;Charset=GBK;base64,1tDOxA==", "text/html", "gbk",
       "\xd6\xd0\xce\xc4"},
      {"data:text/plain;base64;charset=utf-8,YQ==", "text/plain", "utf-8",
       "a"},
      {"data:text/plain,a%20b%2Cc+d", "text/plain", "", "a b,c+d"},
      {"data:text/html,<p>%E4%B8%AD</p>", "text/html", "",
       "<p>\xe4\xb8\xad</p>"},
      {"data:,hello", "text/plain", "", "hello"},
      {"  DATA:text/plain,a#fragment", "text/plain", "", "a"},
      {"data:nonsense,x", "text/plain", "", "x"},
      {"data:application/octet-stream,a b%20c", "application/octet-stream",
       "", "ab c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh result for each case keeps a field left over from the previous URL from satisfying a
    // check.
    DataUrl data;
    // ASSERT ends the whole test at the first URL that fails to parse, since the fields below
    // would mean nothing then. The EXPECT lines let the remaining cases run.
    ASSERT_TRUE(ParseDataUrl(c.url, &data));
    EXPECT_EQ(data.mime_type, c.mime_type);
    EXPECT_EQ(data.charset, c.charset);
    EXPECT_EQ(data.bytes, c.bytes);
  }
}

// Each URL breaks one rule. A lone "Y" carries six bits, too few for a byte, while "YQ" without
// padding carries twelve and is accepted in the test above.
TEST(DataUrlTest, RejectsMalformedUrlsAndLeavesTheResult) {
  for (const char* url : {
           "data:text/html;base64",             // no comma
           "http://host/a,b",                   // not a data URL
           "data:text/html;base64,%%%",         // not Base64
           "data:text/html;base64,YQ=a",        // data after the padding
           "data:text/html;base64,Y",           // a lone symbol
           "data:text/html;base64,%FF",         // a byte outside Base64
           "data:text/plain;charset=\"utf-8\",x",  // charset not a token
           "data:text/plain;charset=,x",
       }) {
    SCOPED_TRACE(url);
    // The fields start with a marker, so a parser that stores the media type before it finds a bad
    // body or charset is caught by the comparisons below.
    DataUrl data{"kept", "kept", "kept"};
    EXPECT_FALSE(ParseDataUrl(url, &data));
    EXPECT_EQ(data.mime_type, "kept");
    EXPECT_EQ(data.bytes, "kept");
  }
}

TEST(DocumentTest, StatusPageSurvivesTheSystemsDataUrlForm) {
  // The system's pages: code page 936 bytes, Base64, URI-escaped, type
  // text/html without a charset.
  const std::string page = StatusPage(
      "\xd7\xd4\xb6\xaf\xd0\xa3\xd7\xbc\xca\xa7\xb0\xdc\xa3\xac\xc7\xeb\xca"
      "\xd6\xb6\xaf\xd0\xa3\xd7\xbc\xcf\xb5\xcd\xb3\xca\xb1\xbc\xe4\xa3\xac"
      "\xc8\xbb\xba\xf3\xd6\xd8\xd0\xc2\xc6\xf4\xb6\xafKesto\xa1\xa3");
  // The false argument makes blanks "%20" rather than "+". The "+", "/" and "=" of Base64 come out
  // as %2B, %2F and %3D, which the parser has to undo before it decodes.
  const std::string url =
      "data:text/html;base64," +
      CefURIEncode(CefBase64Encode(page.data(), page.size()), false)
          .ToString();
  DataUrl data;
  ASSERT_TRUE(ParseDataUrl(url, &data));
  // Comparing the bytes first separates a parsing error from a decoding error in the text check
  // further down.
  EXPECT_EQ(data.bytes, page);
  // The parser's own fields go straight in. The charset is empty here, so the encoding has to be
  // found from the bytes.
  const Document document =
      ReadDocument(data.bytes, data.mime_type, data.charset);
  // The expected text mixes two-byte characters with the one-byte letters of Kesto, so a decoder
  // that loses step at the ASCII run fails here. The full-width comma U+FF0C comes from the pair
  // A3 AC.
  EXPECT_EQ(document.text,
            L"\u81ea\u52a8\u6821\u51c6\u5931\u8d25\uff0c\u8bf7\u624b\u52a8"
            L"\u6821\u51c6\u7cfb\u7edf\u65f6\u95f4\uff0c\u7136\u540e\u91cd"
            L"\u65b0\u542f\u52a8Kesto\u3002");
  EXPECT_EQ(document.title, L"");
  EXPECT_TRUE(document.iframe_srcs.empty());
}

// Each case sets two sources of the encoding against each other, or removes one, so together they
// pin the order of precedence: byte order mark, given charset, meta tag, valid UTF-8, code page
// 936.
TEST(DocumentTest, ChoosesTheEncoding) {
  // The probe for most cases, because its two bytes are legal in every encoding tried: C3 A9 is
  // U+00E9 in UTF-8, the two characters U+00C3 U+00A9 in windows-1252, and U+8305 in code page 936
  // and GB18030.
  const std::string utf8_e = "\xc3\xa9";  // e with acute accent in UTF-8
  // 1100 blanks push the meta tag beyond the 1024 bytes that are searched. They collapse and are
  // trimmed, so the expected text is still the single character.
  const std::string padding(1100, ' ');
  struct Case {
    // Labels the case in failure output, where the bytes themselves may be unprintable.
    const char* name;
    std::string bytes;
    const char* mime_type;
    const char* charset;
    std::wstring text;
  } cases[] = {
      {"invalid UTF-8 reads as 936", StatusPage(kFailedGbk), "text/html", "",
       kFailedText},
      {"explicit gbk", StatusPage(kFailedGbk), "text/html", "gbk",
       kFailedText},
      {"explicit GB2312, any case", StatusPage(kFailedGbk), "text/html",
       "GB2312", kFailedText},
      {"valid UTF-8", StatusPage("\xe8\x87\xaa\xe5\x8a\xa8"), "text/html", "",
       L"\u81ea\u52a8"},
      {"gb18030 over valid UTF-8", utf8_e, "text/html", "gb18030",
       L"\u8305"},
      {"explicit latin-1 over valid UTF-8", utf8_e, "text/html", "iso-8859-1",
       L"\u00c3\u00a9"},
      {"explicit windows-1252", "\x80", "text/plain", "windows-1252",
       L"\u20ac"},
      {"meta charset over valid UTF-8", "<meta charset=windows-1252>" + utf8_e,
       "text/html", "", L"\u00c3\u00a9"},
      {"http-equiv content charset",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
       "charset='iso-8859-1'\">" + utf8_e,
       "text/html", "", L"\u00c3\u00a9"},
      {"meta gbk over valid UTF-8", "<meta charset=\"gbk\">" + utf8_e,
       "text/html", "", L"\u8305"},
      {"explicit charset over meta", "<meta charset=windows-1252>" + utf8_e,
       "text/html", "utf-8", L"\u00e9"},
      {"meta after the first 1024 bytes",
       padding + "<meta charset=windows-1252>" + utf8_e, "text/html", "",
       L"\u00e9"},
      {"meta in a comment", "<!-- <meta charset=windows-1252> -->" + utf8_e,
       "text/html", "", L"\u00e9"},
      {"unknown charset is guessed", StatusPage(kFailedGbk), "text/html",
       "x-unknown", kFailedText},
      {"byte order mark over charset", "\xef\xbb\xbf" + utf8_e, "text/html",
       "gbk", L"\u00e9"},
      {"text/plain as is", "<b>a &amp;\r\n b</b>", "text/plain", "",
       L"<b>a &amp;\r\n b</b>"},
      {"text/plain in 936", kFailedGbk, "text/plain", "", kFailedText},
      {"empty", "", "text/html", "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadDocument(c.bytes, c.mime_type, c.charset).text, c.text);
  }
}

TEST(DocumentTest, ReadsGb18030FourByteSequences) {
  // Code page 54936 depends on the system's installed language support, so its absence skips the
  // test rather than failing it.
  if (!IsValidCodePage(54936))
    GTEST_SKIP() << "this system lacks code page 54936";
  // The four bytes count as 4*12600 + 9*1260 + 123*10 + 6 = 62976, or 0xF600, above U+10000. That
  // is U+1F600, which UTF-16 writes as the pair D83D DE00.
  EXPECT_EQ(ReadDocument("\x94\x39\xfc\x36", "text/plain", "gb18030").text,
            L"\xd83d\xde00");
}

// The first title decides even when it is empty, and one placed late in the body still counts.
// Titles inside a comment or a template do not. Tags within a title are plain text, and a no-break
// space is kept while ordinary blanks collapse.
TEST(DocumentTest, ReadsTheTitle) {
  struct Case {
    const char* html;
    const wchar_t* title;
  } cases[] = {
      {"<html><body>no title</body></html>", L""},
      {"<head><title>\n  Kesto \t status\n</title></head>", L"Kesto status"},
      {"<title>a &amp; b &lt;c&gt; &#x41;&#66;&nbsp;!</title>",
       L"a & b <c> AB\u00a0!"},
      {"<TITLE>one</TITLE><title>two</title>", L"one"},
      {"<title></title><title>two</title>", L""},
      {"<title><b>x</b></title>", L"<b>x</b>"},
      {"<!-- <title>no</title> --><title>yes</title>", L"yes"},
      {"<body><p>text<title>late</title></p></body>", L"late"},
      {"<template><title>inert</title></template><title>real</title>",
       L"real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(ReadHtml(c.html).title, c.title);
  }
}

// Line breaks from blocks merge rather than add up: two paragraphs followed by "c" give "a", an
// empty line, "b", an empty line, "c", with nothing at either end. Numeric references follow
// HTML's repairs: 150 is read as windows-1252 and gives U+2013, while 0, a surrogate and 1114112,
// one past the last code point, give U+FFFD.
TEST(DocumentTest, ReadsTheTextAPersonSees) {
  struct Case {
    const char* html;
    const wchar_t* text;
  } cases[] = {
      {"<html><body bgcolor=\"white\"><h2>Failed to load URL http://h/ with "
       "error ERR_FAILED (-2).</h2></body></html>",
       L"Failed to load URL http://h/ with error ERR_FAILED (-2)."},
      {"<bodybgcolor=\"white\">unknown <x-y a='>'>elements</x-y> show",
       L"unknown elements show"},
      {"a<b>b</b><i>c</i> <span> d </span>", L"abc d"},
      {"  a \r\n\t b  ", L"a b"},
      {"a<br>b<br/><br>c</br>d", L"a\nb\n\nc\nd"},
      {"<div>a</div><div>b</div>", L"a\nb"},
      {"<p>a</p><p>b</p>c", L"a\n\nb\n\nc"},
      {"<h1>T</h1>x<h6>U</h6>", L"T\nx\nU"},
      {"<ul><li>1 <li>2</ul>after", L"1\n2\nafter"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       L"a b\nc"},
      {"<div>a<br></div><div>b</div>", L"a\nb"},
      {"<head><title>t</title><style>p{}</style>"
       "<script>if (a<b) x='</p>';</script></head>"
       "<body>x<script>y</script>z<style>q</style></body>",
       L"xz"},
      {"<head><meta charset=utf-8><link rel=x>Shown", L"Shown"},
      {"<head><noscript>hidden</noscript></head>shown", L"shown"},
      {"<template>inert</template>shown", L"shown"},
      {"&lt;h2&gt; &amp;amp; &quot;q&quot; &apos;a&apos; x&nbsp;y",
       L"<h2> &amp; \"q\" 'a' x\u00a0y"},
      {"&#20013;&#x6587; &#X1F600; &#0; &#150; &#xD800; &#1114112;",
       L"\u4e2d\u6587 \xd83d\xde00 \xfffd \u2013 \xfffd \xfffd"},
      {"&copy &ampx &unknown; & a &# b", L"\u00a9 &x &unknown; & a &# b"},
      {"a < b, 1<2, </> c", L"a < b, 1<2, c"},
      {"a<!-- b -->c<!---->d<!-->e<!DOCTYPE html>f<?xml x?>g", L"acdefg"},
      {"<pre>\n a  b\r\n c</pre>d", L" a  b\n c\nd"},
      {"<textarea>\na &amp;  <b></textarea>", L"a &  <b>"},
      {"<xmp>&amp; <b></xmp>", L"&amp; <b>"},
      {"shown<b class='unterminated", L"shown"},
      {"<script>never ends", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(ReadHtml(c.html).text, c.text);
  }
}

// Attribute values decode entities differently from text: "&copy=2" stays as written because no
// semicolon follows and "=" does, yet "&lt;" is decoded. A src of blanks counts as empty, and when
// the attribute is repeated the first one wins.
TEST(DocumentTest, ListsIframeSources) {
  struct Case {
    const char* html;
    // Sources are compared as bytes, so the non-ASCII name must come back as the UTF-8 it was
    // written in, neither percent-escaped nor converted.
    std::vector<std::string> srcs;
  } cases[] = {
      {"<iframe src=\"a.html\"></iframe><IFRAME SRC='b?x=1&amp;y=2'></IFRAME>"
       "<iframe width=1 src=c/d.html>",
       {"a.html", "b?x=1&y=2", "c/d.html"}},
      {"<iframe></iframe><iframe src=''></iframe><iframe src=\" \">", {}},
      {"<!-- <iframe src=a> --><script>'<iframe src=b>'</script>"
       "<noscript><iframe src=c></noscript>"
       "<template><iframe src=d></iframe></template><iframe src=e>",
       {"e"}},
      // An iframe's content is not markup, so nested ones are not loaded.
      {"<iframe src=a><iframe src=b></iframe></iframe>", {"a"}},
      {"<iframe src='x?a=1&copy=2&lt;'>", {"x?a=1&copy=2<"}},
      {"<iframe src=a src=b>", {"a"}},
      {"<iframe src=\"\xe4\xb8\xad.html\">", {"\xe4\xb8\xad.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const Document document = ReadHtml(c.html);
    EXPECT_EQ(document.iframe_srcs, c.srcs);
    // None of these pages has visible text. This also shows that an iframe's content does not leak
    // into the parent's text.
    EXPECT_EQ(document.text, L"");
  }

  // Runs reading and resolving together, as a page with sub-frames needs: the list keeps document
  // order, and each entry resolves against the page's own URL.
  const Document page =
      ReadHtml("<iframe src=\"frame.html\"></iframe>"
               "<iframe src=\"../up?q=1\"></iframe>"
               "<iframe src=\"//other/x\"></iframe>");
  std::vector<std::string> resolved;
  // The base's last segment, page.html, is replaced, not extended. "../up?q=1" also drops "dir",
  // and "//other/x" keeps nothing of the base but its scheme.
  for (const std::string& src : page.iframe_srcs)
    resolved.push_back(ResolveUrl("https://host/dir/page.html", src));
  EXPECT_EQ(resolved,
            (std::vector<std::string>{"https://host/dir/frame.html",
                                      "https://host/up?q=1",
                                      "https://other/x"}));
}

TEST(ResolveUrlTest, ResolvesAsABrowserDoes) {
  // The base has three path segments, a query and a fragment, so each result shows which parts
  // survive. "?q" keeps "c" but replaces "x", "#f" keeps both, and an empty reference drops only
  // the fragment. Surplus ".." steps stop at the root.
  const std::string base = "http://h/a/b/c?x#y";
  struct Case {
    std::string base;
    const char* reference;
    const char* resolved;
  } cases[] = {
      {base, "https://o/p", "https://o/p"},
      {base, "data:text/html;base64,PGI+", "data:text/html;base64,PGI+"},
      {base, "about:blank", "about:blank"},
      {base, "//g/x", "http://g/x"},
      {base, "//g", "http://g/"},
      {base, "/x", "http://h/x"},
      {base, "/x/./y/../z", "http://h/x/z"},
      {base, "x", "http://h/a/b/x"},
      {base, "x?q#f", "http://h/a/b/x?q#f"},
      {base, "../x", "http://h/a/x"},
      {base, "../../../x", "http://h/x"},
      {base, ".", "http://h/a/b/"},
      {base, "..", "http://h/a/"},
      {base, "?q", "http://h/a/b/c?q"},
      {base, "#f", "http://h/a/b/c?x#f"},
      {base, "", "http://h/a/b/c?x"},
      {base, " \tx\n ", "http://h/a/b/x"},
      {base, "x\\y", "http://h/a/b/x/y"},
      {base, "a:b/c", "a:b/c"},
      {"http://h", "x", "http://h/x"},
      {"http://h", "?q", "http://h/?q"},
      {"https://h/dir/", "x.html", "https://h/dir/x.html"},
      {"file:///C:/app/page.html", "frame.html", "file:///C:/app/frame.html"},
      {"data:text/html;base64,PGI+", "#f", "data:text/html;base64,PGI+#f"},
      {"data:text/html;base64,PGI+", "x.html", ""},
      {"about:blank", "/x", ""},
      {"not a url", "x", ""},
  };
  for (const Case& c : cases) {
    // The base is a std::string, which lets "+" join it with the literal and the reference. Both
    // appear in the trace because many cases share one base.
    SCOPED_TRACE(c.base + " + " + c.reference);
    // An empty result is a real expectation, not a missing one: it marks a reference that the base
    // cannot take.
    EXPECT_EQ(ResolveUrl(c.base, c.reference), c.resolved);
  }
}

// Ports compare as numbers, so "0443" is the https default and is dropped, while 443 under http is
// kept. Whatever precedes "@" is user info and never the host. A port that is not a number makes
// the whole origin "null".
TEST(UrlOriginTest, IsSchemeHostAndPortAsCefReportsThem) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://app.example/#/login?x=1", "https://app.example/"},
      {"HTTPS://App.Example:443/a", "https://app.example/"},
      {"https://app.example:444/", "https://app.example:444/"},
      {"https://app.example:0443/", "https://app.example/"},
      {"http://app.example:80", "http://app.example/"},
      {"http://app.example:443/", "http://app.example:443/"},
      {"https://user:pw@app.example:8443/p", "https://app.example:8443/"},
      {"https://app.example@evil.test/", "https://evil.test/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/"},
      {"http://[::1]/x", "http://[::1]/"},
      {"wss://h:443/", "wss://h/"},
      {" https://h/ \n", "https://h/"},
      {"https://h:x/", "null"},
      {"https:///p", "null"},
      {"https:h/p", "null"},
      {"data:text/html,x", "null"},
      {"about:blank", "null"},
      {"file:///C:/app/page.html", "null"},
      {"", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlOrigin(c.url), c.origin);
  }
}

}  // namespace
}  // namespace cef_stand_in
