// The system's own pages for failed loads, and where they show.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "include/cef_parser.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/std_format.h"
#include "tests/cefsimple/testing/recovery_test_util.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;
using testing_util::WaitOnUi;

// Undoes MakeDataUrl: the URI escaping, then the Base64.
std::string DecodeDataUrl(const std::string& url, std::string* mime_type) {
  // For "data:text/html;base64,QUJD" the marker is found at 14, so the type is the 14 - 5 = 9
  // characters after "data:", and the payload starts at 14 + 8 = 22. On a malformed URL the result
  // is a readable text that fails the caller's comparison, and the type is not set.
  const std::string marker = ";base64,";
  size_t at = url.find(marker);
  if (url.compare(0, 5, "data:") != 0 || at == std::string::npos)
    return "<not a base64 data URL>";
  *mime_type = url.substr(5, at - 5);
  CefString base64 = CefURIDecode(url.substr(at + marker.size()), false, UU_NORMAL);
  CefRefPtr<CefBinaryValue> bytes = CefBase64Decode(base64);
  if (!bytes)
    return "<bad base64>";
  // Sized from the byte count, not from a terminator, so pages with null bytes inside come back
  // whole.
  std::string out(bytes->GetSize(), '\0');
  bytes->GetData(out.data(), out.size(), 0);
  return out;
}

TEST(SystemPagesTest, StatusPagesAreTheirCodePage936TextsAndFormatUnchanged) {
  // 31 bytes of opening markup, 24 Chinese characters of two bytes each, the digit 3 and 19 bytes
  // of closing markup: 31 + 48 + 1 + 19 = 99.
  EXPECT_EQ(strlen(kClockErrorPage), 99u);
  const char* const pages[] = {kClockErrorPage, kClockCorrectingPage,
                               kClockPermissionPage, kClockCorrectedPage,
                               kClockFailedPage};
  // Paired with `pages` by index, so both lists must keep the same order and length, and the
  // loop's bound of 5 has to follow them.
  const wchar_t* const headings[] = {
      L"\u56e0\u4e3a\u7cfb\u7edf\u65f6\u95f4\u9519\u8bef\u7f51\u9875\u52a0\u8f7d"
      L"\u5931\u8d25\uff0c3\u79d2\u540e\u81ea\u52a8\u6821\u51c6\u65f6\u95f4\u3002",
      L"\u6b63\u5728\u81ea\u52a8\u6821\u51c6\u7cfb\u7edf\u65f6\u95f4......",
      L"\u81ea\u52a8\u6821\u51c6\u56e0\u4e3a\u7f3a\u5c11\u8bbe\u7f6e\u6743\u9650"
      L"\u672a\u80fd\u5b8c\u6210\uff0c2\u79d2\u540e\u5c06\u5411\u60a8\u7533\u8bf7"
      L"\u6743\u9650\uff0c\u5e76\u4e14\u81ea\u52a8\u91cd\u65b0\u542f\u52a8Kesto"
      L"\u3002",
      L"\u7cfb\u7edf\u65f6\u95f4\u5df2\u7ecf\u6210\u529f\u81ea\u52a8\u6821\u51c6"
      L"\uff0c2\u79d2\u540e\u4e3a\u60a8\u81ea\u52a8\u91cd\u65b0\u542f\u52a8Kesto"
      L"\u3002",
      L"\u81ea\u52a8\u6821\u51c6\u5931\u8d25\uff0c\u8bf7\u624b\u52a8\u6821\u51c6"
      L"\u7cfb\u7edf\u65f6\u95f4\uff0c\u7136\u540e\u91cd\u65b0\u542f\u52a8Kesto"
      L"\u3002",
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string page = pages[i];
    const std::wstring expected = std::wstring(L"<html><bodybgcolor=\"white\"><h2>") +
                                  headings[i] + L"</h2></body></html>";
    // The first call only measures, the second converts. With MB_ERR_INVALID_CHARS a byte sequence
    // that code page 936 does not know gives length 0, hence an empty text and a failed comparison
    // instead of silently replaced characters.
    int len = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, page.data(),
                                  static_cast<int>(page.size()), nullptr, 0);
    std::wstring decoded(len, L'\0');
    MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, page.data(),
                        static_cast<int>(page.size()), decoded.data(), len);
    EXPECT_EQ(decoded, expected);
  }
  // The status pages hold no placeholders, so formatting them with an address and an error name,
  // or with nothing, must return them byte for byte.
  EXPECT_EQ(stdfmt::format(kClockErrorPage, "https://x/<b>", "ERR_CERT_DATE_INVALID"),
            kClockErrorPage);
  EXPECT_EQ(stdfmt::format(kClockFailedPage), kClockFailedPage);
}

TEST(SystemPagesTest, GenericErrorPageNamesAddressErrorAndCode) {
  struct Case {
    std::string url;
    std::string text;
    int code;
    std::string page;
  };
  // The expected page is this opening, the address, " with error ", the error text, " (" and the
  // code; `close` supplies the bracket that ends the code.
  const std::string open = "<html><body bgcolor=\"white\"><h2>Failed to load URL ";
  const std::string close = ").</h2></body></html>";
  // In address and error text "&", "<" and ">" are escaped while quotes and UTF-8 bytes pass
  // unchanged. The ampersand of an existing entity is escaped as well: "&#60;" becomes
  // "&amp;#60;". Empty texts leave their surrounding spaces in place.
  const Case cases[] = {
      {"https://kesto.test/#/login", "ERR_NAME_NOT_RESOLVED", -105,
       open + "https://kesto.test/#/login with error ERR_NAME_NOT_RESOLVED (-105" + close},
      {"", "", -2, open + " with error  (-2" + close},
      {"https://\xE4\xBE\x8B.test/?q=\xE5\xAF\xBC", "\xE9\x94\x99", -102,
       open + "https://\xE4\xBE\x8B.test/?q=\xE5\xAF\xBC with error \xE9\x94\x99 (-102" + close},
      {"https://x/\"><script>alert(1)</script>", "<b>&</b>", -300,
       open + "https://x/\"&gt;&lt;script&gt;alert(1)&lt;/script&gt; with error "
              "&lt;b&gt;&amp;&lt;/b&gt; (-300" + close},
      // An entity in the address shows as written, not as what it encodes.
      {"https://x/?q=&lt;&amp;", "&#60;", -105,
       open + "https://x/?q=&amp;lt;&amp;amp; with error &amp;#60; (-105" + close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MakeLoadErrorPage(c.url, c.text, c.code), c.page);
  }
  EXPECT_EQ(open.size(), 51u);
}

TEST(SystemPagesTest, DataUrlsAreAsciiAndGiveTheBytesBack) {
  // The last entry is given its length of 3 explicitly; without it the string would end at the
  // leading null byte and test nothing.
  const std::string pages[] = {
      kClockErrorPage, kClockCorrectingPage, kClockPermissionPage,
      kClockCorrectedPage, kClockFailedPage,
      MakeLoadErrorPage("https://\xE4\xBE\x8B.test/a b+c", "ERR_FAILED", -2),
      std::string("\0\xFF\x01", 3)};
  for (const std::string& page : pages) {
    const std::string url = MakeDataUrl(page, "text/html");
    EXPECT_EQ(url.compare(0, 22, "data:text/html;base64,"), 0) << url;
    // Read as unsigned char, since a signed char above 0x7F would be negative and pass the check.
    for (unsigned char c : url)
      ASSERT_LT(c, 0x80) << url;
    std::string mime_type;
    EXPECT_EQ(DecodeDataUrl(url, &mime_type), page);
    EXPECT_EQ(mime_type, "text/html");
  }
}

class LoadErrorTest : public testing_util::RecoveryTest {};

TEST_F(LoadErrorTest, OtherErrorsShowTheGenericPageInTheFailingFrame) {
  OpenBrowser("data:text/html,<p>start</p>");
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  RunOnUi([&] {
    handler_->OnLoadError(browser_, frame, ERR_NAME_NOT_RESOLVED,
                          "ERR_NAME_NOT_RESOLVED", "https://kesto.test/");
  });
  const std::string expected = MakeDataUrl(
      MakeLoadErrorPage("https://kesto.test/", "ERR_NAME_NOT_RESOLVED", -105),
      "text/html");
  // The load goes on after OnLoadError has returned, so the frame's address is polled rather than
  // read once.
  EXPECT_TRUE(WaitOnUi([&] { return frame->GetURL().ToString() == expected; }));
  EXPECT_FALSE(RecoveryStarted());
}

TEST_F(LoadErrorTest, AnAbortedLoadLoadsNothingAndStartsNothing) {
  OpenBrowser("data:text/html,<p>start</p>");
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  const std::string before = frame->GetURL().ToString();
  RunOnUi([&] {
    handler_->OnLoadError(browser_, frame, ERR_ABORTED, "ERR_ABORTED",
                          "https://kesto.test/");
  });
  // There is no event to wait for when nothing should happen; the pause gives a wrongly started
  // load or recovery time to show.
  Sleep(300);
  EXPECT_EQ(frame->GetURL().ToString(), before);
  EXPECT_FALSE(RecoveryStarted());
}

TEST_F(LoadErrorTest, SubFrameCertificateDateErrorSplitsThePages) {
  OpenBrowser("data:text/html,<p>main</p><iframe src=\"data:text/html,sub\"></iframe>");
  // The sub-frame appears some time after the page opens, so its identifier may be fetched only
  // once both frames are counted.
  ASSERT_TRUE(WaitOnUi([&] { return browser_->GetFrameCount() == 2; }));
  std::vector<int64_t> ids;
  browser_->GetFrameIdentifiers(ids);
  CefRefPtr<CefFrame> sub = browser_->GetFrame(ids[1]);
  // The second identifier is taken to be the sub-frame's; this stops the test if that order does
  // not hold.
  ASSERT_TRUE(sub && !sub->IsMain());
  CefRefPtr<CefFrame> main = browser_->GetMainFrame();
  // Makes the time source fail with a timeout, so that the recovery ends on the failure page.
  StubTimeSource(false, ERROR_TIMEOUT, 0);
  RunOnUi([&] {
    handler_->OnLoadError(browser_, sub, ERR_CERT_DATE_INVALID,
                          "ERR_CERT_DATE_INVALID", "https://kesto.test/");
  });
  EXPECT_TRUE(WaitOnUi([&] {
    return sub->GetURL().ToString() == MakeDataUrl(kClockErrorPage, "text/html");
  }));
  // The recovery runs through its earlier steps before the failure page shows, so this wait is
  // given ten seconds.
  EXPECT_TRUE(WaitOnUi(
      [&] {
        return main->GetURL().ToString() ==
               MakeDataUrl(kClockFailedPage, "text/html");
      },
      10000));
  // Checked again after the recovery has ended: its later pages went to the main frame and left
  // the error page in the sub-frame alone.
  EXPECT_EQ(sub->GetURL().ToString(), MakeDataUrl(kClockErrorPage, "text/html"));
}

}  // namespace
