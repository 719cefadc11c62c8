// Stand-in only: which responses are downloads rather than documents, and
// the file name that a download suggests, made safe as Chromium makes it.
#ifndef LIBCEF_STAND_IN_NET_DOWNLOAD_RESPONSE_H_
#define LIBCEF_STAND_IN_NET_DOWNLOAD_RESPONSE_H_

#include <string>

namespace cef_stand_in {

// A successful response is a download when its Content-Disposition asks for
// it to be saved (any disposition type but "inline"), or when a page cannot
// show its type. `mime_type` is lower-case without parameters; "" (no type)
// is sniffed as a document.
bool IsDownloadResponse(int http_status,
                        const std::string& mime_type,
                        const std::string& content_disposition);

// The name that a download suggests: Content-Disposition's filename*
// (RFC 5987, UTF-8 or ISO-8859-1), else its filename (percent-escaped or
// raw UTF-8 taken as such), else the last segment of the URL's path, else
// "download"; made safe by SanitizeFileName.
std::wstring SuggestedFileName(const std::string& content_disposition,
                               const std::wstring& url);

// A name that is safe as a Windows file name: its last path component only,
// characters that Windows forbids in names (" * : < > ? | and the
// separators), control and invisible format characters replaced by "_", no
// leading blanks, no trailing blanks or dots, a device name (CON, NUL,
// COM1, ...) prefixed with "_", and "download" when nothing is left.
std::wstring SanitizeFileName(const std::wstring& name);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_NET_DOWNLOAD_RESPONSE_H_
