#!/usr/bin/env bash
# Set-up, build, and every test of the given presets (default: all three):
# natively (under sanitizers), under wine with one prefix and one X display for
# the run, and the export/calling-convention checks of the Windows binaries.
#
#   scripts/test.sh               linux, win32 and win64
#   scripts/test.sh linux         one preset (or several: linux win64)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux win32 win64)
for p in "${presets[@]}"; do
  case "$p" in
    linux | win32 | win64) ;;
    *)
      echo "test.sh: unknown preset $p (linux, win32, win64)" >&2
      exit 2
      ;;
  esac
done
scripts/setup.sh
scripts/build.sh "${presets[@]}"

# The Windows tests share one wine prefix and one virtual display per run.
if [[ " ${presets[*]} " == *" win"* ]]; then
  export HK_WINEPREFIX="$PWD/build/wineprefix"
  rm -rf "$HK_WINEPREFIX"
  mkdir -p "$HK_WINEPREFIX"
  cleanup() {
    WINEPREFIX="$HK_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  }
  trap cleanup EXIT

  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  scripts/wine-run.sh
fi

status=0
for p in "${presets[@]}"; do
  echo "== tests $p"
  if [ "$p" = win32 ]; then
    scripts/wine32-run.sh build/win32/tests/wine32_probe.exe || true
  fi
  ctest --preset "$p" -j 2 || status=1
done
exit $status
