// Sets the system clock once from the NTP servers and prints the outcome:
// the result, the Windows error code and the clock value tried. Exits with 0
// when the clock was set.
#include <cstdio>

#include "tests/cefsimple/ntp.h"
#include "tests/cefsimple/std_format.h"

int main() {
  DWORD error_code = 0;
  int64_t filetime = 0;
  bool synced = SyncTimeWithNtp(&error_code, &filetime);
  std::fputs(stdfmt::format("result: {}\nerror: {}\nfiletime: {}\n", synced,
                            error_code, filetime)
                 .c_str(),
             stdout);
  return synced ? 0 : 1;
}
