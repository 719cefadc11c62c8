// Downloads: a response that the loader recognised as one goes, through the
// client's download handler and the system's save dialog, into a file.
#ifndef LIBCEF_STAND_IN_DOWNLOAD_MANAGER_H_
#define LIBCEF_STAND_IN_DOWNLOAD_MANAGER_H_

#include <string>

#include "include/cef_browser.h"
#include "libcef_stand_in/net/url_loader.h"

namespace cef_stand_in {

// UI thread: starts the download of `response` (its body unread, in
// LoadResult::download) that a navigation of `browser` to `url` received:
// CanDownload, OnBeforeDownload, then, once the callback names the file,
// the file written on a thread of its own with OnDownloadUpdated as it
// goes. A client without a download handler, or one that refuses, gets
// nothing saved.
void StartDownload(CefRefPtr<CefBrowser> browser,
                   const std::wstring& url,
                   const LoadResult& response);

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_DOWNLOAD_MANAGER_H_
