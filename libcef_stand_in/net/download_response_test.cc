// Which responses become downloads and what their files are called.
#include "libcef_stand_in/net/download_response.h"

#include <string>

#include "gtest/gtest.h"
#include "include/internal/cef_string.h"

namespace cef_stand_in {
namespace {

std::string Utf8(const std::wstring& text) {
  return CefString(text).ToString();
}

TEST(DownloadResponseTest, AttachmentsAndTypesAPageCannotShowAreDownloads) {
  const struct {
    int status;
    const char* mime_type;
    const char* disposition;
    bool download;
  } cases[] = {
      {200, "text/html", "", false},
      {200, "text/html", "inline", false},
      {200, "text/html", "Inline; filename=a.html", false},
      {200, "text/html", "attachment", true},
      {200, "text/html", "ATTACHMENT; filename=a.html", true},
      {200, "text/html", "  attachment ;filename=a.html", true},
      // An unknown disposition type counts as an attachment.
      {200, "text/plain", "x-save", true},
      // Parameters without a type say nothing.
      {200, "text/plain", "filename=a.txt", false},
      {200, "", "", false},
      {200, "text/plain", "", false},
      {200, "application/json", "", false},
      {200, "image/png", "", false},
      {200, "image/svg+xml", "", false},
      {200, "application/vnd.api+json", "", false},
      {200, "application/pdf", "", false},
      {200, "application/octet-stream", "", true},
      {200, "application/zip", "", true},
      {200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "", true},
      {200, "text/csv", "", true},
      {200, "text/calendar", "", true},
      {206, "application/zip", "", true},
      // Error pages are shown, whatever they carry.
      {404, "application/zip", "attachment", false},
      {500, "application/octet-stream", "", false},
      {302, "application/octet-stream", "attachment", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.mime_type + " [" +
                 c.disposition + "]");
    EXPECT_EQ(IsDownloadResponse(c.status, c.mime_type, c.disposition),
              c.download);
  }
}

TEST(DownloadResponseTest, SuggestedNameComesFromTheHeaderElseTheUrl) {
  const std::wstring url =
      L"http://127.0.0.1:8000/files/report%20v2.xlsx?x=1#y";
  const struct {
    std::string disposition;
    std::wstring url;
    std::wstring name;
  } cases[] = {
      {"attachment; filename=plain.txt", url, L"plain.txt"},
      {"attachment; filename=\"quoted name.txt\"", url, L"quoted name.txt"},
      {"attachment; filename=\"semi;colon \\\"q\\\".txt\"", url,
       L"semi;colon _q_.txt"},
      // RFC 5987 wins over the plain name, wherever it stands.
      {"attachment; filename=fallback.xlsx; "
       "filename*=UTF-8''%E5%AF%BC%E5%87%BA%E6%95%B0%E6%8D%AE.xlsx",
       url, L"\u5BFC\u51FA\u6570\u636E.xlsx"},
      {"attachment; filename*=utf-8'zh-CN'%E4%BD%A0%E5%A5%BD.csv; "
       "filename=fallback.csv",
       url, L"\u4F60\u597D.csv"},
      {"attachment; filename*=iso-8859-1''caf%E9.txt", url, L"caf\u00E9.txt"},
      // An unusable extended value leaves the plain one.
      {"attachment; filename*=koi8-r''%C1.txt; filename=kept.txt", url,
       L"kept.txt"},
      {"attachment; filename*=UTF-8''%FF%FE.txt; filename=kept.txt", url,
       L"kept.txt"},
      // Servers percent-escape plain names or send them as raw UTF-8.
      {"attachment; filename=%E5%AF%BC%E5%87%BA.xlsx", url,
       L"\u5BFC\u51FA.xlsx"},
      {"attachment; filename=\"\xE6\x95\xB0\xE6\x8D\xAE.csv\"", url,
       L"\u6570\u636E.csv"},
      {"attachment; filename=100%.txt", url, L"100%.txt"},
      {"attachment; filename=caf\xE9.txt", url, L"caf\u00E9.txt"},
      // No name in the header: the URL's last segment, else "download".
      {"attachment", url, L"report v2.xlsx"},
      {"", L"http://127.0.0.1/a/%E5%AF%BC%E5%87%BA.zip", L"\u5BFC\u51FA.zip"},
      {"", L"http://127.0.0.1/dir/", L"download"},
      {"", L"http://127.0.0.1", L"download"},
      {"attachment; filename=\"\"", L"http://127.0.0.1/x.bin", L"x.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition + " " + Utf8(c.url));
    EXPECT_EQ(Utf8(SuggestedFileName(c.disposition, c.url)), Utf8(c.name));
  }
}

TEST(DownloadResponseTest, SanitizedNamesAreSafeWindowsFileNames) {
  const struct {
    std::wstring name;
    std::wstring safe;
  } cases[] = {
      {L"report.xlsx", L"report.xlsx"},
      {L"\u5BFC\u51FA\u6570\u636E.xlsx", L"\u5BFC\u51FA\u6570\u636E.xlsx"},
      {L".profile", L".profile"},
      // Folder parts go, of either kind.
      {L"..\\..\\Windows\\evil.exe", L"evil.exe"},
      {L"../../etc/passwd", L"passwd"},
      {L"C:\\Users\\x\\a.txt", L"a.txt"},
      {L"dir/", L"download"},
      {L"..", L"download"},
      {L".", L"download"},
      {L"", L"download"},
      // Characters that Windows forbids, and control characters.
      {L"C:evil.txt", L"C_evil.txt"},
      {L"a<b>c\"d|e?f*g.txt", L"a_b_c_d_e_f_g.txt"},
      {L"tab\there\r\n.txt", L"tab_here__.txt"},
      {std::wstring(L"nul\0byte.txt", 12), L"nul_byte.txt"},
      {L"del\x7F.txt", L"del_.txt"},
      // Invisible characters that would disguise the type.
      {L"invoice\u202Etxt.exe", L"invoice_txt.exe"},
      // Blanks and dots at the ends.
      {L"  name.txt  ", L"name.txt"},
      {L"name.txt...", L"name.txt"},
      {L"name. . .", L"name"},
      {L"...", L"download"},
      {L"   ", L"download"},
      // Device names, with or without an extension, in any case.
      {L"CON", L"_CON"},
      {L"nul.txt", L"_nul.txt"},
      {L"Com1.log", L"_Com1.log"},
      {L"LPT9", L"_LPT9"},
      {L"aux .txt", L"_aux .txt"},
      {L"COM0.txt", L"COM0.txt"},
      {L"CONSOLE.txt", L"CONSOLE.txt"},
      {L"LPT10", L"LPT10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(Utf8(SanitizeFileName(c.name)), Utf8(c.safe));
  }
}

}  // namespace
}  // namespace cef_stand_in
