#!/usr/bin/env bash
# Configures and builds the given presets (default: all three), deliverables
# into dist/ and test flavours into dist-test/.  Once all three are built, the
# kit tree dist/kit/ and its archives are assembled from them (kit/assemble.py).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux win32 win64)
for p in "${presets[@]}"; do
  echo "== build $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$(nproc)"
done
if [[ " ${presets[*]} " == *" linux "* && " ${presets[*]} " == *" win32 "* && " ${presets[*]} " == *" win64 "* ]]; then
  echo "== kit"
  python3 kit/assemble.py
else
  echo "== kit: not assembled (it needs the linux, win32 and win64 builds)"
fi
