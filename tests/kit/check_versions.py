#!/usr/bin/env python3
"""The kit's one version, as its files say it.

    check_versions.py resources DIR VERSION    every .exe and .dll in DIR has a version resource
                                               with VERSION as file and product version, a
                                               description and the company
    check_versions.py programs VERSION PROGRAM...
                                               `PROGRAM --version` prints "NAME VERSION", exit 0

VERSION is project()'s version in CMakeLists.txt.
"""
import struct
import subprocess
import sys
from pathlib import Path

# VS_FIXEDFILEINFO starts with this signature.
FIXED_INFO = struct.pack("<I", 0xFEEF04BD)


def utf16(text):
    return text.encode("utf-16-le")


def string_value(data, key):
    """The value after `key` in the resource's string table (UTF-16, aligned), or None."""
    at = data.find(utf16(key) + b"\0\0")
    if at < 0:
        return None
    at += len(utf16(key)) + 2
    while at % 4:
        at += 1
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le")


def resource_problems(path: Path, version):
    data = path.read_bytes()
    at = data.find(FIXED_INFO)
    if at < 0:
        return [f"{path.name}: no version resource"]
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, at)
    major, minor, patch = (int(n) for n in version.split("."))
    wanted = ((major << 16) | minor, patch << 16)
    problems = []
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        problems.append(f"{path.name}: version {file_ms >> 16}.{file_ms & 0xffff}.{file_ls >> 16}.{file_ls & 0xffff}")
    for key, expected in (("FileVersion", f"{version}.0"), ("ProductVersion", f"{version}.0")):
        if string_value(data, key) != expected:
            problems.append(f"{path.name}: {key} {string_value(data, key)!r}, not {expected!r}")
    for key in ("FileDescription", "CompanyName"):
        if not string_value(data, key):
            problems.append(f"{path.name}: no {key}")
    return problems


def main():
    mode, rest = sys.argv[1], sys.argv[2:]
    problems = []
    if mode == "resources":
        folder, version = Path(rest[0]), rest[1]
        files = sorted(p for p in folder.iterdir() if p.suffix.lower() in (".exe", ".dll"))
        if not files:
            problems.append(f"no programs or DLLs in {folder}")
        for f in files:
            problems += resource_problems(f, version)
    else:
        version, programs = rest[0], rest[1:]
        for program in programs:
            done = subprocess.run([program, "--version"], capture_output=True, text=True)
            expected = f"{Path(program).stem} {version}\n"
            if done.returncode != 0 or done.stdout.replace("\r\n", "\n") != expected:
                problems.append(f"{program} --version: exit {done.returncode}, {done.stdout!r}, not {expected!r}")
    for p in problems:
        print(f"check_versions: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
