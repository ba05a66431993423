#!/usr/bin/env bash
# Set-up, build, and every test of the given presets (default: all three):
# natively (under sanitizers), under wine with one prefix and one X display for
# the run, and the export/calling-convention checks of the Windows binaries.
# The win32 tests run their 32-bit programs where the kernel runs 32-bit code,
# else inside ../shared/tools/run32/run32 (user-mode emulation in a namespace
# of its own), with a prefix and a wineserver of their own; where neither
# works they are skipped with the reason in one line.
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
# The 32-bit key server's test has a 64-bit client too, from the win64 build.
builds=("${presets[@]}")
if [[ " ${presets[*]} " == *" win32 "* && " ${presets[*]} " != *" win64 "* ]]; then builds+=(win64); fi
scripts/build.sh "${builds[@]}"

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
    if where=$(scripts/win32-runner.sh); then
      runner=()
      [ -z "$where" ] || runner=("$where")
      echo "32-bit programs run ${where:+inside $where }with the prefix build/wineprefix32"
      start=$SECONDS
      "${runner[@]}" scripts/wine-session.sh "$PWD/build/wineprefix32" bash -c \
        'scripts/wine32-run.sh build/win32/tests/wine32_probe.exe; ctest --preset win32 -j 2' || status=1
      echo "== tests win32: $((SECONDS - start)) s"
      continue
    fi
    echo "32-bit Windows programs cannot run here ($where): the win32 tests check the binaries from their files only"
    export HK_WIN32_UNAVAILABLE="$where"
  fi
  # Entries labelled "slow" (the kernel test's 32-bit Windows table) are left
  # out here: `ctest --preset linux -L slow` runs them.
  ctest --preset "$p" -j 2 -LE '^slow$' || status=1
done
exit $status
