/*
 * Keeps one 64-bit time as decimal text in a small file, at the first of several candidate paths
 * that opens for reading and writing. The path list is built first, then Open walks it and holds
 * the handle that Read and Write share until the destructor closes it. Read and Write therefore
 * need an Open that returned true.
 */
#include "tests/cefsimple/recovery_restart_record.h"

#include <windows.h>
#include <shlobj.h>

#include <charconv>

#include "include/internal/cef_string.h"
#include "tests/cefsimple/main.h"
#include "tests/cefsimple/std_format.h"

namespace {

const wchar_t kRecordName[] = L"recovery_restart.txt";
// The client's own folder under the user's local application data.
const wchar_t kPerUserFolderName[] = L"Kesto";
// A FILETIME in decimal, with room for a sign.
const DWORD kRecordMaxSize = 24;

}  // namespace

std::vector<std::wstring> RecoveryRestartRecordFiles() {
  std::vector<std::wstring> files;
  DataFolders folders;
  if (InitDataFolders(folders))
    files.push_back(folders.root_cache_dir + kRecordName);
  wchar_t local_app_data[MAX_PATH];
  // The buffer is filled even when the call fails; only its result counts.
  if (SUCCEEDED(SHGetFolderPathW(nullptr,
                                 CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE,
                                 nullptr, SHGFP_TYPE_CURRENT,
                                 local_app_data))) {
    files.push_back(std::wstring(local_app_data) + L"\\" +
                    kPerUserFolderName + L"\\" + kRecordName);
  }
  return files;
}

RecoveryRestartRecord::~RecoveryRestartRecord() {
  if (file_ != INVALID_HANDLE_VALUE)
    CloseHandle(file_);
}

bool RecoveryRestartRecord::Open(const std::vector<std::wstring>& files,
                                 std::string* reason) {
  reason->clear();
  auto open = [this](const std::wstring& file) {
    // Sharing only reads makes a second open for writing fail while this handle is held, in this
    // process or another.
    file_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
  };
  for (const std::wstring& file : files) {
    if (open(file))
      return true;
    DWORD error = GetLastError();
    // The per-user folder is made only when a record goes there.
    if (error == ERROR_PATH_NOT_FOUND) {
      const std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
      // CreateDirectoryW makes just the last folder of the path, so a file two missing levels down
      // still fails and its error is reported.
      if (CreateDirectoryW(folder.c_str(), nullptr) && open(file))
        return true;
      error = GetLastError();
    }
    *reason += stdfmt::format("{}{}: error {}", reason->empty() ? "" : "; ",
                              CefString(file).ToString(), error);
  }
  if (reason->empty())
    *reason = "no folder for it";
  return false;
}

bool RecoveryRestartRecord::Read(int64_t* filetime) {
  char text[kRecordMaxSize];
  DWORD size = 0;
  if (SetFilePointer(file_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !ReadFile(file_, text, kRecordMaxSize, &size, nullptr)) {
    return false;
  }
  // Anything but a whole number, written by Write, is no record.
  int64_t value = 0;
  // from_chars skips no spaces and reports overflow, so an empty file, "soon" or "12x" all count
  // as no record, while a negative number is accepted.
  const auto [end, error] = std::from_chars(text, text + size, value);
  if (error != std::errc() || end != text + size)
    return false;
  *filetime = value;
  return true;
}

bool RecoveryRestartRecord::Write(int64_t filetime, DWORD* error) {
  const std::string text = std::to_string(filetime);
  DWORD written = 0;
  // Read leaves the file position after the text, hence the rewind. SetEndOfFile then cuts what
  // remains of a longer old record: writing 5 over 1338 would otherwise leave 5338, which Read
  // would accept.
  if (SetFilePointer(file_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr) ||
      written != text.size() || !SetEndOfFile(file_)) {
    *error = GetLastError();
    return false;
  }
  return true;
}
