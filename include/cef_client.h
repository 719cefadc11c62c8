// Stand-in for CEF 109: the client, which hands CEF its handlers.
#ifndef CEF_INCLUDE_CEF_CLIENT_H_
#define CEF_INCLUDE_CEF_CLIENT_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_display_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_frame.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_permission_handler.h"

// Handler areas that the stand-in never calls; a client leaves them null.
class CefAudioHandler : public virtual CefBaseRefCounted {};
// These types inherit the base virtually so that one class can derive from CefClient and several
// handlers, yet hold a single CefBaseRefCounted part and one count.
class CefCommandHandler : public virtual CefBaseRefCounted {};
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefDragHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefFocusHandler : public virtual CefBaseRefCounted {};
class CefFrameHandler : public virtual CefBaseRefCounted {};
class CefJSDialogHandler : public virtual CefBaseRefCounted {};
class CefKeyboardHandler : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};
class CefRenderHandler : public virtual CefBaseRefCounted {};
class CefRequestHandler : public virtual CefBaseRefCounted {};
// Not a handler but the payload type of OnProcessMessageReceived; it adds no members to the base.
class CefProcessMessage : public virtual CefBaseRefCounted {};

typedef enum { PID_BROWSER, PID_RENDERER } cef_process_id_t;
typedef cef_process_id_t CefProcessId;

// A null handler leaves that area to CEF's default behaviour.
class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
  virtual CefRefPtr<CefCommandHandler> GetCommandHandler() { return nullptr; }
  // Returning null does not suppress the menu. For that a client returns a handler whose
  // OnBeforeContextMenu clears the model.
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  // A class that implements both CefClient and CefDownloadHandler can return this here; the
  // CefRefPtr then counts a reference on the shared object.
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefFrameHandler> GetFrameHandler() { return nullptr; }
  // A returned handler takes over a request only if its OnRequestMediaAccessPermission returns
  // true; the inherited version returns false.
  virtual CefRefPtr<CefPermissionHandler> GetPermissionHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() {
    return nullptr;
  }
  // OnAfterCreated and OnBeforeClose reach the client only through this handler, so a client that
  // keeps browser references or counts open browsers needs it to know when to drop them.
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() {
    return nullptr;
  }
  // The handler gets the browser as an argument of each event, so one handler can serve several
  // browsers and tell them apart by GetIdentifier.
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // The frame is the one tied to the message, and source_process names the sender, PID_RENDERER
  // for a message that comes from a page's process.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) {
    // False reports the message as not handled; an override returns true for those it consumes.
    return false;
  }
};

#endif  // CEF_INCLUDE_CEF_CLIENT_H_
