#!/usr/bin/env bash
# Runs a 64-bit Windows program under wine64.  Uses the wine prefix and X
# display of the current test run (HK_WINEPREFIX, DISPLAY) when they are set,
# else makes a throw-away prefix and display for this one program.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ -n "${HK_WINEPREFIX:-}" ]; then
  export WINEPREFIX="$HK_WINEPREFIX"
else
  WINEPREFIX=$(mktemp -d /tmp/hk-wine.XXXXXX)
  export WINEPREFIX
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot -i >/dev/null 2>&1 || true
fi
# Debian's `wine` starts the 64-bit loader as long as wine32 is not installed.
exec wine "$@"
