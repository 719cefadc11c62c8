// Stand-in for CEF 109: the application object and CEF's life cycle.
#ifndef CEF_INCLUDE_CEF_APP_H_
#define CEF_INCLUDE_CEF_APP_H_

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/internal/cef_types_wrappers.h"
#include "include/internal/cef_win.h"

class CefSchemeRegistrar;
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefRenderProcessHandler : public virtual CefBaseRefCounted {};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() {
    return nullptr;
  }
};

// Runs a sub-process (CEF's --type= switch) to its end and returns its exit
// code; -1 in the browser process.
int CefExecuteProcess(const CefMainArgs& args,
                      CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);

// Starts CEF in the browser process; with multi_threaded_message_loop CEF
// runs its own UI thread and calls the application there.
bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// Stops CEF; on the thread that called CefInitialize.
void CefShutdown();

// Runs CEF's message loop on the calling thread until CefQuitMessageLoop;
// not used with multi_threaded_message_loop.
void CefRunMessageLoop();
// Ends CefRunMessageLoop; no effect with multi_threaded_message_loop.
void CefQuitMessageLoop();

// Makes the process DPI aware before any window exists.
void CefEnableHighDPISupport();

typedef int(APIENTRY* wWinMainPtr)(HINSTANCE hInstance,
                                   HINSTANCE hPrevInstance,
                                   LPWSTR lpCmdLine,
                                   int nCmdShow);

// Runs wWinMain again on a larger stack on the same thread and returns its
// exit code; -1 when the caller already runs on that stack.
int CefRunWinMainWithPreferredStackSize(wWinMainPtr wWinMain,
                                        HINSTANCE hInstance,
                                        LPWSTR lpCmdLine,
                                        int nCmdShow);

#endif  // CEF_INCLUDE_CEF_APP_H_
