// Tests only: sends the process's log records to a file of the test's own,
// at every severity, and reads them back.
#ifndef LIBCEF_STAND_IN_TESTING_SCOPED_LOG_FILE_H_
#define LIBCEF_STAND_IN_TESTING_SCOPED_LOG_FILE_H_

#include <string>
#include <vector>

namespace cef_stand_in {

class ScopedLogFile {
 public:
  // `name` tells the files of several tests apart.
  explicit ScopedLogFile(const std::wstring& name = L"test");
  ~ScopedLogFile();
  ScopedLogFile(const ScopedLogFile&) = delete;
  ScopedLogFile& operator=(const ScopedLogFile&) = delete;

  const std::wstring& path() const { return path_; }
  std::vector<std::string> Lines() const;
  // The text of every record of the given severity ("INFO", ...).
  std::vector<std::string> Texts(const std::string& severity) const;
  // Empties the file.
  void Clear();

 private:
  std::wstring path_;
};

}  // namespace cef_stand_in

#endif  // LIBCEF_STAND_IN_TESTING_SCOPED_LOG_FILE_H_
