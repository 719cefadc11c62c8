// The view of a browser's page: a read-only edit control in the browser's
// window that shows its frames' texts one after another, cut to a bounded
// prefix. The edit control lays its whole text out again at every change,
// in time that grows with its lines and faster still with their length, so
// it gets few lines, none long, and at most one change per interval however
// many frames commit.
#ifndef LIBCEF_STAND_IN_PAGE_VIEW_H_
#define LIBCEF_STAND_IN_PAGE_VIEW_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cef_stand_in {

class PageView {
 public:
  // The most characters of a page that are shown; a frame keeps no more.
  static constexpr size_t kMaxShownChars = 4 * 1024;
  // Longer lines go on in the next line.
  static constexpr size_t kMaxLineChars = 256;
  // The most lines shown, about what a maximized window holds.
  static constexpr size_t kMaxShownLines = 50;
  // The least time between two changes of the shown text.
  static constexpr ULONGLONG kRedrawIntervalMs = 100;

  void Create(HWND parent);
  // The parent's destruction destroys the control.
  void Detach() { edit_ = nullptr; }
  void Resize(HWND parent);
  HWND edit() const { return edit_; }

  // Shows the texts, the non-empty ones separated by an empty line, up to
  // kMaxShownChars and kMaxShownLines. Text that is shown already is not set
  // again.
  void Show(const std::vector<const std::wstring*>& texts);

  // How long a redraw asked for now should wait to keep the interval.
  ULONGLONG DelayBeforeRedraw() const;

 private:
  HWND edit_ = nullptr;
  std::wstring shown_;        // as the control has it
  ULONGLONG last_shown_ = 0;  // GetTickCount64() of the last change
};

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_PAGE_VIEW_H_
