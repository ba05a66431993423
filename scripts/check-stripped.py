#!/usr/bin/env python3
"""Checks the shipped programs and libraries of a dist/<target> folder.

    check-stripped.py FOLDER

Every PE or ELF file in FOLDER (DLLs, shared objects, programs) must carry no
debug sections, and must name in its debug link a <file>.debug beside it whose
CRC matches the link and which holds the debug information.
"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib


def binary_kind(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic[:2] == b"MZ":
        return "PE"
    if magic == b"\x7fELF":
        return "ELF"
    return None


def sections(path):
    text = subprocess.run(["objdump", "-h", str(path)], check=True, capture_output=True, text=True).stdout
    names = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].isdigit():
            names.append(parts[1])
    return names


def debug_link(path):
    """(file name, CRC) of the .gnu_debuglink section, or None."""
    with tempfile.TemporaryDirectory() as tmp:
        raw = pathlib.Path(tmp) / "link"
        done = subprocess.run(["objcopy", f"--dump-section=.gnu_debuglink={raw}", str(path), str(pathlib.Path(tmp) / "copy")],
                              capture_output=True)
        if done.returncode != 0 or not raw.exists():
            return None
        data = raw.read_bytes()
    # The name, NUL-padded to 4 bytes, then the CRC32 of the debug file.
    name = data.split(b"\0", 1)[0].decode()
    crc, = struct.unpack_from("<I", data, len(data) - 4)
    return name, crc


def is_debug(name):
    return name.startswith((".debug", ".zdebug"))


def check(path, problems):
    shipped = sections(path)
    leftovers = [s for s in shipped if is_debug(s)]
    if leftovers:
        problems.append(f"debug sections shipped: {leftovers}")
    link = debug_link(path)
    if link is None:
        problems.append("no debug link")
        return
    name, crc = link
    if name != path.name + ".debug":
        problems.append(f"debug link names {name}, expected {path.name}.debug")
        return
    debug = path.with_name(name)
    if not debug.is_file():
        problems.append(f"{name} missing")
        return
    if zlib.crc32(debug.read_bytes()) != crc:
        problems.append(f"{name} does not match the debug link's CRC")
    if ".debug_info" not in sections(debug):
        problems.append(f"{name} holds no debug information")


def main():
    folder = pathlib.Path(sys.argv[1])
    # A library's version links (libhkremote.so, .so.2) name the file checked.
    files = sorted(p for p in folder.iterdir()
                   if p.is_file() and not p.is_symlink() and not p.name.endswith(".debug") and binary_kind(p))
    if not files:
        print(f"{folder}: no programs or libraries found")
        return 1
    failed = False
    for path in files:
        problems = []
        check(path, problems)
        for p in problems:
            print(f"{path}: {p}")
        print(f"{path}: {'FAILED' if problems else 'ok'}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
