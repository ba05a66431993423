#!/bin/sh
# Builds the Java sample, and runs it when asked:
#
#   ./build.sh                compiles into build/classes
#   ./build.sh run [ARGS]     compiles, then runs Main with ARGS
#                             (READ-PASSWORD WRITE-PASSWORD LOGIN-TEXT)
#
# javac takes only files named *.java and the kit names the sample Main.JAVA,
# so the sources are compiled from copies in build/src.  Nothing is
# downloaded.  Settings (environment):
#   JNA_JAR         jna.jar (default: /usr/share/java/jna.jar, Debian's libjna-java)
#   HK_BUILD_DIR    where build/ goes (default: beside this script)
#   HK_LIBRARY_DIR  the folder of libhkremote.so (default: lib/ of the Linux
#                   install, as this folder is share/doc/tessaril-hk/samples/java)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${HK_BUILD_DIR:-$here/build}
jna=${JNA_JAR:-/usr/share/java/jna.jar}
if [ ! -f "$jna" ]; then
  echo "build.sh: no JNA at $jna: install libjna-java or set JNA_JAR" >&2
  exit 1
fi
mkdir -p "$out/src" "$out/classes"
cp "$here/Main.JAVA" "$out/src/Main.java"
cp "$here/HkLibrary.java" "$out/src/HkLibrary.java"
# shellcheck disable=SC2086 # JAVAC_FLAGS is a list of options
javac -encoding UTF-8 ${JAVAC_FLAGS:-} -cp "$jna" -d "$out/classes" "$out/src/Main.java" "$out/src/HkLibrary.java"
[ "${1:-}" = run ] || exit 0
shift
libs=${HK_LIBRARY_DIR:-$here/../../../../../lib}
exec java -cp "$out/classes:$jna" -Djna.library.path="$libs" Main "$@"
