#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.  Does
# nothing when everything is already there, and never removes a package: the
# scripts start wine's 64-bit loader by its path, so an installed wine32 is
# left to run 32-bit programs.  systemd and udev are there for their checking
# tools (systemd-analyze, systemd-sysusers, udevadm), which check the kit's
# unit, sysusers file and udev rule; nothing is started with them.  The
# samples' tests build them with Mono's C# compiler, the JDK with JNA, and Free
# Pascal.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  googletest libgtest-dev libcli11-dev
  wine wine64 fonts-wine
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  python3 clang-format-14
  clang libclang-rt-14-dev
  libasio-dev
  pandoc weasyprint poppler-utils
  systemd udev
  mono-mcs mono-runtime default-jdk-headless libjna-java fp-compiler fp-units-rtl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

exit 0
