#!/usr/bin/env python3
"""The samples find the kit by themselves, where a vendor meets them, and
run first time on a fresh key:

- the C++ sample's CMake project configured with no options at all, from the
  unpacked kit's layout (RMX/EXAMPLES/VC beside RMX/INCLUDE and RMX/BIN), and
  from a `cmake --install` of this build (share/doc/tessaril-hk/samples/c++,
  through find_package(hkapi) and the hkapi::hkremote or hkapi::hkhybrid
  target);
- the Java sample from the install by its own script, `./build.sh run`, with
  nothing set (Debian's JNA, the install's lib/);
- the Python sample from the install, `python3 sample.py`, with nothing set.

Each runs with no arguments against hkserver serving a fresh key.

    kit_layout_test.py --root CHECKOUT --out FOLDER --build LINUX_BUILD --library LIBHKREMOTE
                       --net 127.X.Y --host N --server HKSERVER --hkvkey HKVKEY
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys

import sample_test as st


def copy_library(library, folder):
    """LIBRARY's file, with the links a Linux library folder has: the name
    programs link (libhkremote.so) and the SONAME they load (.so.2)."""
    folder.mkdir(parents=True, exist_ok=True)
    real = pathlib.Path(library).resolve()
    shutil.copy(real, folder / real.name)
    base = real.name.split(".so")[0] + ".so"  # libhkremote.so.2.0.0 -> libhkremote.so
    major = real.name[len(base):].split(".")[1:2]
    for link in [base] + ([base + "." + major[0]] if major else []):
        if link != real.name:
            (folder / link).symlink_to(real.name)


def build_sample(source, out, *options):
    st.run(["cmake", "-S", source, "-B", out, "-G", "Ninja", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"] +
           list(options))
    st.run(["cmake", "--build", out])
    return [out / "sample"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", type=pathlib.Path, required=True)
    ap.add_argument("--build", type=pathlib.Path, required=True, help="the linux preset's build folder")
    st.common_arguments(ap)
    a = ap.parse_args()
    a.root = a.root.resolve()
    a.out = a.out.resolve()
    shutil.rmtree(a.out, ignore_errors=True)
    a.out.mkdir(parents=True)

    # The unpacked kit: the header and the library where the Windows kit
    # keeps them, relative to the sample.
    rmx = a.out / "kit/RMX"
    shutil.copytree(a.root / "samples/c++", rmx / "EXAMPLES/VC")
    (rmx / "INCLUDE").mkdir(parents=True)
    shutil.copy(a.root / "include/hkapi.h", rmx / "INCLUDE")
    copy_library(a.library, rmx / "BIN")
    builds = [("unpacked kit", build_sample(rmx / "EXAMPLES/VC", a.out / "build-kit"))]

    # The Linux install: find_package(hkapi) from the prefix the samples lie in.
    prefix = a.out / "install"
    st.run(["cmake", "--install", a.build, "--prefix", prefix], stdout=subprocess.DEVNULL)
    installed = prefix / "share/doc/tessaril-hk/samples/c++"
    for library in ("hkremote", "hkhybrid"):
        out = a.out / ("build-installed-" + library)
        builds.append(("installed package, " + library, build_sample(installed, out, "-DHK_LIBRARY=" + library)))
        cache = (out / "CMakeCache.txt").read_text()
        if "hkapi_DIR:PATH=%s" % (prefix / "lib/cmake/hkapi") not in cache:
            raise AssertionError("%s: find_package(hkapi) did not take the install's package" % out)
    samples = prefix / "share/doc/tessaril-hk/samples"
    java_build = samples / "java/build.sh"
    if not os.access(java_build, os.X_OK):
        raise AssertionError("%s is not executable" % java_build)
    builds.append(("installed Java sample, ./build.sh run", [java_build, "run"]))
    builds.append(("installed Python sample", [sys.executable, samples / "python/sample.py"]))

    st.run_on_fresh_key(a, "hk-cppkit-", builds,
                        drop=("LD_LIBRARY_PATH", "HKAPI_LIBRARY_DIR", "JNA_JAR", "HK_BUILD_DIR", "HK_LIBRARY_DIR"))
    print("samples from the kit's layout and the install: ok")


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, subprocess.CalledProcessError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
