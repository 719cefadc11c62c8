// With CEF's Chrome runtime (the program runs with --enable-chrome-runtime)
// the client leaves failed loads to Chrome's own error pages.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "include/cef_browser.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/recovery_test_util.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;

class ChromeRuntimeTest : public testing_util::RecoveryTest {};

TEST_F(ChromeRuntimeTest, FailedLoadsShowNothingOfTheClientsAndStartNothing) {
  ASSERT_TRUE(UsesChromeRuntime());
  OpenBrowser("data:text/html,<p>start</p>");
  StubTimeSource(true, 0, 0);
  CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
  const std::string before = frame->GetURL().ToString();
  for (cef_errorcode_t code : {ERR_CERT_DATE_INVALID, ERR_NAME_NOT_RESOLVED}) {
    RunOnUi([&] {
      handler_->OnLoadError(browser_, frame, code, "error", "https://kesto.test/");
    });
  }
  Sleep(2500);
  EXPECT_EQ(frame->GetURL().ToString(), before);
  EXPECT_FALSE(RecoveryStarted());
  EXPECT_EQ(testing_util::Stub().calls, 0);
}

}  // namespace
