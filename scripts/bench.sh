#!/usr/bin/env bash
# Builds and runs the benchmarks: natively against dist/linux/libhkremote.so
# and under wine64 against dist/win64/hkremote64.dll; then, natively only,
# the local operations against a virtual key at full-speed timing, through
# an unsanitized test-flavour hybrid library kept in the build folder.
#
# The network ones run twice: pinned to one core, where the library and the raw
# ping-pong are scheduled alike, and free, where wake-ups across idle cores of
# a virtual machine can cost tens of microseconds and differ between a thread
# waiting in poll() and one waiting in recv().
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux win64
echo "== native (linux), one core"
taskset -c 0 build/linux/bench/net_bench "$PWD/dist/linux/libhkremote.so" 127.0.0.50 20000
echo "== native (linux), all cores"
build/linux/bench/net_bench "$PWD/dist/linux/libhkremote.so" 127.0.0.50 20000
echo "== wine64 (win64), one core"
taskset -c 0 scripts/wine-run.sh build/win64/bench/net_bench.exe "$PWD/dist/win64/hkremote64.dll" 127.0.0.51 5000
echo "== wine64 (win64), all cores"
scripts/wine-run.sh build/win64/bench/net_bench.exe "$PWD/dist/win64/hkremote64.dll" 127.0.0.51 5000
echo "== local (linux), virtual key at 1 ms per report"
build/linux/bench/local_bench "$PWD/build/linux/bench/libhkhybrid-bench.so" 300
echo "== hkserver (linux), virtual key without report timing: one client, 32 and 256 at once"
build/linux/bench/server_bench "$PWD/dist/linux/hkserver" "$PWD/dist/linux/hkvkey" "$PWD/dist/linux/libhkremote.so" 127.0.0.52
echo "== the same with the status page on and polled"
build/linux/bench/server_bench "$PWD/dist/linux/hkserver" "$PWD/dist/linux/hkvkey" "$PWD/dist/linux/libhkremote.so" \
  127.0.0.52 20052
