#!/usr/bin/env bash
# Runs a Windows program under wine: `wine-run.sh PROGRAM ARGS...` for a
# 64-bit one, `wine-run.sh --32 PROGRAM ARGS...` for a 32-bit one, and with no
# program only sets the wine prefix up.  Uses the wine prefix and X display of
# the current test run (HK_WINEPREFIX, DISPLAY) when they are set, else makes a
# throw-away prefix and display for this one program.
#
# The loader is named explicitly: Debian's `wine` starts the 32-bit loader
# whenever wine32 is installed, and that one cannot start a 64-bit program.
set -euo pipefail
bits=64
if [ "${1:-}" = "--32" ]; then
  bits=32
  shift
fi
if [ -z "${DISPLAY:-}" ]; then
  [ $bits = 32 ] && set -- --32 "$@"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

# wine_loader <bits>: the path of that loader, empty when it is not installed.
wine_loader() {
  local candidates
  if [ "$1" = 64 ]; then candidates=(/usr/lib/wine/wine64 "$(command -v wine64 || true)"); else candidates=(/usr/lib/wine/wine); fi
  for c in "${candidates[@]}"; do
    if [ -n "$c" ] && [ -x "$c" ]; then
      echo "$c"
      return
    fi
  done
}
loader64=$(wine_loader 64)
if [ -z "$loader64" ]; then
  echo "wine-run: no 64-bit wine loader (package wine64)" >&2
  exit 127
fi
loader=$loader64
if [ $bits = 32 ]; then
  loader=$(wine_loader 32)
  if [ -z "$loader" ]; then
    echo "wine-run: no 32-bit wine loader (package wine32)" >&2
    exit 127
  fi
fi

export WINEDEBUG=-all
# A program that crashes ends at once: the debugger that wine would start
# shows a box and waits for someone to close it.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
throwaway=
if [ -n "${HK_WINEPREFIX:-}" ]; then
  export WINEPREFIX="$HK_WINEPREFIX"
else
  WINEPREFIX=$(mktemp -d /tmp/hk-wine.XXXXXX)
  export WINEPREFIX
  throwaway=1
fi
# The 64-bit loader makes the prefix, so it serves 64- and 32-bit programs.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINELOADER="$loader64" "$loader64" wineboot -i >/dev/null 2>&1 || true
fi
[ $# -gt 0 ] || exit 0
export WINELOADER="$loader"
if [ -z "$throwaway" ]; then
  exec "$loader" "$@"
fi
# A throw-away prefix is removed once the program has ended.
status=0
"$loader" "$@" || status=$?
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
exit $status
