#!/usr/bin/env python3
"""Builds the C program of the User Manual's "A first program" and runs it
against hkserver serving a virtual key on loopback, so the manual's example
stays a program that compiles against hkapi.h and does what the text says.

    first_program.py USER_MANUAL.md INCLUDE_DIR LIBRARY HKSERVER HKVKEY ADDRESS
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BLOCK = "00112233445566778899aabbccddeeff"
# The key's read password -> what the program prints and its exit code.  The
# program presents "rpass".
CASES = [
    ("rpass", "key TK-0001, block 1: " + " ".join(BLOCK[i:i + 2] for i in range(0, 32, 2)) + "\n", 0),
    ("other", "no key\n", 1),
]


def example_source(manual):
    text = Path(manual).read_text()
    section = text.split("\n# A first program\n", 1)[1]
    return re.search(r"```c\n(.*?)```", section, re.S).group(1)


def wait_until_accepting(address, server):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if server.poll() is not None:
            return False
        try:
            with socket.create_connection((address, 5656), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def run_case(work, lib_env, hkserver, hkvkey, address, program, password, expected_out, expected_rc):
    image = work / "key.img"
    for args in (["create", image, "--pid", "9181", "--mode", "configured"], ["set", image, "id", "TK-0001"],
                 ["set", image, "read-password", password], ["set", image, "block1", "hex:" + BLOCK]):
        subprocess.run([hkvkey, *map(str, args)], check=True)
    log = open(work / "server.log", "w")
    server = subprocess.Popen([hkserver, "--listen", address, "--virtual-key", str(image)], stderr=log)
    try:
        if not wait_until_accepting(address, server):
            return [f"hkserver does not accept on {address}: {(work / 'server.log').read_text()}"]
        done = subprocess.run([program], env=lib_env, capture_output=True, text=True, timeout=60)
    finally:
        server.terminate()
        server.wait(timeout=20)
        log.close()
    problems = []
    if done.stdout != expected_out or done.returncode != expected_rc:
        problems.append(f"key password {password!r}: printed {done.stdout!r} and exited {done.returncode}, "
                        f"expected {expected_out!r} and {expected_rc}")
    return problems


def main():
    manual, include, library, hkserver, hkvkey, address = sys.argv[1:7]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        source = work / "first.c"
        source.write_text(example_source(manual))
        program = work / "first"
        cc = shutil.which("cc") or "gcc"
        library = os.path.abspath(library)
        subprocess.run([cc, "-Wall", "-Wextra", "-Werror", str(source), "-I", include, library,
                        "-Wl,-rpath," + os.path.dirname(library), "-o", str(program)], check=True)
        documents = work / "Documents"
        documents.mkdir()
        (documents / "HKHOST.INI").write_text(address + "\n")
        env = dict(os.environ, HOME=str(work), XDG_DOCUMENTS_DIR=str(documents))
        for password, expected_out, expected_rc in CASES:
            problems += run_case(work, env, hkserver, hkvkey, address, program, password, expected_out, expected_rc)
    for p in problems:
        print(f"first_program: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
