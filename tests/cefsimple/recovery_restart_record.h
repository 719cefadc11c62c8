// The record of the last clock-recovery restart, which keeps a recovery from
// restarting the client again and again when the clock was right after all.
#ifndef CEF_TESTS_CEFSIMPLE_RECOVERY_RESTART_RECORD_H_
#define CEF_TESTS_CEFSIMPLE_RECOVERY_RESTART_RECORD_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The files that can hold the record, in order of preference: one in the
// data folder, then one in a per-user folder of the client's own under the
// user's local application data (for an installation folder that the user
// may not write). Either is left out when its location is not known.
std::vector<std::wstring> RecoveryRestartRecordFiles();

// The record holds the servers' time (a FILETIME) that the recorded recovery
// obtained: unlike ticks since boot it means the same in every boot, and
// unlike the local clock the recovery does not move it.
class RecoveryRestartRecord {
 public:
  RecoveryRestartRecord() = default;
  ~RecoveryRestartRecord();
  RecoveryRestartRecord(const RecoveryRestartRecord&) = delete;
  RecoveryRestartRecord& operator=(const RecoveryRestartRecord&) = delete;

  // Opens the first of `files` that can be read and written, creating it,
  // and its folder, when missing (an empty file holds no record). False when
  // none can; `reason` then names each file with its Windows error.
  bool Open(const std::vector<std::wstring>& files, std::string* reason);

  // The recorded servers' time; false when the file holds no record.
  bool Read(int64_t* filetime);

  // Replaces the record with `filetime`; false, with the Windows error in
  // `error`, when it cannot be written.
  bool Write(int64_t filetime, DWORD* error);

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

#endif  // CEF_TESTS_CEFSIMPLE_RECOVERY_RESTART_RECORD_H_
