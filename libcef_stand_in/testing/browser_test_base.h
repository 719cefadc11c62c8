// Tests only: CEF started for the browsers of a test, with an application
// that creates nothing, and stopped at the test's end.
#ifndef LIBCEF_STAND_IN_TESTING_BROWSER_TEST_BASE_H_
#define LIBCEF_STAND_IN_TESTING_BROWSER_TEST_BASE_H_

#include <string>

#include "gtest/gtest.h"
#include "include/cef_client.h"

namespace cef_stand_in {

class BrowserTestBase : public testing::Test {
 protected:
  explicit BrowserTestBase(bool chrome_runtime = false)
      : chrome_runtime_(chrome_runtime) {}

  void SetUp() override;
  void TearDown() override;

  // Asks for a browser of `client` on `url` in a window of its own.
  static bool CreatePopupBrowser(CefRefPtr<CefClient> client,
                                 const std::string& url);

 private:
  const bool chrome_runtime_;
};

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_BROWSER_TEST_BASE_H_
