#!/usr/bin/env bash
# Builds and runs the benchmarks: natively against dist/linux/libhkremote.so
# and under wine64 against dist/win64/hkremote64.dll.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux win64
echo "== native (linux)"
build/linux/bench/net_bench "$PWD/dist/linux/libhkremote.so" 127.0.0.50 20000
echo "== wine64 (win64)"
scripts/wine-run.sh build/win64/bench/net_bench.exe "$PWD/dist/win64/hkremote64.dll" 127.0.0.51 5000
