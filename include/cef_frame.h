// Stand-in for CEF 109: frames.
#ifndef CEF_INCLUDE_CEF_FRAME_H_
#define CEF_INCLUDE_CEF_FRAME_H_

#include <cstdint>

#include "include/cef_base.h"

class CefBrowser;

// A frame of a browser: the main frame or a sub-frame. May be used on any
// thread; navigation happens on the UI thread.
class CefFrame : public virtual CefBaseRefCounted {
 public:
  // False once the frame has gone (its browser closed, or a new document
  // replaced the one that held it).
  virtual bool IsValid() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  virtual CefString GetName() = 0;
  virtual int64_t GetIdentifier() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  // The address of the committed document.
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
};

#endif  // CEF_INCLUDE_CEF_FRAME_H_
