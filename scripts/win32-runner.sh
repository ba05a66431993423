#!/usr/bin/env bash
# Where 32-bit Windows programs can run under wine on this machine.  Prints
# what to run them inside and exits 0: an empty line where the kernel runs
# 32-bit code itself, else the path of ../shared/tools/run32/run32 (beside
# the checkout), which runs them through user-mode emulation in a namespace
# of its own.  Where neither works, prints the reason and exits 1.
#
#   if where=$(scripts/win32-runner.sh); then ...; else echo "skipped: $where"; fi
set -uo pipefail
cd "$(dirname "$0")/.."
loader32=/usr/lib/wine/wine
if [ ! -x "$loader32" ]; then
  echo "no 32-bit wine loader (package wine32)"
  exit 1
fi
if "$loader32" --version >/dev/null 2>&1; then
  echo
  exit 0
fi
run32="$(cd .. && pwd)/shared/tools/run32/run32"
if [ ! -x "$run32" ]; then
  echo "the kernel refuses 32-bit code, and there is no ../shared/tools/run32 beside the checkout"
  exit 1
fi
rc=0
"$run32" "$loader32" --version >/dev/null 2>&1 || rc=$?
case $rc in
  0) echo "$run32" && exit 0 ;;
  90) echo "the kernel refuses 32-bit code, and run32 finds no user namespace" ;;
  91) echo "the kernel refuses 32-bit code, and run32 finds no binfmt_misc in its namespace" ;;
  92) echo "the kernel refuses 32-bit code, and run32 has no qemu or cannot build its shim" ;;
  *) echo "the kernel refuses 32-bit code, and the 32-bit wine loader fails under run32 (exit $rc)" ;;
esac
exit 1
