#!/usr/bin/env bash
# Runs a command with one wine prefix and one wineserver for every Windows
# program that it starts through scripts/wine-run.sh:
#
#   wine-session.sh PREFIX COMMAND ARGS...
#
# PREFIX is made anew, here, so where 32-bit programs run (inside
# ../shared/tools/run32/run32 too) its 32-bit half is set up as well.  A new
# prefix links its documents folder to the user's home, which every prefix of
# this user shares; it becomes a folder of its own, so the host files that the
# tests write there meet no other run's.  The wineserver is started first and
# kept until the command ends: each program then starts in a running prefix
# (under emulation a second instead of several).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
rm -rf "$prefix"
mkdir -p "$prefix"
export HK_WINEPREFIX="$prefix" WINEPREFIX="$prefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p
"$here/wine-run.sh"
for documents in "$prefix"/drive_c/users/*/Documents; do
  if [ -L "$documents" ]; then
    rm "$documents"
    mkdir "$documents"
  fi
done
"$@"
