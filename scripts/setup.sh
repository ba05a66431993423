#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.  Does
# nothing when everything is already there, and never removes a package: the
# scripts start wine's 64-bit loader by its path, so an installed wine32 is
# left to run 32-bit programs.  systemd and udev are there for their checking
# tools (systemd-analyze, systemd-sysusers, udevadm), which check the kit's
# unit, sysusers file and udev rule; nothing is started with them.  The
# samples' tests build them with Mono's C# compiler (and the C# project with
# Mono's MSBuild, xbuild, against the reference assemblies of mono-devel), the
# JDK with JNA, and Free Pascal.  The 32-bit Windows programs run under wine32
# (from the i386 architecture); qemu-user-static lets ../shared/tools/run32 run
# wine's 32-bit loader where the kernel refuses 32-bit code.  The kernel test
# boots Debian's kernel under qemu-system-x86 (its qboot firmware comes with
# it); the kernel and busybox packages it fetches itself into the build tree.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config ccache
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  googletest libgtest-dev libcli11-dev
  wine wine64 fonts-wine
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  python3 clang-format-14
  clang libclang-rt-14-dev
  llvm-14 clang-tools-14 lld-14  # llvm-dlltool makes the .lib files; clang-cl and lld-link link a client as MSVC does
  libasio-dev
  libboost-dev         # Boost.Beast on Boost.Asio (header-only) serves the key server's status page
  pandoc weasyprint poppler-utils
  systemd udev
  mono-mcs mono-runtime mono-xbuild mono-devel default-jdk-headless libjna-java fp-compiler fp-units-rtl
  dpkg-dev xz-utils    # cpp-httplib from Debian's source package, below
  nlohmann-json3-dev   # the status-page tests read status.json with a real JSON parser
  chromium             # the status-page test loads the page in a headless browser
  python3-prometheus-client  # the metrics test reads /metrics with the Prometheus project's own parser
  wine32:i386 qemu-user-static
  wixl                 # the kit's Windows Installer package (wixl, wixl-heat)
  msitools             # msiinfo: the installer test reads the package's custom actions
  lintian              # checks the Debian packages (dpkg-dev, above, makes them)
  qemu-system-x86      # the kernel test's guest (tests/kernel/)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

# apt waits for a lock that another apt or dpkg holds (up to ten minutes)
# instead of failing at once, and refuses to remove any installed package.
apt_wait=(-o DPkg::Lock::Timeout=600)

if [ ${#missing[@]} -gt 0 ]; then
  # wine32:i386 needs the i386 architecture; adding it changes nothing already
  # installed.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -q --no-install-recommends --no-remove \
    "${missing[@]}"
fi

# cpp-httplib (the key server's status page) is used as its single header on
# every target.  Debian's libcpp-httplib-dev ships it split into declarations
# and a Linux shared object, so the header comes from Debian's source package
# for the release at hand, with Debian's patches applied.  apt reads a
# deb-src list of its own, made from the system's Debian entries, and the
# system's apt configuration is left as it is.
httplib_dir=/usr/local/share/hk/cpp-httplib
if [ ! -f "$httplib_dir/httplib.h" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/parts" "$work/lists/partial" "$work/src"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$work/parts/debian-src.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    { grep -E '^deb [^#]*/debian(-security)?/? ' /etc/apt/sources.list || true; } | sed 's/^deb /deb-src /' \
      >"$work/parts/debian-src.list"
  fi
  apt_own=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
           -o "Dir::State::Lists=$work/lists")
  echo "setup: fetching cpp-httplib from Debian's source package"
  "${sudo_cmd[@]}" apt-get "${apt_own[@]}" update -q
  (cd "$work/src" && "${sudo_cmd[@]}" apt-get "${apt_own[@]}" source -q cpp-httplib)
  "${sudo_cmd[@]}" install -D -m 644 "$work"/src/cpp-httplib-*/httplib.h "$httplib_dir/httplib.h"
fi

exit 0
