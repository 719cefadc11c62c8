#!/usr/bin/env bash
# Starts `openssl s_server -HTTP` in the background on 127.0.0.1:PORT with one
# of the certificates of make_certs.sh and waits until it accepts
# connections. stop_servers.sh ends it; so does KESTO_TLS_SERVER_LIFETIME
# (timeout(1) syntax, 30m by default).
# Usage: start_server.sh STATE_DIR NAME PORT CERT DIR [pages|raw]
#   STATE_DIR  the folder whose certs/ make_certs.sh filled
#   CERT       valid | expired | wrong_name | unknown_ca
#   pages      (the default) DIR holds plain files, taken as they are now:
#              each is served as "200 OK" with a Content-Type by its
#              extension and a Content-Length
#   raw        each file of DIR holds a whole HTTP response, read anew at
#              each request
# Every response needs a Content-Length: s_server keeps the connection open
# after it, and WinHTTP under Wine waits for more until its time-out. The
# server takes one connection at a time, answers only files of the folder
# (not "/", and a missing file gets no valid answer).
set -euo pipefail
state=${1:?}; name=${2:?}; port=${3:?}; cert=${4:?}; dir=${5:?}
mode=${6:-pages}
state=$(cd "$state" && pwd)
certs="$state/certs"
run="$state/run"
mkdir -p "$run"
if [ ! -f "$certs/$cert.pem" ]; then
  echo "no certificate $certs/$cert.pem" >&2
  exit 1
fi

content_type() {
  case "${1##*.}" in
    html | htm) echo "text/html" ;;
    js) echo "text/javascript" ;;
    css) echo "text/css" ;;
    json) echo "application/json" ;;
    txt) echo "text/plain" ;;
    png) echo "image/png" ;;
    svg) echo "image/svg+xml" ;;
    ico) echo "image/x-icon" ;;
    *) echo "application/octet-stream" ;;
  esac
}

case $mode in
  raw) served=$(cd "$dir" && pwd) ;;
  pages)
    served="$run/$name.responses"
    rm -rf "$served"
    (cd "$dir" && find . -type f) | while read -r file; do
      mkdir -p "$(dirname "$served/$file")"
      {
        printf 'HTTP/1.0 200 OK\r\nContent-Type: %s\r\n' \
          "$(content_type "$file")"
        printf 'Content-Length: %s\r\nConnection: close\r\n\r\n' \
          "$(stat -c %s "$dir/$file")"
        cat "$dir/$file"
      } > "$served/$file"
    done
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

# A new session and no terminal or pipe of the caller's, so that ctest does
# not wait for the server as for an output of the test. A run that never
# gets to stop_servers.sh leaves no server behind for long.
cd "$served"
setsid timeout "${KESTO_TLS_SERVER_LIFETIME:-30m}" openssl s_server -accept "127.0.0.1:$port" -cert "$certs/$cert.pem" \
  -key "$certs/$cert.key" -HTTP -quiet \
  </dev/null >"$run/$name.log" 2>&1 &
echo $! > "$run/$name.pid"

for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    exit 0
  fi
  kill -0 "$(cat "$run/$name.pid")" 2>/dev/null || break
  sleep 0.05
done
echo "server $name did not start on port $port:" >&2
cat "$run/$name.log" >&2
exit 1
