/*
 * Fetches http and https addresses with blocking WinHTTP calls and reports the outcome as a
 * LoadResult with Chromium's error codes. LoadHttpUrl runs Load on the calling thread, or on a
 * detached worker when the caller can cancel. Load parses the address, opens session, connection
 * and request in that order, sends, and reads the headers. It then either collects the body up to
 * a limit or hands the open handles to a WinHttpResponseBody for a download to read. When a secure
 * request is refused, a second request fetches the server's certificate so that JudgeCertificate
 * can name the fault. The time-outs are the mutable state that loads share.
 */
#include "libcef_stand_in/net/url_loader.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "include/base/cef_logging.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"
#include "libcef_stand_in/net/download_response.h"

namespace cef_stand_in {
namespace {

constexpr int kDefaultConnectTimeoutMs = 10000;
constexpr int kDefaultReceiveTimeoutMs = 30000;
// How often a caller that can cancel looks at its flag.
constexpr auto kCancelPollInterval = std::chrono::milliseconds(20);
// CEF 109's own user agent, so that servers answer as they answer CEF.
constexpr wchar_t kUserAgent[] =
    L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
    L"(KHTML, like Gecko) Chrome/109.0.0.0 Safari/537.36";
// Every certificate check that WinHTTP can skip, so that a handshake it
// refused completes and the certificate can be judged here.
constexpr DWORD kIgnoreCertificateErrors =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
    SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
    SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

// Atomic because loads on several threads read them while SetLoadTimeoutsForTesting may write.
std::atomic<int> g_connect_timeout_ms{kDefaultConnectTimeoutMs};
std::atomic<int> g_receive_timeout_ms{kDefaultReceiveTimeoutMs};

// Owns one WinHTTP handle and closes it at the end of its scope. Null is allowed and closes
// nothing, so a failed open can be wrapped first and tested afterwards.
class ScopedInternetHandle {
 public:
  explicit ScopedInternetHandle(HINTERNET handle) : handle_(handle) {}
  ScopedInternetHandle(const ScopedInternetHandle&) = delete;
  ScopedInternetHandle& operator=(const ScopedInternetHandle&) = delete;
  ~ScopedInternetHandle() {
    if (handle_)
      WinHttpCloseHandle(handle_);
  }

  HINTERNET get() const { return handle_; }
  // Passes ownership to the caller and leaves null behind, so the destructor no longer closes the
  // handle.
  HINTERNET release() { return std::exchange(handle_, nullptr); }

 private:
  HINTERNET handle_;
};

class ScopedChain {
 public:
  ScopedChain() = default;
  ScopedChain(const ScopedChain&) = delete;
  ScopedChain& operator=(const ScopedChain&) = delete;
  ~ScopedChain() {
    if (chain_)
      CertFreeCertificateChain(chain_);
  }

  PCCERT_CHAIN_CONTEXT get() const { return chain_; }
  // The slot for CertGetCertificateChain to fill. Use it once per object: a second chain would
  // overwrite the first without freeing it.
  PCCERT_CHAIN_CONTEXT* receive() { return &chain_; }

 private:
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

// The parts of an address as WinHTTP wants them, filled in by ParseUrl. They are complete when
// that returns ERR_NONE.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  // Path and query; the fragment never leaves the client.
  std::wstring path;
};

// Set by WinHTTP's status callback, through the request's context value.
struct Progress {
  // Lets a time-out while connecting be told from one while waiting for the answer; see
  // NetErrorFromWinHttp.
  bool connected = false;
};

void CALLBACK OnRequestStatus(HINTERNET handle, DWORD_PTR context,
                              DWORD status, void* info, DWORD info_length) {
  // The context is the Progress that OpenRequest attached. It is 0 for a handle without one and
  // for a download's request, whose context Load clears.
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context)
    reinterpret_cast<Progress*>(context)->connected = true;
}

std::string ToUtf8(const std::wstring& text) {
  return CefString(text).ToString();
}

char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Text of nothing but blanks becomes "". Only ASCII letters change, so the result does not depend
// on the locale.
std::string TrimAndLower(std::string text) {
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t");
  text = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
  for (char& c : text)
    c = ToLowerAscii(c);
  return text;
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsSchemeName(const std::wstring& scheme) {
  // iswalpha may accept letters beyond ASCII; the loop starts at the first character again and
  // rejects those.
  if (scheme.empty() || !iswalpha(scheme[0]))
    return false;
  for (wchar_t c : scheme) {
    if (c > 0x7F || !(iswalnum(c) || c == L'+' || c == L'-' || c == L'.'))
      return false;
  }
  return true;
}

int ParseUrl(const std::wstring& url, Target* target) {
  const size_t colon = url.find(L':');
  if (colon == std::wstring::npos || !IsSchemeName(url.substr(0, colon)))
    return ERR_INVALID_URL;
  std::string scheme = TrimAndLower(ToUtf8(url.substr(0, colon)));
  if (scheme != "http" && scheme != "https")
    return ERR_UNKNOWN_URL_SCHEME;

  URL_COMPONENTS parts = {sizeof(parts)};
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `url` instead of
  // copying. The parts are therefore not null-terminated and are copied below by their lengths.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  // The length is passed explicitly, but a null character inside would end the host or path early
  // in later calls that take C strings.
  if (url.find(L'\0') != std::wstring::npos ||
      !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0,
                       &parts) ||
      parts.dwHostNameLength == 0) {
    return ERR_INVALID_URL;
  }
  target->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target->port = parts.nPort;
  target->path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The extra info holds query and fragment together: /a?x=1#y arrives as "/a" and "?x=1#y" and
  // leaves as "/a?x=1". Without "#", find gives npos and the whole text stays.
  target->path = target->path.substr(0, target->path.find(L'#'));
  if (target->path.empty() || target->path[0] != L'/')
    target->path.insert(0, L"/");
  return ERR_NONE;
}

// localhost and its subdomains, 127.0.0.0/8 and [::1].
bool IsLoopbackHost(const std::wstring& host) {
  const std::string name = TrimAndLower(ToUtf8(host));
  // The leading dot in ".localhost" keeps a name such as notlocalhost from matching.
  if (name == "localhost" || name.ends_with(".localhost") || name == "[::1]" ||
      name == "::1") {
    return true;
  }
  in_addr address;
  // InetPtonA takes full dotted notation and resolves no names, so a host name yields false here
  // without a lookup.
  return InetPtonA(AF_INET, name.c_str(), &address) == 1 &&
         address.S_un.S_un_b.s_b1 == 127;
}

// Splits "Text/HTML; Charset=\"UTF-8\"" into "text/html" and "utf-8".
void ParseContentType(const std::string& value, LoadResult* result) {
  // Without ";" this is npos: the whole value becomes the type and the loop does not run.
  size_t end = value.find(';');
  result->mime_type = TrimAndLower(value.substr(0, end));
  // Stops at the first charset that is not empty. For the last parameter `end` is npos, and substr
  // limits the oversized count to what is left.
  while (end != std::string::npos && result->charset.empty()) {
    const size_t begin = end + 1;
    end = value.find(';', begin);
    const std::string parameter = value.substr(begin, end - begin);
    const size_t equals = parameter.find('=');
    if (equals == std::string::npos ||
        TrimAndLower(parameter.substr(0, equals)) != "charset") {
      continue;
    }
    std::string charset = TrimAndLower(parameter.substr(equals + 1));
    if (charset.size() >= 2 && charset.front() == '"' &&
        charset.back() == '"') {
      charset = charset.substr(1, charset.size() - 2);
    }
    result->charset = charset;
  }
}

// WinHTTP widens header bytes by the ANSI code page; this gives them back.
std::string HeaderBytes(const std::wstring& value) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty input is answered here.
  if (value.empty())
    return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, value.data(),
                                       static_cast<int>(value.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string bytes(size > 0 ? size : 0, '\0');
  WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()),
                      bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// A header by its WinHTTP index, or by `name` with WINHTTP_QUERY_CUSTOM.
std::wstring QueryHeader(HINTERNET request, DWORD query,
                         const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  DWORD size = 0;
  // Called without a buffer to learn the size in bytes, so the expected outcome is a failure with
  // ERROR_INSUFFICIENT_BUFFER. Any other outcome, such as a missing header, gives "". Callers thus
  // cannot tell a missing header from an empty one.
  WinHttpQueryHeaders(request, query, name, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::wstring();
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, name, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::wstring();
  }
  // The size now leaves out the terminating null that the first call counted, so the string is cut
  // to the text itself.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The address that the request ended at, after the redirects.
std::wstring QueryUrl(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  // The extra character guarantees a null at the end, at which wcslen stops below.
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size))
    return std::wstring();
  url.resize(wcslen(url.c_str()));
  return url;
}

// The failures that may come from the server's certificate. WinHTTP does not
// tell them apart reliably: under Wine a certificate out of its dates fails
// the handshake as a secure-channel error.
bool IsSecureFailure(DWORD error) {
  // Load asks this to decide whether a second request for the certificate is worth making; other
  // failures keep their direct translation.
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

// Under Wine, WinHTTP passes some socket errors on as they are.
int NetErrorFromWinHttp(DWORD error, bool connected) {
  // Turns a WinHTTP or socket error into a net error. `connected` matters for time-outs alone:
  // before the connection stands they become ERR_CONNECTION_TIMED_OUT, afterwards ERR_TIMED_OUT. A
  // code without a case becomes ERR_FAILED.
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return connected ? ERR_TIMED_OUT : ERR_CONNECTION_TIMED_OUT;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return ERR_NAME_NOT_RESOLVED;
    // WinHTTP's one code for a connection that could not be made.
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return ERR_CONNECTION_REFUSED;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return ERR_CONNECTION_RESET;
    case WSAECONNABORTED:
      return ERR_CONNECTION_ABORTED;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return ERR_INVALID_RESPONSE;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return ERR_TOO_MANY_REDIRECTS;
    case ERROR_WINHTTP_INVALID_URL:
      return ERR_INVALID_URL;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return ERR_ABORTED;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return ERR_CERT_DATE_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return ERR_CERT_COMMON_NAME_INVALID;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return ERR_CERT_AUTHORITY_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return ERR_CERT_REVOKED;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return ERR_CERT_UNABLE_TO_CHECK_REVOCATION;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return ERR_CERT_INVALID;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return ERR_SSL_PROTOCOL_ERROR;
    default:
      return ERR_FAILED;
  }
}

// Judges a server certificate for `host` by the certificate store against
// the system clock. Of several faults the most serious is reported, in
// Chromium's order: authority, then name, then dates.
int JudgeCertificate(PCCERT_CONTEXT certificate, const std::wstring& host) {
  // The chain must allow server authentication. A certificate issued for another purpose gets a
  // trust error that ends in the general ERR_CERT_INVALID below.
  LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para = {sizeof(chain_para)};
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;
  ScopedChain chain;
  // The null engine and null time stand for the default engine and the current time. The
  // certificate's own store is searched as well, since it can hold the intermediates that the
  // server sent.
  if (!CertGetCertificateChain(nullptr, certificate, nullptr,
                               certificate->hCertStore, &chain_para, 0,
                               nullptr, chain.receive())) {
    LOG(WARNING) << "No certificate chain for " << ToUtf8(host)
                 << ": error " << GetLastError();
    return ERR_CERT_INVALID;
  }
  const DWORD trust = chain.get()->TrustStatus.dwErrorStatus;

  // The name check alone: dates and authority are read from `trust`.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para = {};
  ssl_para.cbSize = sizeof(ssl_para);
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  // The ignore flags minus the one for the name: a wrong name is then the fault among these four
  // that the policy call still reports.
  ssl_para.fdwChecks =
      kIgnoreCertificateErrors &
      ~static_cast<DWORD>(SECURITY_FLAG_IGNORE_CERT_CN_INVALID);
  ssl_para.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy_para = {sizeof(policy_para)};
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS policy = {sizeof(policy)};
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(),
                                        &policy_para, &policy)) {
    // A check that could not run must not look like a pass, so its own error takes the place of
    // the policy's result.
    policy.dwError = static_cast<DWORD>(GetLastError());
  }

  int code = ERR_NONE;
  // The first match wins. A self-signed certificate that is also out of date and made out to
  // another host is reported as ERR_CERT_AUTHORITY_INVALID; with a trusted root and the right
  // name, the same dates give ERR_CERT_DATE_INVALID.
  if (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
               CERT_TRUST_IS_CYCLIC)) {
    code = ERR_CERT_AUTHORITY_INVALID;
  } else if (static_cast<HRESULT>(policy.dwError) == CERT_E_CN_NO_MATCH) {
    code = ERR_CERT_COMMON_NAME_INVALID;
  } else if (trust & CERT_TRUST_IS_REVOKED) {
    code = ERR_CERT_REVOKED;
  } else if (trust & CERT_TRUST_IS_NOT_TIME_VALID) {
    code = ERR_CERT_DATE_INVALID;
  } else if (trust != CERT_TRUST_NO_ERROR || policy.dwError != 0) {
    // The catch-all: a trust bit or policy error without a branch of its own still rejects the
    // certificate.
    code = ERR_CERT_INVALID;
  }
  if (code != ERR_NONE) {
    LOG(WARNING) << "Certificate of " << ToUtf8(host) << " rejected: "
                 << NetErrorText(code) << " (chain status 0x" << std::hex
                 << trust << ", policy error 0x" << policy.dwError << ")";
  }
  return code;
}

// Creates the GET request without sending it. The caller owns the handle, or gets null. `progress`
// must outlive the request unless the context is cleared first, because the status callback writes
// through it.
HINTERNET OpenRequest(HINTERNET connection, const Target& target,
                      Progress* progress) {
  HINTERNET request = WinHttpOpenRequest(
      connection, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request)
    return nullptr;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(progress);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                   sizeof(context));
  // WinHTTP waits for the response headers by a time-out of their own.
  DWORD receive_ms = static_cast<DWORD>(g_receive_timeout_ms.load());
  // Set per request, in addition to the session's time-outs in Load.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                   &receive_ms, sizeof(receive_ms));
  return request;
}

// Sends the request again with WinHTTP's certificate checks off, only to get
// hold of the certificate of the server that WinHTTP refused (after the
// redirects, when the refusal came while following one), and judges it.
// Nothing of the response is read. Falls back on WinHTTP's own verdict when
// the handshake fails anyway or the certificate passes.
int JudgeRefusedServer(HINTERNET connection, const Target& target,
                       DWORD error, bool while_following_redirects) {
  // Declared before the request, so it is destroyed after it and the callback never meets a dead
  // object.
  Progress progress;
  ScopedInternetHandle request(OpenRequest(connection, target, &progress));
  DWORD flags = kIgnoreCertificateErrors;
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(certificate);
  // The order is fixed: the flags must be set before sending, since the handshake happens there,
  // and the certificate exists only after it. When the refusal came during a redirect,
  // WinHttpReceiveResponse must run too, because that call follows redirects to the refusing
  // server.
  if (!request.get() ||
      !WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags,
                        sizeof(flags)) ||
      !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      (while_following_redirects &&
       !WinHttpReceiveResponse(request.get(), nullptr)) ||
      !WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT,
                          &certificate, &size) ||
      !certificate) {
    LOG(WARNING) << "No server certificate to judge: error "
                 << GetLastError();
    return NetErrorFromWinHttp(error, true);
  }

  // The name must be checked against the server that presented the certificate. After a redirect
  // from a.test to b.test that is b.test; if the final address cannot be parsed, the original host
  // is used.
  std::wstring host = target.host;
  if (while_following_redirects) {
    Target final_target;
    if (ParseUrl(QueryUrl(request.get()), &final_target) == ERR_NONE)
      host = final_target.host;
  }
  const int code = JudgeCertificate(certificate, host);
  // The query handed over a reference of its own, which has to be released once the verdict is in.
  CertFreeCertificateContext(certificate);
  return code != ERR_NONE ? code : NetErrorFromWinHttp(error, true);
}

// The unread body of a download, with the handles that it needs.
class WinHttpResponseBody : public ResponseBody {
 public:
  // Takes ownership of all three handles; the caller must have released them from its own
  // wrappers.
  WinHttpResponseBody(HINTERNET session, HINTERNET connection,
                      HINTERNET request)
      : session_(session), connection_(connection), request_(request) {}

  // Blocks until data arrives, the body ends or the time-out passes. ERR_NONE with *read at 0
  // means the end, so `size` must not be 0. One call may deliver less than `size`: with 4096 bytes
  // available and a buffer of 1024, it reads at most 1024.
  int Read(char* buffer, size_t size, size_t* read) override {
    *read = 0;
    DWORD available = 0;
    DWORD got = 0;
    if (!WinHttpQueryDataAvailable(request_.get(), &available) ||
        (available > 0 &&
         !WinHttpReadData(request_.get(), buffer,
                          static_cast<DWORD>(std::min<size_t>(available, size)),
                          &got))) {
      const DWORD error = GetLastError();
      const int code = NetErrorFromWinHttp(error, true);
      LOG(WARNING) << "Reading a download failed: " << NetErrorText(code)
                   << " (WinHTTP error " << error << ")";
      return code;
    }
    *read = got;
    return ERR_NONE;
  }

 private:
  // Closed in reverse order of opening.
  ScopedInternetHandle session_;
  ScopedInternetHandle connection_;
  ScopedInternetHandle request_;
};

// Logs the failure and returns a result that carries the code alone, so a body read in part is
// dropped. An `error` of 0 means that WinHTTP reported none.
LoadResult Failure(const std::wstring& url, int code, DWORD error) {
  LOG(WARNING) << "Loading " << ToUtf8(url) << " failed: " << NetErrorText(code)
               << " (WinHTTP error " << error << ")";
  LoadResult result;
  result.error_code = code;
  return result;
}

// A null flag means that the load cannot be stopped.
bool Stopped(const std::atomic<bool>* stop) {
  return stop && stop->load();
}

// One load on the calling thread; `stop` (may be null) ends it between
// WinHTTP's calls.
LoadResult Load(const std::wstring& url, const std::atomic<bool>* stop) {
  Target target;
  // ERR_NONE is zero, so the branch is taken for real errors.
  if (const int code = ParseUrl(url, &target))
    return Failure(url, code, 0);

  // As in Chromium, loopback never goes through a proxy.
  ScopedInternetHandle session(WinHttpOpen(
      kUserAgent,
      IsLoopbackHost(target.host) ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                  : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.get())
    return Failure(url, ERR_FAILED, GetLastError());
  const int receive_ms = g_receive_timeout_ms.load();
  // The values are for resolving, connecting, sending and receiving; 0 sets no limit on name
  // resolution.
  WinHttpSetTimeouts(session.get(), 0, g_connect_timeout_ms.load(), receive_ms,
                     receive_ms);
  // Inherited by the handles made from the session.
  WinHttpSetStatusCallback(session.get(), OnRequestStatus,
                           WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
  ScopedInternetHandle connection(
      WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
  // Placed between connection and request so that the request closes first on return, while its
  // context still points at a live object.
  Progress progress;
  ScopedInternetHandle request(
      connection.get() ? OpenRequest(connection.get(), target, &progress)
                       : nullptr);
  // Also reached when WinHttpConnect failed, because the request is then null as well.
  if (!request.get())
    return Failure(url, ERR_FAILED, GetLastError());

  DWORD error = ERROR_SUCCESS;
  bool sent = false;
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    error = GetLastError();
  } else {
    // Records which call failed. An error after this point came from WinHttpReceiveResponse, which
    // also follows redirects, so JudgeRefusedServer must follow them too.
    sent = true;
    if (!WinHttpReceiveResponse(request.get(), nullptr))
      error = GetLastError();
  }
  // Tested before the error, so a load that nobody waits for does not send a second request to
  // judge a certificate.
  if (Stopped(stop))
    return Failure(url, ERR_ABORTED, error);
  if (error != ERROR_SUCCESS) {
    const int code = target.secure && IsSecureFailure(error)
                         ? JudgeRefusedServer(connection.get(), target, error,
                                              sent)
                         : NetErrorFromWinHttp(error, progress.connected);
    return Failure(url, code, error);
  }

  LoadResult result;
  DWORD status = 0;
  DWORD size = sizeof(status);
  // The number flag makes WinHTTP write a DWORD instead of text. If the query fails, the status
  // stays 0, which IsDownloadResponse does not count as success.
  WinHttpQueryHeaders(request.get(),
                      WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                      WINHTTP_NO_HEADER_INDEX);
  result.http_status = static_cast<int>(status);
  ParseContentType(
      ToUtf8(QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_TYPE)), &result);
  // Needs the original bytes, because file names may arrive as raw UTF-8 or Latin-1 and are
  // decoded later.
  result.content_disposition = HeaderBytes(
      QueryHeader(request.get(), WINHTTP_QUERY_CUSTOM, L"Content-Disposition"));
  const std::wstring length =
      QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  // Digits alone and at most 18 of them: the largest such value, 999999999999999999, fits in 64
  // bits, so stoll cannot throw. Any other text leaves the length at its default.
  if (!length.empty() && length.find_first_not_of(L"0123456789") ==
                             std::wstring::npos && length.size() < 19) {
    result.content_length = std::stoll(length);
  }

  // A download's body is read by the download, into its file; the request
  // goes with it.
  if (IsDownloadResponse(result.http_status, result.mime_type,
                         result.content_disposition)) {
    // The request outlives this function but `progress` does not, so the callback must lose its
    // pointer before the handles move on.
    DWORD_PTR no_context = 0;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &no_context,
                     sizeof(no_context));
    // The wrappers give up their handles here and close nothing on return; the body object closes
    // them when its last owner lets go.
    result.download = std::make_shared<WinHttpResponseBody>(
        session.release(), connection.release(), request.release());
    return result;
  }

  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
      error = GetLastError();
      return Failure(url, NetErrorFromWinHttp(error, true), error);
    }
    // Checked once per chunk, which bounds how much an abandoned worker still reads.
    if (Stopped(stop))
      return Failure(url, ERR_ABORTED, 0);
    // Zero bytes available means the end of the body. It is tested before the limit, so a body of
    // exactly the limit's size is not logged as cut.
    if (available == 0)
      break;
    const size_t offset = result.body.size();
    // Reaching the limit is no failure: what has been read so far is returned as the document.
    if (offset >= kMaxDocumentBodyBytes) {
      LOG(INFO) << "Keeping the first " << kMaxDocumentBodyBytes << " bytes of "
                << ToUtf8(url);
      break;
    }
    available = static_cast<DWORD>(
        std::min<size_t>(available, kMaxDocumentBodyBytes - offset));
    // Grown first so that WinHTTP writes straight into the body, then cut to what arrived: at
    // offset 8192 with 4096 available and 1000 read, the size goes to 12288 and back to 9192.
    result.body.resize(offset + available);
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), result.body.data() + offset,
                         available, &read)) {
      error = GetLastError();
      return Failure(url, NetErrorFromWinHttp(error, true), error);
    }
    result.body.resize(offset + read);
  }
  return result;
}

}  // namespace

LoadResult LoadHttpUrl(const std::wstring& url,
                       const std::atomic<bool>* cancelled) {
  // Without a flag nothing can interrupt the wait, so no thread is needed.
  if (!cancelled)
    return Load(url, nullptr);
  if (cancelled->load())
    return Failure(url, ERR_ABORTED, 0);

  // A blocking WinHTTP call cannot be interrupted, so the load runs on a
  // worker that a cancelling caller leaves behind; the worker stops at its
  // next step, or by its time-out.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  std::promise<LoadResult> promise;
  std::future<LoadResult> future = promise.get_future();
  // The worker may outlive this call and the caller's flag, so it holds its own copy of the URL,
  // shares `abandoned` and owns the promise. It must not capture anything by reference.
  std::thread([url, abandoned, promise = std::move(promise)]() mutable {
    promise.set_value(Load(url, abandoned.get()));
  }).detach();
  // A cancel is noticed at the next poll, about 20 ms later at most. A result that is ready first
  // is returned even if the flag was set meanwhile.
  while (future.wait_for(kCancelPollInterval) != std::future_status::ready) {
    if (cancelled->load()) {
      // The worker's late result goes into the promise's shared state, which lives on with the
      // worker and is then discarded.
      abandoned->store(true);
      return Failure(url, ERR_ABORTED, 0);
    }
  }
  return future.get();
}

std::string NetErrorText(int code) {
// Builds the case and its text from one name, so the two cannot drift apart.
#define NET_ERROR_CASE(name) \
  case name:                 \
    return #name;
  switch (code) {
    case ERR_NONE:
      return std::string();
    NET_ERROR_CASE(ERR_FAILED)
    NET_ERROR_CASE(ERR_ABORTED)
    NET_ERROR_CASE(ERR_INVALID_ARGUMENT)
    NET_ERROR_CASE(ERR_INVALID_HANDLE)
    NET_ERROR_CASE(ERR_FILE_NOT_FOUND)
    NET_ERROR_CASE(ERR_TIMED_OUT)
    NET_ERROR_CASE(ERR_CONNECTION_CLOSED)
    NET_ERROR_CASE(ERR_CONNECTION_RESET)
    NET_ERROR_CASE(ERR_CONNECTION_REFUSED)
    NET_ERROR_CASE(ERR_CONNECTION_ABORTED)
    NET_ERROR_CASE(ERR_CONNECTION_FAILED)
    NET_ERROR_CASE(ERR_NAME_NOT_RESOLVED)
    NET_ERROR_CASE(ERR_INTERNET_DISCONNECTED)
    NET_ERROR_CASE(ERR_SSL_PROTOCOL_ERROR)
    NET_ERROR_CASE(ERR_ADDRESS_INVALID)
    NET_ERROR_CASE(ERR_ADDRESS_UNREACHABLE)
    NET_ERROR_CASE(ERR_CONNECTION_TIMED_OUT)
    NET_ERROR_CASE(ERR_CERT_COMMON_NAME_INVALID)
    NET_ERROR_CASE(ERR_CERT_DATE_INVALID)
    NET_ERROR_CASE(ERR_CERT_AUTHORITY_INVALID)
    NET_ERROR_CASE(ERR_CERT_CONTAINS_ERRORS)
    NET_ERROR_CASE(ERR_CERT_NO_REVOCATION_MECHANISM)
    NET_ERROR_CASE(ERR_CERT_UNABLE_TO_CHECK_REVOCATION)
    NET_ERROR_CASE(ERR_CERT_REVOKED)
    NET_ERROR_CASE(ERR_CERT_INVALID)
    NET_ERROR_CASE(ERR_INVALID_URL)
    NET_ERROR_CASE(ERR_DISALLOWED_URL_SCHEME)
    NET_ERROR_CASE(ERR_UNKNOWN_URL_SCHEME)
    NET_ERROR_CASE(ERR_TOO_MANY_REDIRECTS)
    NET_ERROR_CASE(ERR_EMPTY_RESPONSE)
    NET_ERROR_CASE(ERR_INVALID_RESPONSE)
    default:
      // A code missing from the list reads as ERR_FAILED, so new codes need a line above to show
      // up in logs by name.
      return "ERR_FAILED";
  }
#undef NET_ERROR_CASE
}

// Applies to the whole process. Zero or a negative value restores that default, so passing 0 for
// both undoes an earlier call. A load reads the values as it sets up its session and request, so
// later changes leave its handles as they are.
void SetLoadTimeoutsForTesting(int connect_ms, int receive_ms) {
  g_connect_timeout_ms =
      connect_ms > 0 ? connect_ms : kDefaultConnectTimeoutMs;
  g_receive_timeout_ms =
      receive_ms > 0 ? receive_ms : kDefaultReceiveTimeoutMs;
}

}  // namespace cef_stand_in
