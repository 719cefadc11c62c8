#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite under
# Wine, inside the test sandbox.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh"
"$root/tools/sandbox.sh" ctest --test-dir "$root/build" -j "$(nproc)" \
  --output-on-failure --timeout 300
