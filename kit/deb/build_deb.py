#!/usr/bin/env python3
"""Builds the Debian packages from the Linux install tree.

    build_deb.py --linux-build build/linux --version 2.0.0 --dist dist

`cmake --install` lays the tree out for prefix /usr; its files are shared
out among the packages below (every file goes to exactly one, or the build
fails), the udev rule and the systemd unit move to where Debian keeps them
(/lib/udev/rules.d, /lib/systemd/system), and the example of the server's
options goes to the server package's examples.  No package ships a file in
/etc: the unit holds the package's defaults and reads the admin's settings
from /etc/default/hkserver, which the admin writes and no upgrade touches
(so an unattended upgrade never stops at a conffile prompt).  Gives
dist/<package>_<version>_<arch>.deb:

  libhkapi2          the two key-access libraries (SONAME .so.2)
  libhkapi-dev       header, .so links, CMake package, pkg-config files
  tessaril-hkserver  hkserver with its user, udev rule and unit; hkcli, hkvkey;
                     their manual pages
  tessaril-hk        the manuals and samples, with the development files: the
                     SDK (the server is only suggested: a developer's machine
                     gets no network service)
"""
import argparse
import fnmatch
import gzip
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
MAINTAINER = "Tessaril Kit Maintainers <kit@tessaril.example>"
DOC = "usr/share/doc/tessaril-hk"

# Install-tree path -> where the package puts it.
MOVES = {
    "usr/lib/udev/": "lib/udev/",
    "usr/lib/systemd/system/": "lib/systemd/system/",
    f"{DOC}/etc/default/hkserver": "usr/share/doc/tessaril-hkserver/examples/hkserver.default",
}


@dataclass
class Package:
    name: str
    arch: str
    section: str
    files: list  # fnmatch patterns of package paths
    summary: str
    description: str
    depends: list = field(default_factory=list)  # "{v}" is the version
    suggests: list = field(default_factory=list)
    scripts: list = field(default_factory=list)  # maintainer scripts beside this file
    shlibs: bool = False


PACKAGES = [
    Package("libhkapi2", "amd64", "libs", ["usr/lib/libhkremote.so.2*", "usr/lib/libhkhybrid.so.2*"],
            "Tessaril key-access libraries",
            "The 29 key operations of the Tessaril USB keys: libhkremote reaches a key\n"
            "through the key server hkserver over TCP; libhkhybrid does the same and,\n"
            "when no server answers, drives a key plugged into this machine.",
            shlibs=True),
    Package("libhkapi-dev", "amd64", "libdevel",
            ["usr/include/hkapi.h", "usr/lib/libhkremote.so", "usr/lib/libhkhybrid.so", "usr/lib/cmake/hkapi/*",
             "usr/lib/pkgconfig/*.pc"],
            "Tessaril key-access libraries: development files",
            "The header hkapi.h, the links to build against libhkremote and\n"
            "libhkhybrid, the CMake package (find_package(hkapi)) and the pkg-config\n"
            "files hkremote.pc and hkhybrid.pc.",
            depends=["libhkapi2 (= {v})"]),
    Package("tessaril-hkserver", "amd64", "net",
            ["usr/bin/hkserver", "usr/bin/hkcli", "usr/bin/hkvkey", "lib/udev/rules.d/70-tessaril-key.rules",
             "usr/lib/sysusers.d/hkserver.conf", "lib/systemd/system/hkserver.service",
             "usr/share/doc/tessaril-hkserver/examples/hkserver.default", "usr/share/man/man1/*.1.gz"],
            "Tessaril key server",
            "hkserver serves the Tessaril USB key plugged into this machine to the\n"
            "key-access libraries over TCP port 5656, as the systemd unit\n"
            "hkserver.service (the admin's options in /etc/default/hkserver, which\n"
            "the package does not ship; until they name an address it listens on\n"
            "127.0.0.1 alone).  The udev rule lets\n"
            "the server's group hkkey and the user at the seat open the key.  hkcli\n"
            "runs one key operation; hkvkey makes virtual key images.",
            depends=["libhkapi2 (= {v})", "systemd | systemd-standalone-sysusers | systemd-sysusers"],
            scripts=["postinst", "prerm", "postrm"]),
    Package("tessaril-hk", "all", "doc", [f"{DOC}/*"],
            "Tessaril key runtime kit",
            "The kit for developers: the key-access libraries with their development\n"
            "files, and the manuals (User Manual, API Functions Reference, Deployment\n"
            "Reference) with the sample programs in seven languages.  The key server\n"
            "is a package of its own (tessaril-hkserver), for the machine that has\n"
            "the key.",
            depends=["libhkapi-dev (= {v})"], suggests=["tessaril-hkserver (= {v})"]),
]


def say(text):
    print(f"deb: {text}")


def fixed_time(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    done = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"], capture_output=True, text=True)
    return int(done.stdout.strip() or 0) or int(time.time())


def install_tree(linux_build, stage):
    env = dict(os.environ, DESTDIR=str(stage))
    subprocess.run(["cmake", "--install", str(linux_build), "--prefix", "/usr"], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def package_path(rel):
    for old, new in MOVES.items():
        if rel == old or (old.endswith("/") and rel.startswith(old)):
            return new + rel[len(old):]
    return rel


def gzip_bytes(data):
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, mtime=0, filename="") as gz:
        gz.write(data)
    return out.getvalue()


def shlib_depends(root, files):
    """The Depends that dpkg-shlibdeps finds for the ELF files given."""
    elves = [f for f in files if (root / f).read_bytes()[:4] == b"\x7fELF"]
    if not elves:
        return []
    with tempfile.TemporaryDirectory() as work:
        (Path(work) / "debian").mkdir()
        (Path(work) / "debian" / "control").write_text("Source: tessaril-hk\n\nPackage: x\nArchitecture: any\n")
        done = subprocess.run(["dpkg-shlibdeps", "-O", f"-l{root / 'usr/lib'}", *[str(root / f) for f in elves]],
                              cwd=work, capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        if line.startswith("shlibs:Depends="):
            return [d.strip() for d in line.split("=", 1)[1].split(",") if d.strip()]
    return []


def build(pkg, files, stage, out_dir, version, when):
    root = Path(tempfile.mkdtemp(prefix=f"{pkg.name}-", dir=stage.parent))
    for rel, src in files:
        dst = root / rel
        dst.parent.mkdir(parents=True, exist_ok=True)
        if src.is_symlink():
            os.symlink(os.readlink(src), dst)
        else:
            shutil.copyfile(src, dst)
            # Programs, and the samples' scripts that the install tree keeps
            # executable (the Java sample's build.sh).
            executable = rel.startswith("usr/bin/") or (rel.startswith(f"{DOC}/samples/") and
                                                        os.access(src, os.X_OK))
            os.chmod(dst, 0o755 if executable else 0o644)
    doc = root / "usr/share/doc" / pkg.name
    doc.mkdir(parents=True, exist_ok=True)
    (doc / "copyright").write_text(
        f"Tessaril key runtime kit\n\nCopyright (C) {time.gmtime(when).tm_year} Tessaril.  All rights reserved.\n\n"
        "The kit may be used and passed on as its licence agreement with Tessaril says.\n")
    stamp = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    (doc / "changelog.gz").write_bytes(gzip_bytes(
        f"{pkg.name} ({version}) stable; urgency=medium\n\n  * Release {version}.\n\n -- {MAINTAINER}  {stamp}\n"
        .encode()))
    for f in (doc / "copyright", doc / "changelog.gz"):
        os.chmod(f, 0o644)

    control = root / "DEBIAN"
    control.mkdir()
    payload = sorted(p for p in root.rglob("*") if control not in p.parents and p != control)
    depends = [d.format(v=version) for d in pkg.depends]
    depends += shlib_depends(root, [p.relative_to(root) for p in payload if p.is_file() and not p.is_symlink()])
    size = sum((p.lstat().st_size + 1023) // 1024 for p in payload if p.is_file() or p.is_symlink()) + len(payload)
    text = (f"Package: {pkg.name}\nVersion: {version}\nArchitecture: {pkg.arch}\nMaintainer: {MAINTAINER}\n"
            f"Installed-Size: {size}\n")
    if depends:
        text += f"Depends: {', '.join(depends)}\n"
    if pkg.suggests:
        text += f"Suggests: {', '.join(d.format(v=version) for d in pkg.suggests)}\n"
    text += f"Section: {pkg.section}\nPriority: optional\nDescription: {pkg.summary}\n"
    text += "".join(f" {line}\n" if line else " .\n" for line in pkg.description.splitlines())
    (control / "control").write_text(text)
    (control / "md5sums").write_text("".join(
        f"{hashlib.md5(p.read_bytes()).hexdigest()}  {p.relative_to(root)}\n"
        for p in payload if p.is_file() and not p.is_symlink()))
    if pkg.shlibs:
        libs = sorted({p.name.split(".so.")[0] for p in payload if ".so." in p.name})
        (control / "shlibs").write_text("".join(f"{lib} 2 {pkg.name} (>= {version})\n" for lib in libs))
        (control / "triggers").write_text("activate-noawait ldconfig\n")
    for script in pkg.scripts:
        shutil.copyfile(HERE / script, control / script)
        os.chmod(control / script, 0o755)
    for p in control.iterdir():
        if p.name not in pkg.scripts:
            os.chmod(p, 0o644)

    for p in [root, *root.rglob("*")]:
        if p.is_dir() and not p.is_symlink():
            os.chmod(p, 0o755)
        os.utime(p, (when, when), follow_symlinks=False)
    target = out_dir / f"{pkg.name}_{version}_{pkg.arch}.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(root), str(target)], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH=str(when)))
    say(str(target))
    return target


def main():
    here = HERE.parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux-build", type=Path, default=here / "build" / "linux")
    parser.add_argument("--version", required=True)
    parser.add_argument("--dist", type=Path, default=here / "dist")
    args = parser.parse_args()
    when = fixed_time(here)
    with tempfile.TemporaryDirectory() as work:
        stage = Path(work) / "stage"
        install_tree(args.linux_build.resolve(), stage)
        tree = sorted(p.relative_to(stage).as_posix() for p in stage.rglob("*") if p.is_file() or p.is_symlink())
        shares = {pkg.name: [] for pkg in PACKAGES}
        left = []
        for rel in tree:
            target = package_path(rel)
            owners = [pkg for pkg in PACKAGES if any(fnmatch.fnmatchcase(target, pat) for pat in pkg.files)]
            if len(owners) != 1:
                left.append(f"{rel} ({'no package' if not owners else ', '.join(p.name for p in owners)})")
                continue
            shares[owners[0].name].append((target, stage / rel))
        if left:
            raise SystemExit("build_deb: files of the install tree that go to no package or to several:\n  " +
                             "\n  ".join(left))
        args.dist.mkdir(parents=True, exist_ok=True)
        for pkg in PACKAGES:
            build(pkg, shares[pkg.name], stage, args.dist.resolve(), args.version, when)
    return 0


if __name__ == "__main__":
    sys.exit(main())
