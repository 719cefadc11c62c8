// Stand-in only: the network loads behind the browser's navigations, made
// with WinHTTP and judged by the Windows certificate store, and reported
// with Chromium's net error codes as CEF reports them.
#ifndef LIBCEF_STAND_IN_NET_URL_LOADER_H_
#define LIBCEF_STAND_IN_NET_URL_LOADER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cef_stand_in {

// The body of a response that the loader left unread: a download's.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // Blocks until some of the body is in `buffer`; `*read` is 0 at its end.
  // Returns 0, or a net error code when the body cannot be read.
  virtual int Read(char* buffer, size_t size, size_t* read) = 0;
};

struct LoadResult {
  // 0 for a response (any HTTP status), else a negative cef_errorcode_t.
  int error_code = 0;
  int http_status = 0;
  // Lower-case, parameters stripped, e.g. "text/html"; "" when absent.
  std::string mime_type;
  // Lower-case charset parameter of Content-Type, or "".
  std::string charset;
  // The response bytes as received, at most kMaxDocumentBodyBytes of them.
  std::string body;
  // The Content-Disposition header's bytes, or "".
  std::string content_disposition;
  // Content-Length, or -1 when the server gave none.
  int64_t content_length = -1;
  // Set, with `body` left empty, when the headers make the response a
  // download (IsDownloadResponse): its body is read from here instead.
  std::shared_ptr<ResponseBody> download;
};

// A document keeps only this prefix of its body; the rest is never read, so
// that a huge or endless response costs neither memory nor time.
constexpr size_t kMaxDocumentBodyBytes = 4 * 1024 * 1024;

// Loads an http:// or https:// URL and blocks the calling thread until the
// response body is read or the load fails; a download's body is left for
// LoadResult::download. Certificates are judged by the
// Windows certificate store against the system clock, as WinHTTP does; a
// response whose certificate failed is never delivered. Redirects are
// followed as WinHTTP does by default. Polls `cancelled` (may be null) and
// then returns ERR_ABORTED at once; the abandoned connection ends in the
// background by its time-out at the latest.
LoadResult LoadHttpUrl(const std::wstring& url,
                       const std::atomic<bool>* cancelled);

// CEF's error text for a net error code, e.g. "ERR_CERT_DATE_INVALID",
// "ERR_NAME_NOT_RESOLVED"; "" for 0 and "ERR_FAILED" for unknown codes.
std::string NetErrorText(int code);

// Tests only: the connect time-out and the time-out of each send and
// receive, in milliseconds. Values of 0 or less restore the defaults
// (10 s to connect, 30 s to send or receive).
void SetLoadTimeoutsForTesting(int connect_ms, int receive_ms);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_NET_URL_LOADER_H_
