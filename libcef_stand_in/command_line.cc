/*
 * Splits a command line into a program, switches and plain arguments, and joins these into text
 * again. Every way in ends at InitFromArgs, the only parser; GetArgv rebuilds a normalized list
 * from the stored parts, and GetCommandLineString quotes that list. One mutex guards all the
 * parts, and the setters do nothing on a read-only object. The global command line is such an
 * object: it is filled from the process's own command line before the first caller sees it.
 */
#include "include/cef_command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <mutex>

namespace {

// The longest prefix must come first: were "-" tried before "--", "--type" would become a switch
// named "-type".
const wchar_t* const kSwitchPrefixes[] = {L"--", L"-", L"/"};
const wchar_t kSwitchTerminator[] = L"--";

// Folds only A to Z, whatever the locale, so names that differ in the case of other letters stay
// different switches.
std::wstring ToLower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  });
  return s;
}

// Length of the switch prefix of `arg`, or 0 when it is no switch.
size_t SwitchPrefixLength(const std::wstring& arg) {
  for (const wchar_t* prefix : kSwitchPrefixes) {
    std::wstring p(prefix);
    // The argument must be longer than the prefix, so a lone "-" or "/" counts as a plain
    // argument.
    if (arg.size() > p.size() && arg.compare(0, p.size(), p) == 0)
      return p.size();
  }
  return 0;
}

// Quotes an argument so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument needs quotes, or it would vanish from the line. Backslashes alone need none,
  // as they are special only before a quote.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote itself: one backslash
    // and a quote become three backslashes and a quote. Before other characters they stay as they
    // are.
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows these backslashes, so they are doubled too; otherwise a folder that
  // ends in one would escape that quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

class CommandLineImpl : public CefCommandLine {
 public:
  explicit CommandLineImpl(bool read_only) : read_only_(read_only) {}

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }

  CefRefPtr<CefCommandLine> Copy() override {
    // A copy can be changed even when its source is read-only. Only the source is locked, since no
    // other thread knows the copy yet.
    CefRefPtr<CommandLineImpl> copy = new CommandLineImpl(false);
    std::lock_guard<std::mutex> lock(mutex_);
    copy->program_ = program_;
    copy->switches_ = switches_;
    copy->switch_order_ = switch_order_;
    copy->arguments_ = arguments_;
    return copy;
  }

  void InitFromArgv(int argc, const char* const* argv) override {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i)
      args.push_back(CefString(argv[i]).ToWString());
    InitFromArgs(args);
  }

  void InitFromString(const CefString& command_line) override {
    std::wstring text = command_line.ToWString();
    std::vector<std::wstring> args;
    // CommandLineToArgvW turns an empty text into this program's own name.
    if (text.find_first_not_of(L" \t") != std::wstring::npos) {
      int argc = 0;
      LPWSTR* argv = CommandLineToArgvW(text.c_str(), &argc);
      // On failure `args` stays empty, and InitFromArgs then leaves the object empty. The strings
      // share one block with the array, so a single LocalFree releases them.
      if (argv) {
        for (int i = 0; i < argc; ++i)
          args.push_back(argv[i]);
        LocalFree(argv);
      }
    }
    InitFromArgs(args);
  }

  void Reset() override {
    if (read_only_)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    program_.clear();
    switches_.clear();
    switch_order_.clear();
    arguments_.clear();
  }

  // Arguments move behind the switches whatever their first order: "app.exe file --A=1" gives
  // "app.exe", "--a=1", "--", "file".
  void GetArgv(std::vector<CefString>& argv) override {
    std::lock_guard<std::mutex> lock(mutex_);
    argv.clear();
    argv.push_back(program_);
    for (const auto& name : switch_order_)
      argv.push_back(SwitchText(name));
    // The terminator keeps an argument such as "-x" from being read as a switch when the line is
    // parsed again.
    if (!arguments_.empty())
      argv.push_back(kSwitchTerminator);
    for (const auto& arg : arguments_)
      argv.push_back(arg);
  }

  CefString GetCommandLineString() override {
    std::vector<CefString> argv;
    // GetArgv takes the mutex, which is not recursive, so it must not be held here.
    GetArgv(argv);
    std::wstring out;
    for (const auto& arg : argv) {
      if (!out.empty())
        out += L' ';
      out += QuoteArgument(arg.ToWString());
    }
    return out;
  }

  CefString GetProgram() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return program_;
  }

  void SetProgram(const CefString& program) override {
    if (read_only_)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    program_ = program.ToWString();
  }

  bool HasSwitches() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !switches_.empty();
  }

  bool HasSwitch(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_.count(ToLower(name.ToWString())) != 0;
  }

  CefString GetSwitchValue(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = switches_.find(ToLower(name.ToWString()));
    // A missing switch and one without a value both give an empty string; HasSwitch tells them
    // apart.
    return it == switches_.end() ? std::wstring() : it->second;
  }

  void GetSwitches(SwitchMap& switches) override {
    std::lock_guard<std::mutex> lock(mutex_);
    switches.clear();
    for (const auto& entry : switches_)
      switches[entry.first] = entry.second;
  }

  void AppendSwitch(const CefString& name) override {
    AppendSwitchWithValue(name, CefString());
  }

  void AppendSwitchWithValue(const CefString& name,
                             const CefString& value) override {
    if (read_only_)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The name is stored without a prefix; one passed as "--x" would be written out as "----x".
    AddSwitch(ToLower(name.ToWString()), value.ToWString());
  }

  bool HasArguments() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !arguments_.empty();
  }

  void GetArguments(ArgumentList& arguments) override {
    std::lock_guard<std::mutex> lock(mutex_);
    arguments.assign(arguments_.begin(), arguments_.end());
  }

  void AppendArgument(const CefString& argument) override {
    if (read_only_)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    arguments_.push_back(argument.ToWString());
  }

  // Fills the object once, also when it is read-only (the global one).
  void InitFromArgs(const std::vector<std::wstring>& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    program_.clear();
    switches_.clear();
    switch_order_.clear();
    arguments_.clear();
    if (args.empty())
      return;
    program_ = args[0];
    bool parse_switches = true;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::wstring& arg = args[i];
      // Must come before the prefix test, which would take "--" for the prefix "-" and a switch
      // named "-".
      if (parse_switches && arg == kSwitchTerminator) {
        parse_switches = false;
        continue;
      }
      size_t prefix = parse_switches ? SwitchPrefixLength(arg) : 0;
      if (!prefix) {
        arguments_.push_back(arg);
        continue;
      }
      std::wstring body = arg.substr(prefix);
      // Only the first "=" splits: "--a=b=c" is the switch "a" with the value "b=c". Without one,
      // the whole body is the name.
      size_t eq = body.find(L'=');
      std::wstring name = ToLower(body.substr(0, eq));
      std::wstring value = eq == std::wstring::npos ? L"" : body.substr(eq + 1);
      AddSwitch(name, value);
    }
  }

 private:
  // The caller holds the mutex. A repeated switch keeps its first place but takes the last value:
  // "--a=1 --b --a=2" comes out as "--a=2 --b".
  void AddSwitch(const std::wstring& name, const std::wstring& value) {
    if (switches_.count(name) == 0)
      switch_order_.push_back(name);
    switches_[name] = value;
  }

  std::wstring SwitchText(const std::wstring& name) const {
    const std::wstring& value = switches_.at(name);
    return value.empty() ? L"--" + name : L"--" + name + L"=" + value;
  }

  const bool read_only_;
  std::mutex mutex_;
  std::wstring program_;
  std::map<std::wstring, std::wstring> switches_;
  // Holds the same names as `switches_`, once each, in order of first appearance, which the sorted
  // map loses. SwitchText relies on this, as at() throws for an unknown name.
  std::vector<std::wstring> switch_order_;
  std::vector<std::wstring> arguments_;

  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return new CommandLineImpl(false);
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  static CefRefPtr<CefCommandLine>* global = [] {
    CefRefPtr<CommandLineImpl> line = new CommandLineImpl(true);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    if (argv) {
      for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
      LocalFree(argv);
    }
    line->InitFromArgs(args);
    // Lives for the whole process, like CEF's own.
    return new CefRefPtr<CefCommandLine>(line);
  }();
  return *global;
}
