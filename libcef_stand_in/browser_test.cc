// The stand-in's UI thread, tasks, browsers and navigations, as a client
// sees them through CEF's interfaces.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_closure_task.h"
#include "libcef_stand_in/testing/recording_client.h"

namespace {

using cef_stand_in::EmptyApp;
using cef_stand_in::RecordingClient;
using cef_stand_in::StandInTest;

// Smallest reference-counted object with a method to bind. The counter lives outside it, so the
// test can read it from its own thread.
class Counted : public CefBaseRefCounted {
 public:
  void Run(std::atomic<int>* runs) { ++*runs; }
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST_F(StandInTest, TasksRunOnTheUiThreadInOrderAndAfterTheirDelay) {
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  std::mutex mutex;
  std::vector<int> order;
  // A task that ran off the UI thread records its number negated, so the one comparison below
  // checks both order and thread.
  auto record = [&](int n) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(CefCurrentlyOn(TID_UI) ? n : -n);
  };
  const ULONGLONG start = GetTickCount64();
  std::atomic<ULONGLONG> delayed_at{0};
  // Posted before the others, so the 4 at the end comes from the delay and not from the posting
  // order.
  CefPostDelayedTask(TID_UI, base::BindOnce([&] {
                       delayed_at = GetTickCount64();
                       record(4);
                     }),
                     300);
  for (int n = 1; n <= 3; ++n)
    CefPostTask(TID_UI, base::BindOnce(record, n));
  for (int i = 0; i < 100 && !delayed_at; ++i)
    Sleep(10);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // Slightly under 300 because GetTickCount64 advances in steps of roughly 10 to 16 ms.
  EXPECT_GE(delayed_at - start, 290u);
  // Posting to the IO thread is refused, and the task never runs.
  EXPECT_FALSE(CefPostTask(TID_IO, base::BindOnce(record, 5)));
}

TEST_F(StandInTest, ABoundObjectLivesUntilItsTaskHasRun) {
  CefRefPtr<Counted> object = new Counted();
  std::atomic<int> runs{0};
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Holds up the UI thread until the event is set, so the next task can't have run when the
  // reference count is checked. The 10 s limit keeps a failing test from blocking the thread for
  // good.
  CefPostTask(TID_UI, base::BindOnce(
                          [](HANDLE event) { WaitForSingleObject(event, 10000); },
                          release));
  // Passes a raw pointer on purpose: the binding itself has to take the reference.
  CefPostTask(TID_UI, base::BindOnce(&Counted::Run, object.get(), &runs));
  EXPECT_FALSE(object->HasOneRef());  // the task holds one
  SetEvent(release);
  for (int i = 0; i < 100 && runs == 0; ++i)
    Sleep(10);
  EXPECT_EQ(runs, 1);
  // The task releases its reference only after Run has returned, so runs can reach 1 a little
  // earlier.
  for (int i = 0; i < 100 && !object->HasOneRef(); ++i)
    Sleep(10);
  EXPECT_TRUE(object->HasOneRef());
  CloseHandle(release);
}

TEST_F(StandInTest, ABrowserLivesFromOnAfterCreatedToOnBeforeClose) {
  CefRefPtr<RecordingClient> client = Open("data:text/html,<title>T</title>x");
  ASSERT_TRUE(client->WaitFor("title T"));
  CefRefPtr<CefBrowser> browser = client->browser();
  HWND window = browser->GetHost()->GetWindowHandle();
  EXPECT_TRUE(IsWindow(window));
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(client->WaitFor("before close, window gone"));
  EXPECT_FALSE(IsWindow(window));
  std::vector<std::string> events = client->events();
  EXPECT_EQ(events.front(), "created on ui=1");
  // DoClose comes directly before the final event, even though the close was forced.
  EXPECT_EQ(events[events.size() - 2], "do close");
  EXPECT_EQ(events.back(), "before close, window gone");
  // A closed browser has no frame to load into.
  EXPECT_FALSE(browser->GetMainFrame());
  EXPECT_FALSE(browser->GetHost()->GetWindowHandle());
}

TEST_F(StandInTest, TitleIsTheDocumentsTitleElseItsAddress) {
  const std::string untitled = "data:text/html,<p>no title</p>";
  CefRefPtr<RecordingClient> client = Open(untitled);
  EXPECT_TRUE(client->WaitFor("title " + untitled));
  client->browser()->GetMainFrame()->LoadURL(
      "data:text/html,<title> A &amp; B </title>");
  // The entity is decoded and the outer spaces are trimmed.
  EXPECT_TRUE(client->WaitFor("title A & B"));
}

TEST_F(StandInTest, ANavigationReplacedBeforeItEndsIsAborted) {
  CefRefPtr<RecordingClient> client = Open("data:text/html,first");
  ASSERT_TRUE(client->WaitFor("main loaded data:text/html,first"));
  CefRefPtr<CefFrame> frame = client->browser()->GetMainFrame();
  // From one UI task, so that the second load cannot end before the third
  // begins.
  ASSERT_TRUE(CefPostTask(TID_UI, base::BindOnce([frame] {
                            // Each LoadURL posts its own Navigate task. Both are queued before
                            // this task ends, so the result of "second" can only line up behind
                            // the start of "third".
                            frame->LoadURL("data:text/html,second");
                            frame->LoadURL("data:text/html,third");
                          })));
  ASSERT_TRUE(client->WaitFor("main loaded data:text/html,third"));
  // No waiting: the abort is reported when "third" starts, hence before it has loaded.
  EXPECT_TRUE(client->WaitFor("main error -3 ERR_ABORTED data:text/html,second", 0));
  for (const std::string& e : client->events())
    EXPECT_NE(e, "main loaded data:text/html,second");
}

TEST_F(StandInTest, SubFramesLoadOnTheirOwnAndFailOnTheirOwn) {
  CefRefPtr<RecordingClient> client = Open(
      "data:text/html,<iframe src=\"data:text/html,inner\"></iframe>"
      "<iframe src='kesto-unknown://x'></iframe>");
  EXPECT_TRUE(client->WaitFor("sub loaded data:text/html,inner"));
  EXPECT_TRUE(client->WaitFor(
      "sub error -302 ERR_UNKNOWN_URL_SCHEME kesto-unknown://x"));
  // The main frame and two sub frames; the one that failed still counts.
  EXPECT_EQ(client->browser()->GetFrameCount(), 3u);
}

// Runs the same fixture with the Chrome runtime on, where a failed load replaces the frame's text.
class ChromeRuntimeStandInTest : public StandInTest {
 protected:
  ChromeRuntimeStandInTest() : StandInTest(/*chrome_runtime=*/true) {}
};

TEST_F(ChromeRuntimeStandInTest, FailedLoadShowsChromesPageAndIsReported) {
  CefRefPtr<RecordingClient> client = Open("kesto-unknown://x");
  ASSERT_TRUE(client->WaitFor(
      "main error -302 ERR_UNKNOWN_URL_SCHEME kesto-unknown://x"));
  // The page text is held by an edit control that is a direct child of the browser's window.
  HWND view = FindWindowExW(client->browser()->GetHost()->GetWindowHandle(),
                            nullptr, L"EDIT", nullptr);
  // The page is drawn soon after the error, not at once.
  wchar_t text[256] = {};
  // Polls for at most 100 times 20 ms, so 2 s, and stops at the first text that isn't empty.
  for (int i = 0; i < 100 && !text[0]; ++i) {
    Sleep(20);
    GetWindowTextW(view, text, 256);
  }
  // Position 0 means that the page starts with this heading, the one for errors outside the
  // certificate range.
  EXPECT_EQ(std::wstring(text).find(L"This site can\u2019t be reached"), 0u)
      << "page text after 2 s: " << CefString(text).ToString();
}

TEST(StackTest, WinMainRunsAgainOnALargerStackOfTheSameThread) {
  // Static because win_main is passed as a plain function pointer, which a lambda with captures
  // can't become.
  static DWORD outer_thread;
  static int nested_result;
  outer_thread = GetCurrentThreadId();
  auto win_main = [](HINSTANCE, HINSTANCE, LPWSTR, int show) -> int {
    // Deeper than the 1 MiB that a thread has by default.
    volatile char deep[3 * 1024 * 1024];
    // Writing to both ends of the volatile array makes the code really use 3 MiB of stack.
    deep[0] = 1;
    deep[sizeof(deep) - 1] = 1;
    // A nested call is refused with -1 instead of switching stacks again.
    nested_result = CefRunWinMainWithPreferredStackSize(nullptr, nullptr,
                                                        nullptr, 0);
    // On the same thread this gives 41 + 1 = 42; otherwise -100 makes the check fail.
    return GetCurrentThreadId() == outer_thread ? show + deep[0] : -100;
  };
  EXPECT_EQ(CefRunWinMainWithPreferredStackSize(win_main, nullptr, nullptr, 41),
            42);
  EXPECT_EQ(nested_result, -1);
}

}  // namespace
