#!/usr/bin/env python3
"""The Java sample's build.cmd under wine's cmd, where the kit puts it
(RMX\\EXAMPLES\\Java): it compiles copies of Main.JAVA and HkLibrary.java
named *.java (javac takes no other name) with the sources' encoding, JNA on
the class path, into build\\classes, and `build.cmd run ARGS` runs Main with
the kit's RMX\\BIN64 and RMX\\BIN as JNA's library path.  javac and java are
stand-ins (batch files that note their arguments), as no Windows JDK is here.

    java_build_cmd_test.py CHECKOUT OUT
"""

import os
import pathlib
import shutil
import subprocess
import sys

STUB = "@echo off\r\n>>\"%~dp0{name}.args\" echo %*\r\n"


def windows(path):
    return "Z:" + str(path).replace("/", "\\")


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    out = pathlib.Path(sys.argv[2]).resolve()
    shutil.rmtree(out, ignore_errors=True)
    java = out / "RMX/EXAMPLES/Java"
    shutil.copytree(root / "samples/java", java)
    (java / "jna.jar").write_bytes(b"")
    stubs = out / "stubs"
    stubs.mkdir()
    for name in ("javac", "java"):
        (stubs / (name + ".cmd")).write_text(STUB.format(name=name), newline="")
    env = dict(os.environ, WINEPATH=windows(stubs), HK_WINEPREFIX=str(out / "wineprefix"))
    for variable in ("JNA_JAR", "HK_BUILD_DIR", "HK_LIBRARY_DIR", "JAVAC_FLAGS"):
        env.pop(variable, None)
    command = [str(root / "scripts/wine-run.sh"), "cmd", "/c", windows(java / "build.cmd"), "run", "rd", "wr",
               "login"]
    print("+ " + " ".join(command), flush=True)
    p = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    print(p.stdout + p.stderr)
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=env["HK_WINEPREFIX"]))
    failures = []
    for name in ("Main", "HkLibrary"):
        source = java / ("%s.%s" % (name, "JAVA" if name == "Main" else "java"))
        copy = java / "build/src" / (name + ".java")
        if not copy.exists() or copy.read_bytes() != source.read_bytes():
            failures.append("build\\src\\%s.java is not a copy of %s" % (name, source.name))

    def args(name):
        f = stubs / (name + ".args")
        return f.read_text().strip() if f.exists() else ""

    here = windows(java) + "\\"
    javac = args("javac")
    for part in ("-encoding UTF-8", '-cp "%sjna.jar"' % here, '-d "%sbuild\\classes"' % here,
                 '"%sbuild\\src\\Main.java"' % here, '"%sbuild\\src\\HkLibrary.java"' % here):
        if part not in javac:
            failures.append("javac is not given %s: %r" % (part, javac))
    java_args = args("java")
    for part in ('-cp "%sbuild\\classes;%sjna.jar"' % (here, here),
                 '"-Djna.library.path=%s..\\..\\BIN64;%s..\\..\\BIN"' % (here, here), "Main rd wr login"):
        if part not in java_args:
            failures.append("java is not given %s: %r" % (part, java_args))
    for f in failures:
        print("FAILED: " + f)
    if not failures:
        print("java build.cmd: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
