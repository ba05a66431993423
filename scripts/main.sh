#!/usr/bin/env bash
# Set-up, build of every deliverable into dist/, and the main job: the demo.
# A virtual key image with known passwords is served by hkserver on a loopback
# address; all 29 operations run through the network library (natively, and
# the 64-bit DLL under wine where wine is installed) and print as a table.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh
scripts/build.sh linux win32 win64
echo "== deliverables"
find dist -type f | sort

server=dist/linux/hkserver
if [ ! -x "$server" ]; then
  echo "main: $server is missing; the demo needs the key server (built from server/)" >&2
  exit 1
fi

read_pw=demo-r
write_pw=demo-w
tmp=$(mktemp -d /tmp/hk-demo.XXXXXX)
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# start_server <address> <image>: hkserver in the background, logging to
# $tmp/server-<address>.log, once it accepts connections.
start_server() {
  local address=$1 image=$2 log="$tmp/server-$1.log"
  dist/linux/hkvkey create "$image" --pid 9181 --mode configured
  dist/linux/hkvkey set "$image" read-password "$read_pw"
  dist/linux/hkvkey set "$image" write-password "$write_pw"
  "$server" --listen "$address" --virtual-key "$image" 2>"$log" &
  local pid=$!
  server_pids+=("$pid")
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/$address/5656") 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "main: hkserver does not accept connections on $address:5656" >&2
  cat "$log" >&2
  exit 1
}

# A home of its own, so the user's host file is neither read nor replaced.
export HOME="$tmp/home" XDG_DOCUMENTS_DIR="$tmp/home/Documents"
mkdir -p "$XDG_DOCUMENTS_DIR"

echo "== demo, linux: dist/linux/libhkremote.so"
start_server 127.0.0.70 "$tmp/key-linux.img"
build/linux/tools/hkdemo/hkdemo "$root/dist/linux/libhkremote.so" --server 127.0.0.70 \
  --read-password "$read_pw" --write-password "$write_pw"

if [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null; then
  echo "== demo, win64 under wine: dist/win64/hkremote64.dll"
  start_server 127.0.0.71 "$tmp/key-win64.img"
  # The host file goes to wine's documents folder; hkdemo writes it there.
  export HK_WINEPREFIX="${HK_WINEPREFIX:-$tmp/wineprefix}"
  export WINEPREFIX="$HK_WINEPREFIX"
  scripts/wine-run.sh build/win64/tools/hkdemo/hkdemo.exe "$root/dist/win64/hkremote64.dll" --server 127.0.0.71 \
    --read-password "$read_pw" --write-password "$write_pw"
else
  echo "== demo, win64: skipped (wine64 is not installed)"
fi

echo "== stopping hkserver"
for pid in "${server_pids[@]}"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
server_pids=()
