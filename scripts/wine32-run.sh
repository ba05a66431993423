#!/usr/bin/env bash
# Whether 32-bit Windows programs run under wine here, tried with a trivial
# 32-bit program (PROBE prints "hk-wine32-probe ok").
#
#   wine32-run.sh PROBE                    says in one line whether they run (exit 0 when they do)
#   wine32-run.sh PROBE PROGRAM ARGS...    runs PROGRAM with the 32-bit loader where they run,
#                                          else says why and exits 77 (a skipped test)
#   wine32-run.sh PROBE -- COMMAND ARGS... the same for a command of this machine (a test script
#                                          that starts 32-bit programs itself)
#
# A 32-bit program needs wine32 and a kernel that runs 32-bit code, or
# scripts/test.sh's run inside ../shared/tools/run32/run32 (emulation); where
# they cannot run the probe fails at once.  HK_WIN32_UNAVAILABLE, set by
# scripts/test.sh when it found that they cannot, is the reason, given
# without trying.
set -euo pipefail
here=$(dirname "$0")
probe=$1
shift
reason=${HK_WIN32_UNAVAILABLE:-}
if [ -z "$reason" ]; then
  if ! out=$(timeout 300 "$here/wine-run.sh" --32 "$probe" 2>&1); then
    reason=$(tail -n 1 <<<"$out")
    reason=${reason:-no output}
  elif ! grep -q "hk-wine32-probe ok" <<<"$out"; then
    reason="the probe printed nothing"
  fi
fi
if [ -n "$reason" ]; then
  echo "32-bit Windows programs cannot run under wine here ($reason): 32-bit builds are checked from their files only"
  [ $# -eq 0 ] && exit 1
  exit 77
fi
if [ $# -eq 0 ]; then
  echo "32-bit Windows programs run under wine here: the 32-bit tests run too"
  exit 0
fi
if [ "$1" = "--" ]; then
  shift
  exec "$@"
fi
exec "$here/wine-run.sh" --32 "$@"
