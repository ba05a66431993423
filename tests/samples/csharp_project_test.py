#!/usr/bin/env python3
"""The C# sample's project builds and runs as Visual Studio's F5 would: MSBuild
(Mono's xbuild here) builds SAMPLE.CSPROJ where the kit puts it
(RMX/EXAMPLES/C#/SAMPLE), copies the DLL that NativeMethods.Library names from
RMX/BIN (x86) or RMX/BIN64 (x64) beside SAMPLE.exe, and the program finds it
there.  The kit's DLLs are stood in for by this machine's libraries under the
Windows names, which Mono loads from the program's folder like any DLL.  Each
platform and each HkLibrary (hkremote, hkhybrid) runs with no arguments
against hkserver serving a fresh key; a DLL of the other bitness or library
must not be copied.

    csharp_project_test.py --root CHECKOUT --out FOLDER --library LIBHKREMOTE --hybrid LIBHKHYBRID
                           --net 127.X.Y --host N --server HKSERVER --hkvkey HKVKEY
"""

import argparse
import pathlib
import shutil
import subprocess
import sys

import sample_test as st

# (Platform, HkLibrary) -> the DLL the build must copy, and its kit folder.
CASES = {
    ("x64", "hkremote"): ("hkremote64.dll", "BIN64"),
    ("x86", "hkremote"): ("hkremote32.dll", "BIN"),
    ("x64", "hkhybrid"): ("hkhybrid64.dll", "BIN64"),
    ("x86", "hkhybrid"): ("hkhybrid32.dll", "BIN"),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", type=pathlib.Path, required=True)
    ap.add_argument("--hybrid", required=True, help="the release hybrid library")
    st.common_arguments(ap)
    a = ap.parse_args()
    a.root = a.root.resolve()
    a.out = a.out.resolve()
    shutil.rmtree(a.out, ignore_errors=True)
    rmx = a.out / "RMX"
    for dll, folder in CASES.values():
        (rmx / folder).mkdir(parents=True, exist_ok=True)
        shutil.copy(a.hybrid if dll.startswith("hkhybrid") else a.library, rmx / folder / dll)

    runs = []
    for (platform, library), (dll, folder) in CASES.items():
        project = a.out / ("%s-%s" % (platform, library)) / "RMX/EXAMPLES/C#"
        shutil.copytree(a.root / "samples/c#", project)
        # The kit's folders, as seen from this copy of the project.
        for f in ("BIN", "BIN64"):
            (project.parent.parent / f).symlink_to(rmx / f)
        st.run(["xbuild", "/nologo", "/v:minimal", "/p:Platform=" + platform, "/p:HkLibrary=" + library,
                project / "SAMPLE/SAMPLE.CSPROJ"])
        output = project / "SAMPLE/bin" / platform / "Debug"
        dlls = sorted(p.name for p in output.glob("*.dll"))
        if dlls != [dll]:
            raise AssertionError("%s %s: the build put %s beside SAMPLE.exe, not %s" % (platform, library, dlls, dll))
        runs.append(("%s, HkLibrary %s" % (platform, library), ["mono", output / "SAMPLE.exe"]))

    st.run_on_fresh_key(a, "hk-csproj-", runs)
    print("c# project: ok")


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, subprocess.CalledProcessError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
