#!/usr/bin/env bash
# Builds the release deliverables of this machine's native target with the
# tests off and GoogleTest out of reach, into FOLDER (its own dist/ included),
# so a release-only build is known to need nothing of the tests.
#
#   check-release-only.sh FOLDER
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$1
export CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=true
# The compiler finds GoogleTest's headers in the system folders whether asked
# or not, so sources outside the tests are checked for it by name.
if refs=$(git -C "$src" grep -n -E '#\s*include\s*[<"](gtest|gmock)/' -- ':!tests'); then
  echo "check-release-only: sources outside tests/ use GoogleTest:"
  echo "$refs"
  exit 1
fi
rm -rf "$out"
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHK_BUILD_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DHK_OUTPUT_ROOT="$out" >/dev/null
cmake --build "$out" -j 2
for f in dist/include/hkapi.h dist/linux/libhkremote.so dist/linux/hkvkey; do
  [ -f "$out/$f" ] || { echo "check-release-only: $f not built"; exit 1; }
done
echo "check-release-only: release deliverables built without the tests"
