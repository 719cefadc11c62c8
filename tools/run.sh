#!/usr/bin/env bash
# Sets up the machine, builds the client and runs it under Wine; arguments go
# to the client (e.g. --url=https://...). Without a display it runs in Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh"
. "$root/tools/wine_env.sh"
wine_warm_up
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$root/build/tests/cefsimple/cefsimple.exe" "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  wine "$root/build/tests/cefsimple/cefsimple.exe" "$@"
