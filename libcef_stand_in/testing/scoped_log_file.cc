/*
 * Points the process's log at a temporary file named after the test and the process id, and reads
 * that file back as whole lines or as message texts of one severity. The log target is shared by
 * the whole process, so two live objects would take it from each other. The target is switched
 * away before the file is deleted.
 */
#include "libcef_stand_in/testing/scoped_log_file.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "libcef_stand_in/stand_in_logging.h"

namespace cef_stand_in {

ScopedLogFile::ScopedLogFile(const std::wstring& name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  path_ = std::wstring(dir) + name + L"_" +
          std::to_wstring(GetCurrentProcessId()) + L".log";
  DeleteFileW(path_.c_str());
  SetLogFile(path_);
  SetMinLogLevel(0);
}

ScopedLogFile::~ScopedLogFile() {
  SetMinLogLevel(0);
  SetLogFile(L"");
  DeleteFileW(path_.c_str());
}

std::vector<std::string> ScopedLogFile::Lines() const {
  std::ifstream in(std::filesystem::path(path_), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

std::vector<std::string> ScopedLogFile::Texts(const std::string& severity) const {
  // A line such as `[12:34:0102/030405.678:INFO:a.cc(9)] ready` yields "INFO" and "ready". Lines
  // without this prefix are skipped, for instance the later lines of a multi-line message.
  const std::regex record(R"(\[\d+:\d+:\d{4}/\d{6}\.\d{3}:([A-Z]+):[^\]]+\] (.*))");
  std::vector<std::string> texts;
  for (const std::string& line : Lines()) {
    std::smatch m;
    if (std::regex_match(line, m, record) && m[1] == severity)
      texts.push_back(m[2]);
  }
  return texts;
}

void ScopedLogFile::Clear() {
  // Reopened by the next record.
  SetLogFile(L"");
  DeleteFileW(path_.c_str());
  SetLogFile(path_);
}

}  // namespace cef_stand_in
