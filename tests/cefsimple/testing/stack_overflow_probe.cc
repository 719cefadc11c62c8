// A program with the client's crash-dump filter whose worker thread
// overflows its stack. It writes the worker's thread id into
// overflow_thread.txt beside itself first.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shared/executable_path.h"
#include "tests/cefsimple/main.h"

namespace {

volatile bool g_deeper = true;

// Recursion that the compiler can neither drop nor turn into a loop.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return (g_deeper ? Recurse(depth + 1) : 0) + frame[0];
}

DWORD WINAPI Overflow(void*) {
  const std::wstring exe = shared::GetExecutablePath();
  std::ofstream(std::filesystem::path(exe).replace_filename(
                    L"overflow_thread.txt"))
      << GetCurrentThreadId();
  return static_cast<DWORD>(Recurse(0));
}

}  // namespace

int wmain() {
  SetUnhandledExceptionFilter(CrashDumpFilter);
  HANDLE worker = CreateThread(nullptr, 0, Overflow, nullptr, 0, nullptr);
  if (!worker)
    return 1;
  WaitForSingleObject(worker, INFINITE);
  return 2;  // not reached: the overflow ends the process
}
