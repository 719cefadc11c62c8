#!/usr/bin/env bash
# The ctest fixture "tls". setup: makes the test certificates in
# STATE_DIR/certs, trusts the test root in the Wine prefix's LocalMachine
# "Root" store and starts the servers, each serving the whole responses
# that tests put into STATE_DIR/pages (start_server.sh's raw mode).
# cleanup: stops them and removes the root from the store again.
# Usage: fixture.sh setup|cleanup STATE_DIR TRUST_TOOL [NAME:PORT:CERT...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
action=${1:?}; state=${2:?}; tool=${3:?}; shift 3
# shellcheck source=tools/wine_env.sh
. "$root/tools/wine_env.sh"

trust() {  # add|remove
  local der
  der=$(timeout 60 winepath -w "$state/certs/ca.der") ||
    { echo "winepath did not answer within 60 s" >&2; return 1; }
  timeout 60 wine "$tool" "$1" "$der" </dev/null ||
    { echo "trust_test_root $1 failed or did not end within 60 s" >&2; return 1; }
}

case $action in
  setup)
    "$here/stop_servers.sh" "$state"
    "$here/make_certs.sh" "$state/certs"
    trust add
    mkdir -p "$state/pages"
    for server in "$@"; do
      IFS=: read -r name port cert <<<"$server"
      "$here/start_server.sh" "$state" "$name" "$port" "$cert" \
        "$state/pages" raw
    done
    ;;
  cleanup)
    "$here/stop_servers.sh" "$state"
    [ ! -f "$state/certs/ca.der" ] || trust remove
    ;;
  *)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac
