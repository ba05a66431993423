#!/usr/bin/env bash
# Set-up, build of every deliverable into dist/, and the main job: a smoke run
# of the network libraries (native and 64-bit Windows under wine) against the
# scripted key server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux win32 win64
echo "== deliverables"
find dist -type f | sort
echo "== smoke run, linux"
build/linux/tests/hksmoke "$PWD/dist/linux/libhkremote.so" 127.0.0.60
echo "== smoke run, win64 under wine"
scripts/wine-run.sh build/win64/tests/hksmoke.exe "$PWD/dist/win64/hkremote64.dll" 127.0.0.61
