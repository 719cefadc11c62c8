#!/usr/bin/env bash
# Sets up the machine, builds the client and runs it under Wine; arguments go
# to the client (e.g. --url=https://...). Without a display it runs in Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KESTO_RUN_BUILT:-}" ]; then
  "$root/tools/setup.sh"
  "$root/tools/build.sh"
  export KESTO_RUN_BUILT=1
fi
# Wine's desktop process keeps the display it finds when it starts.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$root/tools/wine_env.sh"
# A wineserver left from an earlier run may hold another display.
wineserver -k 2>/dev/null || true
exec wine "$root/build/tests/cefsimple/cefsimple.exe" "$@"
