// Prints how long the client takes from its process start to its first
// browser window, beside a bare program of the same build that shows one
// maximized window, and their ratio (medians of several runs).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cefsimple/testing/client_process.h"

namespace {

const int kRuns = 7;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from CreateProcess to a visible window of the process, or a
// negative value when none appeared.
double TimeToWindow(testing_util::ClientProcess& process,
                    const std::wstring& arguments) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!process.Start(arguments))
    return -1;
  HWND window = process.WaitForWindow(30000, 1);
  QueryPerformanceCounter(&end);
  if (!window)
    return -1;
  process.Kill();
  return 1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart;
}

}  // namespace

int main() {
  std::vector<double> client_ms, bare_ms;
  for (int run = 0; run < kRuns; ++run) {
    testing_util::ClientProcess client;
    testing_util::ClientProcess bare(L"app", L"bare_window.exe");
    double c = TimeToWindow(client, L"--url=data:text/html,benchmark");
    double b = TimeToWindow(bare, L"");
    if (c < 0 || b < 0) {
      fprintf(stderr, "no window appeared\n");
      return 1;
    }
    client_ms.push_back(c);
    bare_ms.push_back(b);
  }
  const double client = Median(client_ms), bare = Median(bare_ms);
  printf("client, process start to first browser window: %.1f ms\n", client);
  printf("bare program, process start to its window:     %.1f ms\n", bare);
  printf("ratio: %.2f\n", client / bare);
  return 0;
}
