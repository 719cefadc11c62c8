#!/usr/bin/env bash
# Cross-compiles the client and its tests into build/. Extra CMake arguments
# come from KESTO_CMAKE_ARGS, e.g. KESTO_CMAKE_ARGS=-DKESTO_APP_HOST=app.example.com
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck disable=SC2086
cmake -S "$root" -B "$root/build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  ${KESTO_CMAKE_ARGS:-} >/dev/null
cmake --build "$root/build" -j "$(nproc)"
