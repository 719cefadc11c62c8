// A program with the client's crash-dump filter whose worker thread
// overflows its stack.
#include <windows.h>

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
