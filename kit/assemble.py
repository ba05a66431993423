#!/usr/bin/env python3
"""Assembles the kit from the three presets' builds.

    assemble.py [--source DIR] [--dist DIR] [--linux-build DIR]

Makes, below --dist (default: dist/ of the checkout):

  kit/                                  the Windows kit tree, the launcher at its root
  tessaril-kit-<version>-windows.zip    that tree
  tessaril-kit-<version>-linux.tar.gz   the Linux install tree (`cmake --install`, prefix /usr)

The version is the one project() gives, and the samples and manuals are
where the linux build has them (build/linux/kit/kit.json).  Sample
projects, manuals and key tools that are not there yet are left out with a
line saying so; whether the kit is complete is for the kit tests to say.
The archives list their entries in name order with one fixed time (the
commit's, or SOURCE_DATE_EPOCH), so the same files give the same bytes.
"""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

from layout import SAMPLES

LAUNCHER = "TessarilRMX.exe"


def say(text):
    print(f"kit: {text}")


def release_files(folder):
    """The shipped files of a dist/<target> folder: everything but debug files."""
    if not folder.is_dir():
        say(f"{folder} is missing")
        return []
    return sorted(p for p in folder.iterdir() if p.is_file() and not p.name.endswith(".debug"))


def copy_into(files, folder):
    folder.mkdir(parents=True, exist_ok=True)
    for f in files:
        # Plain copies: the archives set their own times.
        shutil.copy(f, folder / f.name)


def build_tree(settings, dist, kit):
    shutil.rmtree(kit, ignore_errors=True)
    kit.mkdir(parents=True)
    win32 = release_files(dist / "win32")
    copy_into([f for f in win32 if f.name == LAUNCHER], kit)
    # The key tools (Key*.EXE) are built into dist/win32 beside the libraries.
    copy_into([f for f in win32 if f.name != LAUNCHER], kit / "RMX" / "BIN")
    copy_into(release_files(dist / "win64"), kit / "RMX" / "BIN64")
    copy_into([dist / "include" / "hkapi.h"], kit / "RMX" / "INCLUDE")
    for name, place in SAMPLES.items():
        folder = Path(settings["samples"]) / name
        if folder.is_dir():
            shutil.copytree(folder, kit / "RMX" / "EXAMPLES" / place, copy_function=shutil.copy)
        else:
            say(f"{folder} is not there yet")
    manuals = sorted(Path(settings["manuals"]).glob("*.PDF"))
    if not manuals:
        say(f"no manuals in {settings['manuals']} yet")
    copy_into(manuals, kit / "Docs")


def fixed_time(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    done = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"], capture_output=True, text=True)
    # Zip times start in 1980.
    return max(int(done.stdout.strip() or 0), 315532800)


def entries(tree):
    """Every folder and file below tree, relative, in name order."""
    return sorted(p.relative_to(tree) for p in tree.rglob("*"))


def executable(path):
    return path.is_dir() or os.access(path, os.X_OK) or path.suffix.lower() in (".exe", ".dll")


def write_zip(tree, target, when):
    stamp = time.gmtime(when)[:6]
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for rel in entries(tree):
            path = tree / rel
            info = zipfile.ZipInfo(rel.as_posix() + ("/" if path.is_dir() else ""), stamp)
            info.create_system = 3
            info.external_attr = (0o40755 << 16 | 0x10) if path.is_dir() else (
                (0o100755 if executable(path) else 0o100644) << 16)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, b"" if path.is_dir() else path.read_bytes())


def write_tarball(tree, top, target, when):
    def normal(info):
        info.mtime = when
        info.uid = info.gid = 0
        info.uname = info.gname = "root"
        if not info.issym():
            info.mode = 0o755 if info.isdir() or info.mode & 0o111 else 0o644
        return info

    with open(target, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as tar:
        tar.add(tree, arcname=top, recursive=False, filter=normal)
        for rel in entries(tree):
            tar.add(tree / rel, arcname=f"{top}/{rel.as_posix()}", recursive=False, filter=normal)


def linux_install(linux_build, stage):
    """The install tree for prefix /usr, in stage/usr; None when it cannot be made."""
    env = dict(os.environ, DESTDIR=str(stage))
    done = subprocess.run(["cmake", "--install", str(linux_build), "--prefix", "/usr"], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        say(f"cmake --install {linux_build} failed:\n{done.stdout}{done.stderr}")
        return None
    return stage / "usr"


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description="Assembles the kit tree and its archives.")
    parser.add_argument("--source", type=Path, default=here.parent, help="the checkout")
    parser.add_argument("--dist", type=Path, help="where dist/<target> are and the kit goes (default: SOURCE/dist)")
    parser.add_argument("--linux-build", type=Path, help="the linux preset's build (default: SOURCE/build/linux)")
    args = parser.parse_args()
    source = args.source.resolve()
    dist = (args.dist or source / "dist").resolve()
    linux_build = (args.linux_build or source / "build" / "linux").resolve()

    # The version, and where the samples and manuals are, as the linux build has them.
    settings_file = linux_build / "kit" / "kit.json"
    if not settings_file.is_file():
        say(f"{settings_file} is missing: configure and build the linux preset first")
        return 1
    settings = json.loads(settings_file.read_text())
    version = settings["version"]
    when = fixed_time(source)

    kit = dist / "kit"
    build_tree(settings, dist, kit)
    windows = dist / f"tessaril-kit-{version}-windows.zip"
    write_zip(kit, windows, when)
    say(f"{kit} and {windows}")

    linux = dist / f"tessaril-kit-{version}-linux.tar.gz"
    with tempfile.TemporaryDirectory() as stage:
        tree = linux_install(linux_build, Path(stage))
        if tree is None:
            return 1
        write_tarball(tree, f"tessaril-kit-{version}-linux", linux, when)
    say(f"{linux}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
