#!/usr/bin/env bash
# Configures and builds the given presets (default: all three), deliverables
# into dist/ and test flavours into dist-test/.  Once all three are built, the
# kit tree dist/kit/ and its archives are assembled from them (kit/assemble.py),
# and the installers made: the kit's Windows Installer package (kit/msi/) and
# the Debian packages (kit/deb/).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache rewrites paths below the checkout to relative ones and leaves the
# build folder out of its hash, so every clone shares its cache (gdb finds the
# sources from the build folder all the same).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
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
  # The installers, from the kit tree and the Linux install tree, beside the archives.
  version=$(python3 -c 'import json; print(json.load(open("build/linux/kit/kit.json"))["version"])')
  echo "== Windows Installer package and Debian packages"
  python3 kit/msi/build_msi.py --kit dist/kit --version "$version" --output "dist/tessaril-kit-$version-x64.msi"
  python3 kit/deb/build_deb.py --linux-build build/linux --version "$version" --dist dist
else
  echo "== kit: not assembled (it needs the linux, win32 and win64 builds)"
fi
