#!/usr/bin/env bash
# Builds and runs the benchmarks: natively against dist/linux/libhkremote.so,
# under wine64 against dist/win64/hkremote64.dll, and with wine's 32-bit
# loader against dist/win32/hkremote32.dll (where the kernel refuses 32-bit
# code, under ../shared/tools/run32's emulation: each row is a ratio to the raw
# ping-pong of the same program in the same environment); then, natively only,
# the local operations against a virtual key at full-speed timing, through
# an unsanitized test-flavour hybrid library kept in the build folder, beside
# the same calls through hkserver; then hkserver's throughput, and how it
# shares the key between an honest client and busy ones.
#
# The network ones run twice: pinned to one core, where the library and the raw
# ping-pong are scheduled alike, and free, where wake-ups across idle cores of
# a virtual machine can cost tens of microseconds and differ between a thread
# waiting in poll() and one waiting in recv().
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux win32 win64
echo "== native (linux), one core"
taskset -c 0 build/linux/bench/net_bench "$PWD/dist/linux/libhkremote.so" 127.0.0.50 20000
echo "== native (linux), all cores"
build/linux/bench/net_bench "$PWD/dist/linux/libhkremote.so" 127.0.0.50 20000
echo "== wine64 (win64), one core"
taskset -c 0 scripts/wine-run.sh build/win64/bench/net_bench.exe "$PWD/dist/win64/hkremote64.dll" 127.0.0.51 5000
echo "== wine64 (win64), all cores"
scripts/wine-run.sh build/win64/bench/net_bench.exe "$PWD/dist/win64/hkremote64.dll" 127.0.0.51 5000
if where=$(scripts/win32-runner.sh); then
  runner=()
  [ -z "$where" ] || runner=("$where")
  # One prefix and one wineserver per run, pinned with the program for the one-core run.
  bench32=(scripts/wine-session.sh "$PWD/build/wineprefix32-bench" scripts/wine-run.sh build/win32/bench/net_bench.exe
           "$PWD/dist/win32/hkremote32.dll" 127.0.0.53 2000)
  echo "== wine32 (win32${where:+, emulated}), one core"
  taskset -c 0 "${runner[@]}" "${bench32[@]}"
  echo "== wine32 (win32${where:+, emulated}), all cores"
  "${runner[@]}" "${bench32[@]}"
else
  echo "== wine32 (win32): not run, $where"
fi
echo "== local (linux) and one client through hkserver, virtual key at 1 ms per report"
build/linux/bench/local_bench "$PWD/build/linux/bench/libhkhybrid-bench.so" 300 \
  "$PWD/dist/linux/hkserver" "$PWD/dist/linux/libhkremote.so" 127.0.0.54
echo "== hkserver (linux), virtual key without report timing: one client, 32 and 256 at once"
build/linux/bench/server_bench "$PWD/dist/linux/hkserver" "$PWD/dist/linux/hkvkey" "$PWD/dist/linux/libhkremote.so" 127.0.0.52
echo "== the same with the status page on and polled"
build/linux/bench/server_bench "$PWD/dist/linux/hkserver" "$PWD/dist/linux/hkvkey" "$PWD/dist/linux/libhkremote.so" \
  127.0.0.52 20052
echo "== hkserver (linux), virtual key at 1 ms per report: an honest client beside 1, 4, 10 and 20 busy ones"
build/linux/bench/server_share_bench "$PWD/dist/linux/hkserver" "$PWD/dist/linux/hkvkey" 127.0.0.53
echo "== hkserver (linux), 10 000 idle clients with the default limits (a service's soft limit of 1024 to start)"
build/linux/bench/idle_bench "$PWD/dist/linux/hkserver" "$PWD/dist/linux/hkvkey" 127.0.0.58 10000
