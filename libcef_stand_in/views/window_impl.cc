// Top-level windows of the views framework: created hidden at the
// delegate's preferred size, shown in its initial show state, closed only
// when the delegate lets them, and destroyed with their views.
#include "libcef_stand_in/views/window_impl.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "include/base/cef_logging.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef_stand_in/page_script.h"
#include "libcef_stand_in/views/browser_view_impl.h"
#include "libcef_stand_in/window_class.h"

namespace cef_stand_in {
namespace {

// WS_CLIPCHILDREN keeps the window's background painting out of the child windows that cover its
// client area. InitialBounds computes the frame from this same constant, so creation and
// measurement must keep using one style.
const DWORD kViewsWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
const int kUnitsDpi = 96;  // the framework's units are pixels at 96 DPI

// Every window from its creation until its native window is gone.
std::vector<CefRefPtr<WindowImpl>>& OpenWindows() {
  // Allocated once and never deleted, so no destructor releases windows during process exit.
  static auto* windows = new std::vector<CefRefPtr<WindowImpl>>();
  return *windows;
}

// Falls back to 96, a scale of one, when there is no screen DC or it reports no DPI.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen)
    ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kUnitsDpi;
}

// The outer bounds of a window whose client area is `size` in the
// framework's units, centred in the primary work area. Without a preferred
// size Windows places and sizes it.
cef_rect_t InitialBounds(const CefSize& size) {
  // One missing dimension is enough to leave the whole placement to Windows: 800 by 0 is treated
  // as no preference.
  if (size.width <= 0 || size.height <= 0)
    return {CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
  const int dpi = ScreenDpi();
  // Scales the client area to pixels: 800 by 600 at 144 DPI becomes 1200 by 900.
  RECT outer = {0, 0, MulDiv(size.width, dpi, kUnitsDpi),
                MulDiv(size.height, dpi, kUnitsDpi)};
  // Grows the rectangle outwards around the client area, so left and top usually turn negative;
  // the outer size must therefore be taken as differences.
  AdjustWindowRectEx(&outer, kViewsWindowStyle, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  // The full primary screen stays in place as the fallback if the work area cannot be read.
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN),
               GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // In a work area from 0 to 1920, a width of 1216 gives x = (1920 - 1216) / 2 = 352. A window
  // larger than the work area would give a negative offset; the clamp puts it at the left and top
  // edges, so its title bar stays on screen.
  const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
  const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
  return cef_rect_t{x, y, width, height};
}

int ShowCommand(cef_show_state_t state) {
  switch (state) {
    case CEF_SHOW_STATE_NORMAL:
      return SW_SHOWNORMAL;
    case CEF_SHOW_STATE_MINIMIZED:
      return SW_SHOWMINIMIZED;
    case CEF_SHOW_STATE_MAXIMIZED:
      return SW_SHOWMAXIMIZED;
    default:
      LOG(WARNING) << "show state " << state
                   << " is not provided; the window shows normally";
      return SW_SHOWNORMAL;
  }
}

}  // namespace

WindowImpl::WindowImpl(CefRefPtr<CefWindowDelegate> delegate)
    : delegate_(delegate) {}

WindowImpl::~WindowImpl() = default;

bool WindowImpl::Create() {
  CEF_REQUIRE_UI_THREAD();
  RegisterWindowClass(kViewsWindowClass, WindowProc);
  // The delegate is asked before the native window exists, so GetWindowHandle still returns null
  // during these two calls.
  const CefSize size =
      delegate_ ? delegate_->GetPreferredSize(this) : CefSize();
  if (delegate_)
    initial_show_state_ = delegate_->GetInitialShowState(this);
  const cef_rect_t bounds = InitialBounds(size);
  // `this` travels through the creation parameters to WM_NCCREATE, where WindowProc stores it and
  // sets hwnd_. Messages sent during creation therefore already reach this object, before the call
  // returns.
  HWND hwnd = CreateWindowExW(0, kViewsWindowClass, L"", kViewsWindowStyle,
                              bounds.x, bounds.y, bounds.width, bounds.height,
                              nullptr, nullptr, GetModuleHandleW(nullptr),
                              this);
  if (!hwnd) {
    LOG(ERROR) << "views window creation failed: " << GetLastError();
    return false;
  }
  // This reference keeps the window alive when the caller drops its own. It is taken before
  // OnWindowCreated, in which the delegate can already add views and show the window.
  OpenWindows().push_back(this);
  if (delegate_)
    delegate_->OnWindowCreated(this);
  return true;
}

void WindowImpl::RequestFocus() {
  CEF_REQUIRE_UI_THREAD();
  if (hwnd_)
    SetFocus(hwnd_);
}

void WindowImpl::AddChildView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<BrowserViewImpl> child = BrowserViewImpl::FromView(view);
  if (!child) {
    LOG(ERROR) << "only browser views can be added to a window";
    return;
  }
  if (child->in_window()) {
    LOG(ERROR) << "the view is in a window already";
    return;
  }
  if (!hwnd_) {
    LOG(ERROR) << "the window is gone";
    return;
  }
  // Layout walks the native child windows, not children_, so it has to follow AttachTo for the new
  // view to be sized.
  children_.push_back(child);
  child->AttachTo(this);
  Layout();
}

void WindowImpl::Show() {
  CEF_REQUIRE_UI_THREAD();
  if (!hwnd_)
    return;
  // The initial show state counts only for the first call; later calls use SW_SHOW, which keeps
  // the window's current size and position.
  ShowWindow(hwnd_, shown_ ? SW_SHOW : ShowCommand(initial_show_state_));
  shown_ = true;
}

void WindowImpl::Close() {
  CEF_REQUIRE_UI_THREAD();
  // Asynchronous, like the user's close: the caller may still use the
  // window when this returns.
  if (hwnd_)
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void WindowImpl::SetTitle(const CefString& title) {
  CEF_REQUIRE_UI_THREAD();
  if (hwnd_)
    SetWindowTextW(hwnd_, title.ToWString().c_str());
}

// Gives each direct child the whole client area, so several views lie on top of one another
// instead of sharing the space. Runs on WM_SIZE and after a view is added. The client rectangle
// starts at 0,0, so its right and bottom are the width and height.
void WindowImpl::Layout() {
  if (!hwnd_)
    return;
  RECT area;
  GetClientRect(hwnd_, &area);
  for (HWND child = ::GetWindow(hwnd_, GW_CHILD); child;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    MoveWindow(child, 0, 0, area.right, area.bottom, TRUE);
  }
}

// A window without a delegate closes at once; a refusal from CanClose leaves it untouched, and a
// later request asks again.
void WindowImpl::OnCloseRequest() {
  if (!delegate_ || delegate_->CanClose(this))
    DestroyWindow(hwnd_);
}

// Runs on WM_DESTROY, while hwnd_, the views and the delegate are still set; OnNativeWindowGone
// drops them afterwards.
void WindowImpl::OnDestroy() {
  if (delegate_)
    delegate_->OnWindowDestroyed(this);
}

void WindowImpl::OnNativeWindowGone() {
  // The list may hold the last other reference, so this one keeps the object alive until the
  // function ends.
  CefRefPtr<WindowImpl> self = this;
  hwnd_ = nullptr;
  for (auto& child : children_)
    child->Detach();
  children_.clear();
  // A delegate that keeps a reference to its window would otherwise form a cycle, and neither
  // would be freed.
  delegate_ = nullptr;
  auto& open = OpenWindows();
  open.erase(std::remove(open.begin(), open.end(), self), open.end());
}

LRESULT CALLBACK WindowImpl::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                        LPARAM lparam) {
  // Messages that arrive before this one find no stored pointer and take the default handling
  // below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<WindowImpl*>(create->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window =
      reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_SIZE:
      window->Layout();
      break;
    case WM_COPYDATA:
      // Page-script commands come to the top-level window; they are for
      // the browser of its first view.
      return window->children_.empty() || !window->children_[0]->browser()
                 ? FALSE
                 : OnPageScriptCopyData(window->children_[0]->browser().get(),
                                        lparam);
    // Returning here keeps the message from DefWindowProcW, which would destroy the window even
    // after the delegate refused.
    case WM_CLOSE:
      window->OnCloseRequest();
      return 0;
    case WM_DESTROY:
      window->OnDestroy();
      break;
    case WM_NCDESTROY:
      // The pointer is cleared first because the next call may delete the object; after it, only
      // the local `hwnd` may be used.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      window->OnNativeWindowGone();
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void DestroyAllWindowsNow() {
  CEF_REQUIRE_UI_THREAD();
  // DestroyWindow runs WM_NCDESTROY before it returns, which erases the window from the list, so
  // the loop walks a copy. The copy also keeps each object alive until its turn; one whose native
  // window went in the meantime has a null handle and is skipped.
  std::vector<CefRefPtr<WindowImpl>> open = OpenWindows();
  for (auto& window : open) {
    if (HWND hwnd = window->GetWindowHandle())
      DestroyWindow(hwnd);
  }
}

}  // namespace cef_stand_in

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(
    CefRefPtr<CefWindowDelegate> delegate) {
  if (!CefCurrentlyOn(TID_UI)) {
    LOG(ERROR) << "views windows are created on the UI thread";
    return nullptr;
  }
  // This reference holds the object while Create passes `this` to the delegate, before the
  // framework's list has it.
  CefRefPtr<cef_stand_in::WindowImpl> window =
      new cef_stand_in::WindowImpl(delegate);
  if (!window->Create())
    return nullptr;
  return window.get();
}
