#!/usr/bin/env bash
# Stops the servers that start_server.sh started in STATE_DIR: those NAMEd,
# or all of them.
# Usage: stop_servers.sh STATE_DIR [NAME...]
set -euo pipefail
state=${1:?}; shift
run="$state/run"
[ -d "$run" ] || exit 0
if [ $# -eq 0 ]; then
  set -- $(cd "$run" && ls -- *.pid 2>/dev/null | sed 's/\.pid$//')
fi
for name in "$@"; do
  pid_file="$run/$name.pid"
  [ -f "$pid_file" ] || continue
  pid=$(cat "$pid_file")
  # Only the process we started: its command line still names s_server.
  if grep -qa s_server "/proc/$pid/cmdline" 2>/dev/null; then
    kill "$pid"
  fi
  rm -f "$pid_file"
done
