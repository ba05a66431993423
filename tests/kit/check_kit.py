#!/usr/bin/env python3
"""Checks the assembled kit.

    check_kit.py tree KIT                          the kit tree
    check_kit.py zip ZIP KIT                       the Windows archive holds exactly the tree
    check_kit.py tarball TARBALL VERSION           the Linux archive holds the install tree
    check_kit.py reproducible ASSEMBLE DIST VERSION  two assemblies of DIST's builds give the same archives

Names are compared exactly, letter case included: the launcher opens its
targets by these names, and a kit unpacked on a case-sensitive file system
must still have them.  Every problem found is listed; the exit code is 1 when
there is one.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

from kit_expected import KIT_FOLDERS, PE_MACHINE, SAMPLES, TILE_TARGETS, check_install_tree, relative


def pe_machine(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ":
        return None
    at, = struct.unpack_from("<I", head, 0x3C)
    if head[at:at + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", head, at + 4)[0]


def check_tree(kit):
    problems = []
    if not kit.is_dir():
        return [f"{kit} is missing (scripts/build.sh assembles it once linux, win32 and win64 are built)"]
    for panel, target in TILE_TARGETS:
        path = kit / relative(target)
        if path.is_symlink() or not path.is_file():
            problems.append(f"{panel}: {target} is missing")
    for folder, names in KIT_FOLDERS.items():
        here = kit / folder
        found = {p.name for p in here.iterdir()} if here.is_dir() else set()
        for name in sorted(names - found):
            problems.append(f"{folder or '.'}/{name} is missing")
        for name in sorted(found - names):
            problems.append(f"{folder or '.'}/{name} does not belong there")
    for folder, machine in PE_MACHINE.items():
        here = kit / folder
        for path in sorted(here.glob("*")) if here.is_dir() else []:
            if path.suffix.lower() in (".exe", ".dll") and path.is_file() and pe_machine(path) != machine:
                problems.append(f"{path.relative_to(kit)}: not a {'64' if machine == 0x8664 else '32'}-bit program")
    for path in sorted(kit.rglob("*")):
        if path.name.endswith(".debug"):
            problems.append(f"{path.relative_to(kit)}: debug files stay out of the kit")
        if path.suffix == ".PDF" and path.read_bytes()[:5] != b"%PDF-":
            problems.append(f"{path.relative_to(kit)} is not a PDF file")
    for place in SAMPLES.values():
        folder = kit / "RMX/EXAMPLES" / place
        if folder.exists() and (not folder.is_dir() or not any(folder.iterdir())):
            problems.append(f"RMX/EXAMPLES/{place} is not a sample folder")
    return problems


def check_zip(archive, kit):
    if not archive.is_file():
        return [f"{archive} is missing"]
    tree = {}
    for path in kit.rglob("*"):
        rel = path.relative_to(kit).as_posix()
        tree[rel + "/" if path.is_dir() else rel] = None if path.is_dir() else path.read_bytes()
    problems = []
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        if len(names) != len(set(names)):
            problems.append("an entry is stored twice")
        for name in sorted(set(names) - set(tree)):
            problems.append(f"{name}: in the archive, not in the tree")
        for name in sorted(set(tree) - set(names)):
            problems.append(f"{name}: in the tree, not in the archive")
        for name in sorted(set(tree) & set(names)):
            if tree[name] is not None and z.read(name) != tree[name]:
                problems.append(f"{name}: other bytes in the archive")
    return problems


def check_tarball(archive, version):
    if not archive.is_file():
        return [f"{archive} is missing"]
    top = f"tessaril-kit-{version}-linux"
    problems = []
    with tarfile.open(archive) as tar, tempfile.TemporaryDirectory() as tmp:
        members = tar.getmembers()
        for m in members:
            if m.name != top and not m.name.startswith(top + "/"):
                problems.append(f"{m.name}: outside {top}/")
            if m.issym() and (m.linkname.startswith("/") or ".." in m.linkname.split("/")):
                problems.append(f"{m.name}: links out of its folder ({m.linkname})")
            if not (m.isfile() or m.isdir() or m.issym()):
                problems.append(f"{m.name}: neither file, folder nor link")
        if problems:
            return problems
        tar.extractall(tmp)
        root = Path(tmp) / top
        problems += check_install_tree(root, version)
        # The unpacked programs run, and hkcli takes the library from lib/.
        done = subprocess.run([root / "bin" / "hkcli", "--help"], capture_output=True, text=True)
        default = [line.strip() for line in done.stdout.splitlines() if "--library" in line]
        if done.returncode != 0 or "bin/../lib/libhkremote.so." not in done.stdout:
            problems.append(f"bin/hkcli --help does not name lib/libhkremote.so.N: {default or done.stderr}")
    return problems


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def check_reproducible(assemble, dist, version):
    """Two assemblies a moment apart (their copies get new times) give the same archives."""
    problems = []
    sums = []
    with tempfile.TemporaryDirectory() as tmp:
        for run in ("a", "b"):
            out = Path(tmp) / run
            out.mkdir()
            for name in ("win32", "win64", "include"):
                if (dist / name).is_dir():
                    os.symlink(dist / name, out / name)
            done = subprocess.run([sys.executable, assemble, "--dist", str(out)], capture_output=True, text=True)
            if done.returncode != 0:
                return [f"assembly failed: {done.stdout}{done.stderr}"]
            sums.append([digest(out / f"tessaril-kit-{version}-{kind}") for kind in ("windows.zip", "linux.tar.gz")])
            time.sleep(1.1)
    for kind, (a, b) in zip(("windows.zip", "linux.tar.gz"), zip(*sums)):
        if a is None or a != b:
            problems.append(f"tessaril-kit-{version}-{kind}: two assemblies differ")
    return problems


CHECKS = {
    "tree": lambda args: check_tree(Path(args[0])),
    "zip": lambda args: check_zip(Path(args[0]), Path(args[1])),
    "tarball": lambda args: check_tarball(Path(args[0]), args[1]),
    "reproducible": lambda args: check_reproducible(args[0], Path(args[1]), args[2]),
}


def main():
    mode, *args = sys.argv[1:] or [""]
    if mode not in CHECKS:
        print(__doc__)
        return 2
    problems = CHECKS[mode](args)
    verdict = "FAILED" if problems else "ok"
    print("\n".join(f"{mode}: {line}" for line in [*problems, verdict]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
