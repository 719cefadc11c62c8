// The client handler's core against the CEF stand-in: the browser list, the
// closing of all browsers, and the end of the main loop with and without a
// restart request.
#include "tests/cefsimple/simple_handler.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_bind.h"
#include "include/cef_browser.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/cefsimple/main.h"
#include "tests/cefsimple/testing/fake_browser.h"
#include "tests/cefsimple/testing/simple_handler_test_peer.h"
#include "tests/cefsimple/testing/ui_test_util.h"

namespace {

using testing_util::FakeBrowser;
using testing_util::HasQuit;
using testing_util::RunOnUi;
using testing_util::ScopedLogFile;
using testing_util::WaitForQuit;
using testing_util::WaitOnUi;

// Each entry is a browser id with the force flag it was asked to close with, appended in call
// order, so one comparison checks the targets, their order and the flag.
typedef std::vector<std::pair<int, bool>> CloseCalls;

class SimpleHandlerTest : public testing_util::CefTest {
 protected:
  void TearDown() override {
    // A test that released its handler itself leaves null here. In every other case the destructor
    // runs before the base class takes anything down.
    if (handler_)
      ReleaseHandler();
    testing_util::CefTest::TearDown();
  }

  void MakeHandler() {
    // No Views and no module handle. handler_ then holds the only reference, which the HasOneRef
    // checks start from.
    RunOnUi([this] { handler_ = new SimpleHandler(false, nullptr); });
  }

  // Drops the test's reference on the UI thread, where CEF drops its own.
  void ReleaseHandler() {
    // When this is the last reference, the destructor runs inside the task, so the tests can check
    // its effects as soon as this call returns.
    RunOnUi([this] { handler_ = nullptr; });
  }

  // Waits for a total of `count` listed browsers, not for `count` more, so the handler must have
  // none when this is called.
  void OpenBrowsers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      CefWindowInfo info;
      info.SetAsPopup(nullptr, "test");
      ASSERT_TRUE(CefBrowserHost::CreateBrowser(
          info, handler_.get(), "data:text/html,page" + std::to_string(i),
          CefBrowserSettings(), nullptr, nullptr));
    }
    // CreateBrowser only accepts the request. The list grows later, when the handler learns of the
    // new browser on the UI thread.
    ASSERT_TRUE(WaitOnUi([&] { return Browsers().size() == count; }));
  }

  // The copies hold references, so a browser taken from here stays usable after the handler has
  // dropped it from its list.
  std::vector<CefRefPtr<CefBrowser>> Browsers() {
    return SimpleHandlerTestPeer::Browsers(handler_.get());
  }

  // Lists fake browsers 1 to `count` with the handler.
  std::shared_ptr<CloseCalls> AddFakeBrowsers(int count) {
    // Shared with the callback in each fake browser, since the handler's list may keep those
    // browsers longer than the test keeps its own pointer.
    auto calls = std::make_shared<CloseCalls>();
    RunOnUi([&] {
      for (int id = 1; id <= count; ++id) {
        // Reports the browser as CEF would, without a window. Ids rise with age, so ascending ids
        // in the calls mean oldest first.
        handler_->OnAfterCreated(new FakeBrowser(
            id, [calls](int id, bool force) { calls->emplace_back(id, force); }));
      }
    });
    return calls;
  }

  // Declared before handler_ and so destroyed after it.
  ScopedLogFile log_;
  CefRefPtr<SimpleHandler> handler_;
};

// Instance() adds no reference, so it has to become null again with the last release; otherwise
// callers would get a pointer to a destroyed handler.
TEST_F(SimpleHandlerTest, InstanceIsTheOneHandlerWhileItLives) {
  RunOnUi([] { EXPECT_EQ(SimpleHandler::Instance(), nullptr); });
  MakeHandler();
  RunOnUi([this] { EXPECT_EQ(SimpleHandler::Instance(), handler_.get()); });
  ReleaseHandler();
  RunOnUi([] { EXPECT_EQ(SimpleHandler::Instance(), nullptr); });
}

TEST_F(SimpleHandlerTest, GettersHandOutTheHandlerWithAReferenceOrNothing) {
  MakeHandler();
  SimpleHandler* h = handler_.get();
  EXPECT_TRUE(h->HasOneRef());
  typedef std::function<CefRefPtr<CefBaseRefCounted>()> Getter;
  // Wrapping the getters in one function type converts their different interface pointers to the
  // common base, so a single loop can check them all.
  const std::pair<const char*, Getter> own[] = {
      {"context menu", [h] { return h->GetContextMenuHandler(); }},
      {"display", [h] { return h->GetDisplayHandler(); }},
      {"download", [h] { return h->GetDownloadHandler(); }},
      {"permission", [h] { return h->GetPermissionHandler(); }},
      {"life span", [h] { return h->GetLifeSpanHandler(); }},
      {"load", [h] { return h->GetLoadHandler(); }},
  };
  for (const auto& [name, getter] : own) {
    SCOPED_TRACE(name);
    {
      CefRefPtr<CefBaseRefCounted> result = getter();
      // The result points to a base part of the object; dynamic_cast leads back to the whole
      // handler, whichever interface was returned.
      EXPECT_EQ(dynamic_cast<SimpleHandler*>(result.get()), h);
      EXPECT_FALSE(h->HasOneRef());
    }
    // The inner scope has ended, so a count above one here would mean that the getter leaked a
    // reference.
    EXPECT_TRUE(h->HasOneRef());
  }

  // The handler overrides none of these getters. Null tells CEF to keep its default behavior for
  // that area.
  EXPECT_FALSE(h->GetAudioHandler());
  EXPECT_FALSE(h->GetCommandHandler());
  EXPECT_FALSE(h->GetDialogHandler());
  EXPECT_FALSE(h->GetDragHandler());
  EXPECT_FALSE(h->GetFindHandler());
  EXPECT_FALSE(h->GetFocusHandler());
  EXPECT_FALSE(h->GetFrameHandler());
  EXPECT_FALSE(h->GetJSDialogHandler());
  EXPECT_FALSE(h->GetKeyboardHandler());
  EXPECT_FALSE(h->GetPrintHandler());
  EXPECT_FALSE(h->GetRenderHandler());
  EXPECT_FALSE(h->GetRequestHandler());
  // False means that the message was not handled.
  EXPECT_FALSE(h->OnProcessMessageReceived(nullptr, nullptr, PID_RENDERER,
                                           nullptr));
  EXPECT_TRUE(h->HasOneRef());
}

TEST_F(SimpleHandlerTest, CloseBrowserWindowsOnTheUiThreadAsksOldestFirst) {
  MakeHandler();
  RunOnUi([this] {
    handler_->CloseBrowserWindows(true);  // no browser: nothing to ask
    EXPECT_FALSE(handler_->DoClose(nullptr));
  });
  std::shared_ptr<CloseCalls> calls = AddFakeBrowsers(3);
  RunOnUi([this] { handler_->CloseBrowserWindows(true); });
  EXPECT_EQ(*calls, (CloseCalls{{1, true}, {2, true}, {3, true}}));
  calls->clear();
  RunOnUi([this] {
    handler_->CloseBrowserWindows(false);
    // False from DoClose lets the close go on. It must not remove the browser, as the size check
    // below shows.
    for (auto& browser : Browsers())
      EXPECT_FALSE(handler_->DoClose(browser));
  });
  EXPECT_EQ(*calls, (CloseCalls{{1, false}, {2, false}, {3, false}}));
  EXPECT_EQ(Browsers().size(), 3u);  // entries leave only in OnBeforeClose
}

TEST_F(SimpleHandlerTest, CloseBrowserWindowsFromAWorkerPostsOneTask) {
  MakeHandler();
  std::shared_ptr<CloseCalls> calls = AddFakeBrowsers(3);
  // Hold the UI thread so that the posted task cannot run yet.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The UI thread runs its tasks in order, so this one blocks whatever the handler posts next, for
  // 10 seconds at most.
  CefPostTask(TID_UI, base::BindOnce(
                          [](HANDLE event) { WaitForSingleObject(event, 10000); },
                          release));
  handler_->CloseBrowserWindows(false);  // this test thread is no UI thread
  // A handler that walked its list directly on this thread would have recorded calls by now.
  EXPECT_TRUE(calls->empty());
  SetEvent(release);
  EXPECT_TRUE(WaitOnUi([&] { return calls->size() == 3; }));
  EXPECT_EQ(*calls, (CloseCalls{{1, false}, {2, false}, {3, false}}));
  // The close calls were queued behind the waiting task, so nothing uses the event any more.
  CloseHandle(release);
}

TEST_F(SimpleHandlerTest, ClosingOneOfTwoBrowsersRemovesOnlyThatOne) {
  MakeHandler();
  OpenBrowsers(2);
  std::vector<CefRefPtr<CefBrowser>> browsers = Browsers();
  browsers[0]->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitOnUi([&] { return Browsers().size() == 1; }));
  // Checks which browser is left, not just how many: removing the wrong entry would also give a
  // size of 1.
  EXPECT_TRUE(Browsers()[0]->IsSame(browsers[1]));
  EXPECT_FALSE(HasQuit());
}

TEST_F(SimpleHandlerTest, LastCloseEndsTheMainLoopWithOrWithoutRestart) {
  struct Case {
    bool restart_pending;
    int64_t filetime;
    bool tagged;
    int32_t kind;
  };
  // The flag alone decides whether there is a restart: the second row has a time but no flag and
  // ends plainly. With the flag set, time 0 asks for a plain restart and any other value, even -5,
  // for an elevated one that sets the clock.
  const Case cases[] = {
      {false, 0, false, 0},
      {false, 133801632000000000, false, 0},
      {true, 0, true, kRestartPlain},
      {true, 133801632000000000, true, kRestartElevatedSetTime},
      {true, -5, true, kRestartElevatedSetTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.restart_pending << " " << c.filetime);
    // A separate log for each row, so that the count of one INFO line below does not include lines
    // of earlier rows.
    ScopedLogFile log(L"case");
    MakeHandler();
    OpenBrowsers(2);
    SimpleHandlerTestPeer::SetRestart(handler_.get(), c.restart_pending,
                                      c.filetime);
    handler_->CloseBrowserWindows(true);
    MSG msg;
    ASSERT_TRUE(WaitForQuit(&msg));
    EXPECT_TRUE(Browsers().empty());
    std::vector<std::string> info = log.Texts("INFO");
    if (c.tagged) {
      ASSERT_EQ(msg.wParam, kRestartMessageTag);
      // The quit message carries the request as a raw pointer. Whoever receives it owns it, which
      // is why the test deletes it below.
      auto* request = reinterpret_cast<RestartRequest*>(msg.lParam);
      ASSERT_NE(request, nullptr);
      EXPECT_EQ(request->kind, c.kind);
      EXPECT_EQ(request->filetime, c.filetime);
      // The entry takes only the request that the handler registered.
      EXPECT_EQ(g_posted_restart_request.exchange(nullptr), request);
      delete request;
      ASSERT_EQ(info.size(), 1u);
      EXPECT_EQ(info[0], "posting the message to the handler,timestamp:" +
                             std::to_string(c.filetime));
    } else {
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
      EXPECT_TRUE(info.empty());
    }
    EXPECT_FALSE(HasQuit(0));  // exactly one message
    ReleaseHandler();
  }
}

// The decision falls when the last browser closes. A flag set afterwards must neither change that
// message nor send another.
TEST_F(SimpleHandlerTest, RestartFlagSetAfterTheLastCloseCausesNoRestart) {
  MakeHandler();
  OpenBrowsers(1);
  handler_->CloseBrowserWindows(true);
  MSG msg;
  ASSERT_TRUE(WaitForQuit(&msg));
  EXPECT_EQ(msg.wParam, 0u);
  SimpleHandlerTestPeer::SetRestart(handler_.get(), true, 42);
  EXPECT_FALSE(HasQuit());
}

TEST_F(SimpleHandlerTest, FailedRestartPostEndsWithAPlainQuit) {
  // A main thread that has no message queue yet: posts to it fail until it
  // makes one.
  HANDLE make_queue = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::promise<MSG> received;
  // Zero until the thread runs; no Windows thread has the id 0.
  std::atomic<DWORD> main_thread_id{0};
  std::thread main_thread([&] {
    main_thread_id = GetCurrentThreadId();
    WaitForSingleObject(make_queue, INFINITE);
    MSG msg;
    // The first call creates the thread's queue. WM_QUIT makes GetMessageW return 0 and leaves
    // that message in `msg`, which is then handed to the test.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    received.set_value(msg);
  });
  while (!main_thread_id)
    Sleep(1);
  // The handler's posts now go to the thread without a queue instead of this one.
  g_main_thread_id = main_thread_id;

  MakeHandler();
  OpenBrowsers(1);
  SimpleHandlerTestPeer::SetRestart(handler_.get(), true, 7);
  handler_->CloseBrowserWindows(true);
  std::string error;
  // Up to 200 rounds of 20 ms, about 4 seconds, for the error line to appear.
  for (int i = 0; i < 200 && error.empty(); ++i) {
    Sleep(20);
    for (const std::string& text : log_.Texts("ERROR"))
      error = text;
  }
  EXPECT_EQ(error,
            "posting the message to the handler failed due to error code " +
                std::to_string(ERROR_INVALID_THREAD_ID));
  // The queue appears only after the failure was logged, so the WM_QUIT received below cannot be
  // the restart post that failed.
  SetEvent(make_queue);
  std::future<MSG> quit = received.get_future();
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  MSG msg = quit.get();
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  // The freed request is no longer registered.
  EXPECT_EQ(g_posted_restart_request.load(), nullptr);
  main_thread.join();
  CloseHandle(make_queue);
  // Points the posts back at this thread for the tests that follow.
  g_main_thread_id = GetCurrentThreadId();
}

TEST_F(SimpleHandlerTest, DestructionWaitsForARunningRecoveryTask) {
  MakeHandler();
  std::atomic<bool> task_ended{false};
  SimpleHandlerTestPeer::SetTimeTask(
      handler_.get(), std::async(std::launch::async, [&task_ended] {
        // Long enough that a destructor which did not wait would return while task_ended is still
        // false.
        Sleep(500);
        task_ended = true;
        return true;
      }));
  ReleaseHandler();
  EXPECT_TRUE(task_ended);
}

}  // namespace
