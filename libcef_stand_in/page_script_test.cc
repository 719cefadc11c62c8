// The page-script interface, in process and by WM_COPYDATA, and the media
// requests that it causes: the permission handler's arguments, its answers
// and CEF's default refusal.
#include "libcef_stand_in/page_script.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "include/cef_permission_handler.h"
#include "libcef_stand_in/testing/recording_client.h"
#include "libcef_stand_in/testing/scoped_log_file.h"

namespace cef_stand_in {
namespace {

// A main document with one data: sub-frame.
const char kPage[] =
    "data:text/html,<title>page</title><iframe src=\"data:text/html,in\">"
    "</iframe>";

// What the client does with a media request: offer no handler at all, return false, answer through
// the callback with all, one or too many of the bits, or let the callback go unanswered.
enum class Answer { kNoHandler, kDecline, kGrantAll, kGrantAudio, kTooMuch,
                    kDrop };

class MediaClient : public RecordingClient, public CefPermissionHandler {
 public:
  explicit MediaClient(Answer answer) : answer_(answer) {}

  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override {
    // Null makes RequestMediaAccess refuse by itself, without asking anyone.
    return answer_ == Answer::kNoHandler ? nullptr : this;
  }
  bool OnRequestMediaAccessPermission(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
      const CefString& requesting_origin, uint32_t requested_permissions,
      CefRefPtr<CefMediaAccessCallback> callback) override {
    // Recorded before any answer is given, so a test can see the request whatever the answer is. A
    // request for 3 from the main frame of a data: page reads "media main null 3", as the origin
    // of such a page is "null".
    Add("media " + std::string(frame->IsMain() ? "main " : "sub ") +
        requesting_origin.ToString() + " " +
        std::to_string(requested_permissions));
    switch (answer_) {
      case Answer::kDecline:
        return false;
      case Answer::kGrantAll:
        callback->Continue(requested_permissions);
        callback->Continue(0);  // a second answer changes nothing
        return true;
      case Answer::kGrantAudio:
        callback->Continue(CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE);
        return true;
      case Answer::kTooMuch:
        // Sets all four capture bits. Against a request for 2, the bits 13 are left over, so the
        // callback turns the whole answer into 0 and does not trim it to 2.
        callback->Continue(0xF);
        return true;
      default:
        return true;  // never answers; the dropped callback refuses
    }
  }

 private:
  const Answer answer_;
  IMPLEMENT_REFCOUNTING(MediaClient);
};

class PageScriptTest : public StandInTest {
 protected:
  // Waits for the sub-frame as well as the page, because commands to frame 1 are refused while
  // there is no such frame.
  template <typename Client>
  CefRefPtr<CefBrowser> OpenPage(CefRefPtr<Client> client) {
    Open<Client>(kPage, client);
    EXPECT_TRUE(client->WaitFor("sub loaded data:text/html,in"))
        << "the page's sub-frame";
    return client->browser();
  }

  // RunPageScript insists on the UI thread, so the call is sent there. `ran` is captured by
  // reference, which relies on RunOnUi returning only after the lambda has run.
  bool RunScript(CefRefPtr<CefBrowser> browser, const std::wstring& command) {
    bool ran = false;
    RunOnUi([&] { ran = RunPageScript(browser, command); });
    return ran;
  }

  ScopedLogFile log_{L"page_script"};
};

// All cases run in turn against one browser, so the popups of earlier ones are still counted at
// the end. Most of the refused commands differ from a good one in a single detail, such as a
// leading zero, a sign or a blank too many.
TEST_F(PageScriptTest, RunsWellFormedCommandsOnly) {
  CefRefPtr<MediaClient> client = new MediaClient(Answer::kGrantAll);
  CefRefPtr<CefBrowser> browser = OpenPage(client);
  ASSERT_TRUE(browser);
  struct Case {
    const wchar_t* command;
    bool runs;
  } cases[] = {
      {L"media 0 3", true},
      {L"media 1 15", true},
      {L"open 0 data:text/html,popup", true},
      {L"open 1", true},  // about:blank
      {L"media 2 3", false},   // no such frame
      {L"media 0 0", false},   // asks for nothing
      {L"media 0 16", false},  // not a capture kind
      {L"media 0 03", false},
      {L"media 0 +3", false},
      {L"media 0 3 ", false},
      {L"media 0  3", false},
      {L"media 00 3", false},
      {L"media 0", false},
      {L"media", false},
      {L"Media 0 3", false},
      {L" media 0 3", false},
      {L"close 0", false},
      {L"open 0 data:text/html,a\nb", false},
      {L"", false},
      {L"media 99999999999 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CefString(c.command).ToString());
    EXPECT_EQ(RunScript(browser, c.command), c.runs);
  }
  // The first page and one popup for each of the two "open" commands that run. The one with a line
  // break is refused before it can open anything.
  EXPECT_EQ(client->browsers().size(), 3u) << "two popups";
  // One character over the limit, 2049 in all, which Run turns down before it looks at the fields.
  EXPECT_FALSE(RunScript(browser, std::wstring(kMaxPageScriptLength + 1, L'x')));
}

// Sends real window messages, so the path through the browser's window procedure is tested along
// with the checks on id, size and pointer.
TEST_F(PageScriptTest, CommandsArriveByCopyDataChecked) {
  CefRefPtr<MediaClient> client = new MediaClient(Answer::kGrantAll);
  CefRefPtr<CefBrowser> browser = OpenPage(client);
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  // Nine characters, so 18 bytes when whole. The odd size is 17, which is no whole number of
  // characters, and the cut one is 4, which leaves the unknown verb "me".
  const std::wstring command = L"media 0 2";
  struct Case {
    const char* name;
    ULONG_PTR id;
    DWORD bytes;
    bool with_data;
    LRESULT result;
  } cases[] = {
      {"well formed", kPageScriptCopyDataId,
       DWORD(command.size() * sizeof(wchar_t)), true, TRUE},
      {"another id", kPageScriptCopyDataId + 1,
       DWORD(command.size() * sizeof(wchar_t)), true, FALSE},
      {"odd size", kPageScriptCopyDataId,
       DWORD(command.size() * sizeof(wchar_t) - 1), true, FALSE},
      {"no data", kPageScriptCopyDataId, 0, false, FALSE},
      {"cut short", kPageScriptCopyDataId, 2 * sizeof(wchar_t), true, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COPYDATASTRUCT data = {c.id, c.bytes,
                           c.with_data ? const_cast<wchar_t*>(command.data())
                                       : nullptr};
    // SendMessageW returns only when the window has handled the message, so `data` may live on the
    // stack and the result can be compared at once.
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0,
                           reinterpret_cast<LPARAM>(&data)),
              c.result);
  }
  // Only the well-formed case may reach the handler, so its record is expected once and a second
  // one must not turn up.
  EXPECT_TRUE(client->WaitFor("media main null 2", 0, 1));
  EXPECT_FALSE(client->WaitFor("media main null 2", 0, 2));
}

struct MediaCase {
  const char* name;
  Answer answer;
  const char* command;
  const char* handler_saw;  // "" when the handler is not asked
  const char* logged;
};

// googletest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const MediaCase& c, std::ostream* os) {
  *os << c.name;
}

class MediaAccessTest : public PageScriptTest,
                        public testing::WithParamInterface<MediaCase> {};

TEST_P(MediaAccessTest, AnswersOnceAsTheHandlerSaysElseRefuses) {
  const MediaCase& c = GetParam();
  CefRefPtr<MediaClient> client = new MediaClient(c.answer);
  CefRefPtr<CefBrowser> browser = OpenPage(client);
  ASSERT_TRUE(browser);
  // Drops what opening the page logged, so that only the command's own records are compared.
  log_.Clear();
  ASSERT_TRUE(RunScript(browser, CefString(c.command).ToWString()));
  if (*c.handler_saw)
    EXPECT_TRUE(client->WaitFor(c.handler_saw, 0)) << c.handler_saw;
  else
    EXPECT_FALSE(client->GetPermissionHandler());
  std::vector<std::string> answers;
  // No wait is needed: each Answer settles the request, or drops the last reference to the
  // callback, before RequestMediaAccess returns.
  for (const std::string& text : log_.Texts("INFO")) {
    if (text.starts_with("media access from "))
      answers.push_back(text);
  }
  // Comparing the whole list also proves that there was just one answer. With kGrantAll the
  // handler calls Continue twice, and the second call must leave no record.
  EXPECT_EQ(answers, std::vector<std::string>{c.logged});
}

// The permissions are bit sets. PartlyGranted asks for 3 and is allowed 1, a subset, so the 1
// stands; MoreThanAskedGrantsNothing asks for 2, is allowed 15 and ends with 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, MediaAccessTest,
    testing::Values(
        MediaCase{"Granted", Answer::kGrantAll, "media 0 3", "media main null 3",
                  "media access from null: requested 3, allowed 3"},
        MediaCase{"FromTheSubFrame", Answer::kGrantAll, "media 1 12",
                  "media sub null 12",
                  "media access from null: requested 12, allowed 12"},
        MediaCase{"PartlyGranted", Answer::kGrantAudio, "media 0 3",
                  "media main null 3",
                  "media access from null: requested 3, allowed 1"},
        MediaCase{"MoreThanAskedGrantsNothing", Answer::kTooMuch, "media 0 2",
                  "media main null 2",
                  "media access from null: requested 2, allowed 0"},
        MediaCase{"HandlerDeclines", Answer::kDecline, "media 0 3",
                  "media main null 3",
                  "media access from null: requested 3, allowed 0"},
        MediaCase{"NoHandler", Answer::kNoHandler, "media 0 3", "",
                  "media access from null: requested 3, allowed 0"},
        MediaCase{"NeverAnswered", Answer::kDrop, "media 0 3",
                  "media main null 3",
                  "media access from null: requested 3, allowed 0"}),
    [](const testing::TestParamInfo<MediaCase>& info) {
      // Becomes part of the test's name, so each name must be unique and made of letters, digits
      // or underscores, without blanks.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace cef_stand_in
