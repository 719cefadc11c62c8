// Prints the UI thread's task latency (a task posted every 10 ms, its delay
// measured) as median and maximum: at rest, during a clock recovery's NTP
// walk, and while a second certificate-date error arrives during that walk.
// The NTP servers are local and silent, so the walk lasts.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/cefsimple/simple_handler.h"
#include "tests/cefsimple/testing/fake_ntp_server.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::RunOnUi;

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * now.QuadPart / frequency.QuadPart;
}

std::mutex g_mutex;
std::vector<double> g_delays;

void RecordDelay(double posted_at) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_delays.push_back(NowMs() - posted_at);
}

// Posts a task every 10 ms for `duration_ms` and reports their delays.
void Measure(const char* phase, DWORD duration_ms) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delays.clear();
  }
  const double end = NowMs() + duration_ms;
  while (NowMs() < end) {
    CefPostTask(TID_UI, base::BindOnce(&RecordDelay, NowMs()));
    Sleep(10);
  }
  Sleep(200);
  std::vector<double> delays;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    delays = g_delays;
  }
  std::sort(delays.begin(), delays.end());
  printf("%-48s median %7.2f ms   max %7.2f ms   (%zu tasks)\n", phase,
         delays.empty() ? 0 : delays[delays.size() / 2],
         delays.empty() ? 0 : delays.back(), delays.size());
}

}  // namespace

int main() {
  // The browser's renderer process runs this program too.
  const int exit_code =
      CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), nullptr, nullptr);
  if (exit_code >= 0)
    return exit_code;
  ntp_testing::FakeNtpServer ntp({}, ntp_testing::NtpReply::Silent());
  if (!testing_util::StartCef())
    return 1;
  CefRefPtr<SimpleHandler> handler;
  RunOnUi([&] { handler = new SimpleHandler(false, nullptr); });
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "benchmark");
  CefBrowserHost::CreateBrowser(info, handler.get(), "data:text/html,page",
                                CefBrowserSettings(), nullptr, nullptr);
  Sleep(1000);
  auto certificate_error = [&] {
    RunOnUi([&] {
      CefRefPtr<CefBrowser> browser =
          SimpleHandlerTestPeer::Browsers(handler.get()).front();
      handler->OnLoadError(browser, browser->GetMainFrame(),
                           ERR_CERT_DATE_INVALID, "ERR_CERT_DATE_INVALID",
                           "https://kesto.test/");
    });
  };
  Measure("at rest", 3000);
  certificate_error();
  Sleep(4500);  // the recovery's two pauses, then its walk
  Measure("during the NTP walk", 5000);
  certificate_error();
  Measure("a second certificate error during the walk", 5000);
  fflush(stdout);
  // The walk would go on for a minute; the figures are in.
  ExitProcess(0);
}
