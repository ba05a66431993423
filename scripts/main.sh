#!/usr/bin/env bash
# Set-up, build of every deliverable into dist/, and the main job: a smoke run
# of the network library against the scripted key server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux win32 win64
echo "== deliverables"
find dist -type f | sort
echo "== smoke run"
build/linux/tools/hksmoke dist-test/linux/libhkremote.so
