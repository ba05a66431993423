#!/usr/bin/env python3
"""The User Manual's examples, copied as a vendor copies them.

    first_program.py USER_MANUAL.md INCLUDE_DIR LIBRARY HKSERVER HKVKEY HKCLI ADDRESS

"A first program": its C program is built against hkapi.h and the release
network library and run against hkserver serving a virtual key: on a fresh
key (empty passwords) it must print the key's identifier and block, and on
a key with another read password it must say so (-3), not "no key".

The virtual key's trial: its shell commands run as written, five times in a
row in one home with no Documents folder at first, with no pause added after
the server's start, with the manual's 127.0.0.1 changed to this test's
loopback address (the port is fixed).  The host file must be written before
anything reaches a library, or the release library would go to its built-in
address; that is checked before anything runs.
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


def spaced(hex_digits):
    return " ".join(hex_digits[i:i + 2] for i in range(0, len(hex_digits), 2))


# (what the key holds as hkvkey sets it, what the program prints, its exit code)
CASES = [
    ("a fresh key", [], "key VK009181, block 1: " + spaced("00" * 16) + "\n", 0),
    ("a key with data", [("id", "TK-0001"), ("block1", "hex:" + BLOCK)],
     "key TK-0001, block 1: " + spaced(BLOCK) + "\n", 0),
    ("a key with a read password", [("read-password", "other")], "wrong read password: -3\n", 1),
]


def section(manual, heading):
    return Path(manual).read_text().split(f"\n# {heading}\n", 1)[1].split("\n# ", 1)[0]


def example_source(manual):
    return re.search(r"```c\n(.*?)```", section(manual, "A first program"), re.S).group(1)


def trial_commands(manual):
    text = section(manual, "hkvkey and the virtual key").split("A complete trial on one machine", 1)[1]
    return re.search(r"```sh\n(.*?)```", text, re.S).group(1)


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


def run_case(work, env, hkserver, hkvkey, address, program, case):
    name, areas, expected_out, expected_rc = case
    image = work / f"key-{CASES.index(case)}.img"
    subprocess.run([hkvkey, "create", str(image), "--pid", "9181", "--mode", "configured"], check=True)
    for area, value in areas:
        subprocess.run([hkvkey, "set", str(image), area, value], check=True)
    log = open(work / "server.log", "w")
    server = subprocess.Popen([hkserver, "--listen", address, "--virtual-key", str(image)], stderr=log)
    try:
        if not wait_until_accepting(address, server):
            return [f"hkserver does not accept on {address}: {(work / 'server.log').read_text()}"]
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
    finally:
        server.terminate()
        server.wait(timeout=20)
        log.close()
    if done.stdout != expected_out or done.returncode != expected_rc:
        return [f"first program, {name}: printed {done.stdout!r} and exited {done.returncode}, "
                f"expected {expected_out!r} and {expected_rc}"]
    return []


def first_program(manual, include, library, hkserver, hkvkey, address, work):
    source = work / "first.c"
    source.write_text(example_source(manual))
    program = work / "first"
    cc = shutil.which("cc") or "gcc"
    library = os.path.abspath(library)
    subprocess.run([cc, "-Wall", "-Wextra", "-Werror", str(source), "-I", include, library,
                    "-Wl,-rpath," + os.path.dirname(library), "-o", str(program)], check=True)
    home = work / "home"
    (home / "Documents").mkdir(parents=True)
    (home / "Documents" / "HKHOST.INI").write_text(address + "\n")
    env = {k: v for k, v in os.environ.items() if k != "XDG_DOCUMENTS_DIR"}
    env["HOME"] = str(home)
    problems = []
    for case in CASES:
        problems += run_case(work, env, hkserver, hkvkey, address, program, case)
    return problems


def trial(manual, hkserver, hkvkey, hkcli, address, work):
    commands = trial_commands(manual)
    lines = [line for line in commands.splitlines() if line.strip()]
    host_file = next((i for i, line in enumerate(lines) if "HKHOST.INI" in line), None)
    first_client = next((i for i, line in enumerate(lines) if line.startswith("hkcli")), None)
    if host_file is None or first_client is None or host_file > first_client:
        return [f"trial: the host file is not written before the first hkcli:\n{commands}"]
    # The commands exactly as typed, five times in a row in one home: the
    # block must work every time, not only when the server is quick to start.
    script = commands.replace("127.0.0.1", address)
    home = work / "trial-home"
    home.mkdir()
    tools = work / "tools"
    tools.mkdir()
    for tool in (hkserver, hkvkey, hkcli):
        # hkcli takes the network library beside it: the links lead to the build's folder.
        (tools / Path(tool).name).symlink_to(os.path.abspath(tool))
    env = {k: v for k, v in os.environ.items() if k != "XDG_DOCUMENTS_DIR"}
    env.update(HOME=str(home), PATH=f"{tools}:{env['PATH']}")
    problems = []
    for run in range(1, 6):
        done = subprocess.run(["bash", "-e", "-c", "trap 'kill $(jobs -p) 2>/dev/null || true; wait' EXIT\n" + script],
                              cwd=home, env=env, capture_output=True, text=True, timeout=120)
        if done.returncode != 0 or "output: hex:cafe" not in done.stdout:
            problems.append(f"trial, run {run} of 5: exited {done.returncode}:\n{done.stdout}{done.stderr}")
            break
    shown = subprocess.run([hkvkey, "show", str(home / "trial.img")], capture_output=True, text=True).stdout
    block1 = next((line for line in shown.splitlines() if line.startswith("block1:")), "no block1")
    if not block1.startswith("block1: hex:cafe"):
        problems.append(f"trial: the image does not hold the write: {block1[:40]}")
    return problems


def main():
    manual, include, library, hkserver, hkvkey, hkcli, address = sys.argv[1:8]
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        problems = first_program(manual, include, library, hkserver, hkvkey, address, work)
        problems += trial(manual, hkserver, hkvkey, hkcli, address, work)
    for p in problems:
        print(f"first_program: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
