#!/usr/bin/env bash
# Runs a command in a private network and mount namespace in which the NTP
# servers' real host names resolve to local addresses (entry i of the server
# table to 127.0.0.(101+i)), with a Wine prefix, wineserver and X display of
# its own. The machine's /etc/hosts and network are not touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${KESTO_IN_SANDBOX:-}" ]; then
  exec unshare --mount --net --fork env KESTO_IN_SANDBOX=1 "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/kesto-sandbox.XXXXXX)
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

{
  echo "127.0.0.1 localhost"
  i=0
  for host in $(sed -n '/kNtpServers\[\] = {/,/};/p' "$root/tests/cefsimple/ntp.cc" 2>/dev/null |
                grep -o '"[^"]*"' | tr -d '"'); do
    echo "127.0.0.$((101 + i)) $host"
    i=$((i + 1))
  done
} > "$work/hosts"
: > "$work/resolv.conf"
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/resolv.conf" /etc/resolv.conf

# The display comes first: Wine's desktop process, started with the
# wineserver, keeps the display it found.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

# A prefix of the sandbox's own, so that its wineserver (and with it every
# socket of its programs) lives in this namespace.
. "$root/tools/wine_env.sh"
cp -a "$WINEPREFIX" "$work/wineprefix"
export WINEPREFIX="$work/wineprefix"
wine_warm_up
# Wine links the user's shell folders (Documents, Desktop, Downloads, ...) to
# the machine's home folder; tests that save or delete files there get real
# folders of the sandbox instead, once Wine has started (an update of the
# prefix at its start would link them again). Only the links go, never what
# they point to.
find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l |
  while read -r link; do
    rm -- "$link"
    mkdir -- "$link"
  done
# Xvfb has no window manager, for which Wine would wait 2 s at every window
# that hides or closes.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  </dev/null >/dev/null 2>&1
# A program that crashes ends with winedbg's backtrace on its error output
# and a failing exit code, instead of waiting for ever behind winedbg's
# dialog that nobody closes.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD \
  /d 0 /f </dev/null >/dev/null 2>&1
"$@"
