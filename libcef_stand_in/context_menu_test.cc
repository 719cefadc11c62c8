// The context menu: the page view's own menu never opens; a right-click or
// the context-menu key asks the client's handler and shows what remains.
#include "libcef_stand_in/context_menu.h"

#include <windows.h>

#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "include/cef_context_menu_handler.h"
#include "libcef_stand_in/testing/menu_windows.h"
#include "libcef_stand_in/testing/recording_client.h"

namespace cef_stand_in {
namespace {

enum class Handling { kNoHandler, kLeave, kClear, kClearAndAddOne };

// Client and handler in one object, so the handler's calls land in the same event list as the
// page's.
class MenuClient : public RecordingClient, public CefContextMenuHandler {
 public:
  explicit MenuClient(Handling handling) : handling_(handling) {}

  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return handling_ == Handling::kNoHandler ? nullptr : this;
  }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override {
    // Recorded before the model is changed, so the count is that of the offered items in every
    // case: "menu of 6 at 20,30 main 1".
    Add("menu of " + std::to_string(model->GetCount()) + " at " +
        std::to_string(params->GetXCoord()) + "," +
        std::to_string(params->GetYCoord()) + " main " +
        std::to_string(frame->IsMain()));
    if (handling_ == Handling::kClear || handling_ == Handling::kClearAndAddOne)
      model->Clear();
    if (handling_ == Handling::kClearAndAddOne)
      model->AddItem(MENU_ID_RELOAD, "Reload");
  }

 private:
  const Handling handling_;
  IMPLEMENT_REFCOUNTING(MenuClient);
};

enum class Input { kRightClick, kMenuKey, kCaption };

struct MenuCase {
  const char* name;
  Handling handling;
  Input input;
  bool handler_asked;
  int items;  // of the menu that opens; 0 for none, -1 for one not ours
};

// Lets a failed test print the case's name instead of its bytes.
void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

class ContextMenuTest : public StandInTest,
                        public testing::WithParamInterface<MenuCase> {};

TEST_P(ContextMenuTest, ShowsWhatTheHandlerLeaves) {
  const MenuCase& c = GetParam();
  CefRefPtr<MenuClient> client = Open<MenuClient>(
      "data:text/html,<title>page</title>text", new MenuClient(c.handling));
  // The title shows that the page has arrived, before any input is sent.
  ASSERT_TRUE(client->WaitFor("title page")) << "the page's title";
  HWND window = client->browser()->GetHost()->GetWindowHandle();
  HWND view = FindWindowExW(window, nullptr, L"EDIT", nullptr);
  ASSERT_TRUE(view);
  // The search covers the whole process, so a menu left open earlier would pass for this one.
  ASSERT_FALSE(FindOpenMenu(GetCurrentProcessId()));

  if (c.input == Input::kCaption) {
    PostCaptionContextMenu(window);
    // An open menu runs this task in its own loop, so it shows by then.
    RunOnUi([] {});
  } else {
    ASSERT_TRUE(RightClick(view, 20, 30, c.input == Input::kMenuKey))
        << "the input was not handled within 5 s";
  }
  // When no menu is expected, one look is enough, because the input has been handled by now.
  // Otherwise the menu may still be on its way, so the search waits.
  HWND menu = c.items == 0 ? FindOpenMenu(GetCurrentProcessId())
                           : WaitForOpenMenu(GetCurrentProcessId(), 5000);
  if (c.items == 0) {
    EXPECT_FALSE(menu) << "a menu opened";
  } else {
    ASSERT_TRUE(menu) << "no menu opened within 5 s";
    if (c.items > 0) {
      // The popup's window hands out its menu handle on request. Separators count as items: five
      // commands and one separator make 6.
      HMENU items = reinterpret_cast<HMENU>(
          SendMessageW(menu, MN_GETHMENU, 0, 0));
      EXPECT_EQ(GetMenuItemCount(items), c.items);
    }
    // The menu must go before the next case, which starts by checking that none is open.
    EXPECT_TRUE(CloseMenu(window, GetCurrentProcessId()))
        << "the menu did not close within 5 s";
  }
  bool asked = false;
  for (const std::string& event : client->events())
    asked = asked || event.starts_with("menu of 6 at ");
  EXPECT_EQ(asked, c.handler_asked);
  if (c.input == Input::kRightClick && c.handler_asked) {
    // The click is given in the view's coordinates, but the handler reports those of the browser's
    // window. The wait of 0 means that the event must already be there.
    POINT at = {20, 30};
    MapWindowPoints(view, window, &at, 1);
    EXPECT_TRUE(client->WaitFor("menu of 6 at " + std::to_string(at.x) + "," +
                                    std::to_string(at.y) + " main 1",
                                0));
  }
}

// The caption case uses a handler that clears the model, so a menu built from that model could not
// open; the one that shows must be the window's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextMenuTest,
    testing::Values(
        MenuCase{"ItemsLeft", Handling::kLeave, Input::kRightClick, true, 6},
        MenuCase{"ItemsLeftKey", Handling::kLeave, Input::kMenuKey, true, 6},
        MenuCase{"NoHandler", Handling::kNoHandler, Input::kRightClick, false,
                 6},
        MenuCase{"OneItemLeft", Handling::kClearAndAddOne, Input::kRightClick,
                 true, 1},
        MenuCase{"Cleared", Handling::kClear, Input::kRightClick, true, 0},
        MenuCase{"ClearedKey", Handling::kClear, Input::kMenuKey, true, 0},
        // The caption keeps the window's own menu.
        MenuCase{"Caption", Handling::kClear, Input::kCaption, false, -1}),
    [](const testing::TestParamInfo<MenuCase>& info) {
      // Becomes part of the test's name, so it must be unique and hold only letters and digits.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace cef_stand_in
