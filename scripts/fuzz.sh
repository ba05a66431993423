#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time (seconds, default 30): the client's reply handling, the key
# image parser and the key server's request handling.  Inputs kept in
# tests/fuzz-cases/<target>/ (crashes found earlier) are replayed first.  A
# crash or a broken invariant fails the run; its input is left in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
dir=build/fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHK_FUZZ=ON \
    -DHK_OUTPUT_ROOT="$PWD/$dir/out" >/dev/null
fi
cmake --build "$dir" --target fuzz_reply_stream fuzz_key_image fuzz_server_request >/dev/null
status=0
for target in fuzz_reply_stream fuzz_key_image fuzz_server_request; do
  binary=$(find "$dir/tests" -name "$target" -type f -perm -u+x | head -n 1)
  corpus="$dir/corpus/$target"
  log="$dir/$target.log"
  mkdir -p "$corpus"
  cases="tests/fuzz-cases/$target"
  if [ -d "$cases" ] && ! "$binary" "$cases"/* >"$log" 2>&1; then
    echo "$target: a kept case fails again (log: $log)"
    tail -n 40 "$log"
    status=1
    continue
  fi
  if (cd "$dir" && "$OLDPWD/$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$OLDPWD/$corpus") >"$log" 2>&1; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') inputs in ${seconds}s, no fault"
  else
    echo "$target: FAULT (log: $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
