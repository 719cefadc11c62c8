// The base services: reference counting, strings, command lines, Base64 and
// URI escaping, and the log file.
#include <windows.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "include/base/cef_logging.h"
#include "include/cef_app.h"
#include "include/cef_base.h"
#include "include/cef_command_line.h"
#include "include/cef_parser.h"
#include "libcef_stand_in/stand_in_logging.h"
#include "libcef_stand_in/testing/scoped_log_file.h"

namespace {

// Tests the base services through their public interface: object lifetime, text conversion,
// command-line parsing, Base64 and URI escaping, and the log file. Counted bumps a caller's
// integer when it is destroyed, which lets the lifetime tests see the moment of deletion. The log
// tests write with LOG and match the lines read back against one record pattern. The program also
// serves as its own helper process: main first offers the process to CEF, then acts as a log
// writer if the writer switch is present, and otherwise runs the tests.
class Counted : public CefBaseRefCounted {
 public:
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }

 private:
  int* deleted_;
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST(RefCountingTest, ReleaseDeletesAtZeroAndReportsIt) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  // An object fresh from new has a count of zero, so the first AddRef makes its creator the owner.
  EXPECT_FALSE(object->HasAtLeastOneRef());
  object->AddRef();
  EXPECT_TRUE(object->HasOneRef());
  object->AddRef();
  EXPECT_FALSE(object->HasOneRef());
  EXPECT_TRUE(object->HasAtLeastOneRef());
  EXPECT_FALSE(object->Release());
  EXPECT_EQ(deleted, 0);
  // Only the Release that drops the last reference returns true. The object is gone after this
  // line, so the check below reads the outside counter.
  EXPECT_TRUE(object->Release());
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountingTest, RefPtrHoldsOneReferenceAcrossCopiesMovesAndThreads) {
  int deleted = 0;
  {
    CefRefPtr<Counted> a = new Counted(&deleted);
    EXPECT_TRUE(a->HasOneRef());
    // Copying to a pointer of the base type takes a second reference on the same object.
    CefRefPtr<CefBaseRefCounted> b = a;
    EXPECT_FALSE(a->HasOneRef());
    // The move carries b's reference over to c, so the count stays at two and b is left null.
    CefRefPtr<CefBaseRefCounted> c = std::move(b);
    EXPECT_FALSE(b);
    c = c;  // self-assignment keeps the reference
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread holds its own copy of the pointer and takes and drops 10000 further
      // references. The eight threads make 80000 such pairs on one count, which comes out right
      // only if the updates are atomic.
      threads.emplace_back([a] {
        for (int i = 0; i < 10000; ++i) {
          CefRefPtr<Counted> local = a;
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    // The joined threads have destroyed their copies, so once c lets go, a must hold the sole
    // reference.
    c = nullptr;
    EXPECT_TRUE(a->HasOneRef());
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(CefStringTest, ConvertsBetweenUtf8Utf16AndWide) {
  const std::string utf8 = "Kesto \xE5\xAF\xBC\xE5\x87\xBA \xF0\x9F\x98\x80";  // 导出, U+1F600
  CefString s(utf8);
  // Six units for "Kesto " with its space, two for the Chinese characters, one space and two for
  // the emoji make 11.
  EXPECT_EQ(s.length(), 11u);  // the emoji is a surrogate pair
  EXPECT_EQ(s.ToString(), utf8);
  EXPECT_EQ(s.ToWString(), L"Kesto \u5BFC\u51FA \U0001F600");
  EXPECT_EQ(CefString(s.ToWString()).ToString(), utf8);
  EXPECT_EQ(CefString(u"\xD800x").ToString(), "\xEF\xBF\xBDx");  // lone surrogate
  // Each of the two bytes is replaced on its own, giving two U+FFFD.
  EXPECT_EQ(CefString("\xC0\xAF").ToString16(), u"\xFFFD\xFFFD");  // overlong
  // The cast picks the narrow overload; a bare nullptr would be ambiguous among the pointer
  // constructors.
  EXPECT_TRUE(CefString(static_cast<const char*>(nullptr)).empty());
}

struct SwitchCase {
  const wchar_t* command_line;
  const char* name;
  // Kept apart from the value, because a switch without a value and an absent switch both read as
  // empty text.
  bool present;
  const wchar_t* value;
};

TEST(CefCommandLineTest, ReadsSwitchesAsChromiumDoesOnWindows) {
  // The rows fix these rules: names match in any case while values keep theirs, the last duplicate
  // wins, the first equals sign splits name from value, one dash works like two, and a bare double
  // dash ends the switches.
  const SwitchCase cases[] = {
      {L"a.exe --set-time=133801632000000000", "set-time", true, L"133801632000000000"},
      {L"a.exe --use-views", "use-views", true, L""},
      {L"a.exe --URL=https://x/#/a?b=%2F", "url", true, L"https://x/#/a?b=%2F"},
      {L"a.exe --url=https://x --Url=https://y", "url", true, L"https://y"},
      {L"a.exe -single-dash=1", "single-dash", true, L"1"},
      {L"a.exe \"--quoted=a b\"", "quoted", true, L"a b"},
      {L"a.exe --x=a=b", "x", true, L"a=b"},
      {L"a.exe -- --after=1", "after", false, L""},
      {L"a.exe --url", "url", true, L""},
      {L"a.exe", "url", false, L""},
      {L"", "url", false, L""},
  };
  for (const auto& c : cases) {
    // Names the command line in the failure message, since the rows share the same checks.
    SCOPED_TRACE(CefString(c.command_line).ToString());
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(c.command_line);
    EXPECT_EQ(line->HasSwitch(c.name), c.present);
    EXPECT_EQ(line->GetSwitchValue(c.name).ToWString(), c.value);
  }
}

TEST(CefCommandLineTest, KeepsArgumentsAndRebuildsTheText) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString(L"\"C:\\a b\\c.exe\" --type=renderer file.txt -- --not-a-switch");
  EXPECT_EQ(line->GetProgram().ToWString(), L"C:\\a b\\c.exe");
  CefCommandLine::ArgumentList args;
  line->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].ToWString(), L"file.txt");
  // The bare double dash is dropped from the arguments, but what follows it is kept even though it
  // looks like a switch.
  EXPECT_EQ(args[1].ToWString(), L"--not-a-switch");

  CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
  // Parsing the rebuilt text shows that the quotes around the spaced path and the end-of-switches
  // mark survive; without the mark, --not-a-switch would become a switch and leave one argument.
  again->InitFromString(line->GetCommandLineString());
  EXPECT_EQ(again->GetProgram().ToWString(), L"C:\\a b\\c.exe");
  EXPECT_EQ(again->GetSwitchValue("type").ToWString(), L"renderer");
  // The list still holds two entries from the first call, so a size of two also shows that
  // GetArguments replaces its contents.
  again->GetArguments(args);
  EXPECT_EQ(args.size(), 2u);
}

TEST(CefCommandLineTest, GlobalCommandLineIsThisProcessesAndReadOnly) {
  CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
  EXPECT_EQ(global, CefCommandLine::GetGlobalCommandLine());
  EXPECT_TRUE(global->IsReadOnly());
  // A change to a read-only command line is ignored, as the next check shows.
  global->AppendSwitch("changed");
  EXPECT_FALSE(global->HasSwitch("changed"));
  EXPECT_FALSE(global->GetProgram().empty());
}

TEST(CefParserTest, Base64AndUriEscapingRoundTripEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  // The lengths cover the three Base64 endings: multiples of three need no padding, 1, 4 and 256
  // leave one byte over and get two equals signs, and 2 gets one.
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    std::string data = bytes.substr(0, len);
    CefString b64 = CefBase64Encode(data.data(), data.size());
    CefString escaped = CefURIEncode(b64, false);
    // Plus, slash and equals are Base64 characters that mean something else in a URI, so they must
    // appear only as percent escapes.
    for (char16_t c : escaped.ToString16()) {
      EXPECT_TRUE(c < 0x80 && c != '+' && c != '/' && c != '=');
    }
    CefString unescaped = CefURIDecode(escaped, true, UU_NORMAL);
    EXPECT_EQ(unescaped, b64);
    CefRefPtr<CefBinaryValue> decoded = CefBase64Decode(unescaped);
    ASSERT_TRUE(decoded);
    std::string back(decoded->GetSize(), '\0');
    // GetData copies into a buffer the caller provides, hence the sizing from GetSize above.
    decoded->GetData(back.data(), back.size(), 0);
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(CefBase64Encode("Man", 3).ToString(), "TWFu");
  EXPECT_EQ(CefBase64Encode("M", 1).ToString(), "TQ==");
  // The first text has a character after its padding; the second has one character, whose six bits
  // are too few for a byte.
  EXPECT_FALSE(CefBase64Decode("TQ=x"));
  EXPECT_FALSE(CefBase64Decode("T"));
}

TEST(CefParserTest, UriEscapingOfTextAndSpaces) {
  EXPECT_EQ(CefURIEncode("a b+/=\xE5\xAF\xBC", false).ToString(),
            "a%20b%2B%2F%3D%E5%AF%BC");
  // With the flag set, a space becomes a plus instead of %20.
  EXPECT_EQ(CefURIEncode("a b", true).ToString(), "a+b");
  EXPECT_EQ(CefURIDecode("a+b%20c", true, UU_REPLACE_PLUS_WITH_SPACE).ToString(),
            "a b c");
  EXPECT_EQ(CefURIDecode("%E5%AF%BC", true, UU_NORMAL).ToWString(), L"\u5BFC");
  // Only %41 is a valid escape; %zz and the lone percent sign pass through unchanged.
  EXPECT_EQ(CefURIDecode("%41%zz%", false, UU_NORMAL).ToString(), "A%zz%");
  // UU_NONE leaves even a valid escape alone.
  EXPECT_EQ(CefURIDecode("%41", true, UU_NONE).ToString(), "%41");
}

// A log file of the test's own.
class LogFileTest : public testing::Test {
 protected:
  std::vector<std::string> Lines() { return log_.Lines(); }
  const std::wstring& path_ = log_.path();

 private:
  cef_stand_in::ScopedLogFile log_;
};

// The groups are process id, thread id, severity, source line and message. The time is matched by
// shape only, and the fixed file name means that a record logged from another source file does not
// match.
const std::regex kRecord(
    R"(\[(\d+):(\d+):\d{4}/\d{6}\.\d{3}:(INFO|WARNING|ERROR):base_test\.cc\((\d+)\)\] (.*))");

TEST_F(LogFileTest, RecordsCarryProcessThreadTimeSeverityFileAndLine) {
  // The three LOG statements must directly follow this line and each other, because record i is
  // expected to report line + i.
  const int line = __LINE__ + 1;
  LOG(INFO) << "value " << 42;
  LOG(WARNING) << "careful";
  LOG(ERROR) << "broken: " << -3;
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* severities[] = {"INFO", "WARNING", "ERROR"};
  const char* texts[] = {"value 42", "careful", "broken: -3"};
  for (int i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kRecord)) << lines[i];
    EXPECT_EQ(std::stoul(m[1]), GetCurrentProcessId());
    EXPECT_EQ(std::stoul(m[2]), GetCurrentThreadId());
    EXPECT_EQ(m[3], severities[i]);
    EXPECT_EQ(std::stoi(m[4]), line + i);
    EXPECT_EQ(m[5], texts[i]);
  }
}

TEST_F(LogFileTest, RecordsBelowTheMinimumAreNotEvenBuilt) {
  int built = 0;
  auto count = [&built] { return ++built; };
  // Level 2 is ERROR, so the first two statements must skip their stream operands altogether;
  // count runs once, for the third.
  cef_stand_in::SetMinLogLevel(2);
  LOG(INFO) << count();
  LOG(WARNING) << count();
  LOG(ERROR) << count();
  EXPECT_EQ(built, 1);
  // A level above the severities in use silences ERROR too, so count stays at 1 and the file keeps
  // its single line.
  cef_stand_in::SetMinLogLevel(99);
  LOG(ERROR) << count();
  EXPECT_EQ(built, 1);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(":ERROR:"), std::string::npos);
}

// The helper processes run this same program, so they write as many records as the test expects.
constexpr int kRecordsPerWriter = 300;
const char kWriterSwitch[] = "stand-in-log-writer";

void WriteRecords(const std::string& tag) {
  // The message ends in 200 x characters, which gives a record cut or mixed by another writer a
  // good chance of showing up in the pattern check.
  for (int i = 0; i < kRecordsPerWriter; ++i)
    LOG(INFO) << tag << " " << i << " " << std::string(200, 'x');
}

TEST_F(LogFileTest, ThreadsAndProcessesWritingAtOnceNeverTearALine) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::vector<PROCESS_INFORMATION> children;
  for (int p = 0; p < 3; ++p) {
    // The log-file switch is quoted as a whole, so a path with spaces stays one argument. Each
    // child gets its own tag, proc0 to proc2.
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --" +
                       CefString(kWriterSwitch).ToWString() + L"=proc" +
                       std::to_wstring(p) + L" \"--log-file=" + path_ + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write to the command line it is given, so it gets the string's own buffer
    // and not a constant.
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &si, &pi));
    children.push_back(pi);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back(WriteRecords, "thread" + std::to_string(t));
  for (auto& thread : threads)
    thread.join();
  for (auto& pi : children) {
    // A child that takes more than a minute fails the check, but the loop goes on and closes both
    // handles that CreateProcessW returned.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  std::vector<std::string> lines = Lines();
  // Three processes and four threads make seven writers, so 7 x 300 = 2100 lines; a lost or split
  // record changes the number.
  EXPECT_EQ(lines.size(), 7u * kRecordsPerWriter);
  const std::regex body(R"((thread|proc)\d \d+ x{200})");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kRecord)) << line;
    // The count alone would miss two messages swapped in part, so the text of each line is checked
    // as well.
    ASSERT_TRUE(std::regex_match(std::string(m[5]), body)) << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The browsers' renderer processes run this program too.
  const int exit_code =
      CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), nullptr, nullptr);
  // A negative result means this is not one of CEF's child processes, so start-up goes on;
  // otherwise the child's work is done and its code is returned.
  if (exit_code >= 0)
    return exit_code;
  CefString writer =
      CefCommandLine::GetGlobalCommandLine()->GetSwitchValue(kWriterSwitch);
  // This must come before the tests start. A helper that went on to run them would launch three
  // more helpers, and so on.
  if (!writer.empty()) {
    WriteRecords(writer.ToString());
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
