#!/usr/bin/env python3
"""The 32-bit key server and its clients under wine.

hkserver.exe (32-bit) serves a virtual key image made with hkvkey; clients of
both sizes work on the one key through it: the shipped 32-bit hkcli.exe
beside hkremote32.dll, the 64-bit hkcli.exe beside hkremote64.dll, each
reading what the other wrote, and C clients linked against each 32-bit import
library (hkremote32 and hkhybrid32, mingw's .dll.a and the .lib), which call
every operation.  Afterwards the image holds what the clients wrote.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts"))
import operation_table  # noqa: E402

ARGS = None
READ_PW, WRITE_PW = "rd-32", "wr-32"


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def wine(*args, timeout=120):
    return subprocess.run([ARGS.wine_run, *map(str, args)], capture_output=True, text=True,
                          timeout=timeout * ARGS.time_scale)


def hkvkey(*args):
    r = wine(ARGS.hkvkey, *args)
    if r.returncode != 0:
        raise AssertionError(f"hkvkey {' '.join(map(str, args))}: {r.stdout} {r.stderr}")
    return r.stdout


def show(image):
    """The image as hkvkey shows it: area name -> value."""
    lines = hkvkey("show", winpath(image)).splitlines()
    return dict(line.split(": ", 1) for line in lines if ": " in line)


class ServedKey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work)
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        cls.image = work / "key.img"
        hkvkey("create", winpath(cls.image), "--pid", "9181", "--mode", "configured", "--force")
        for area, value in (("id", "SRV32-7"), ("counter", "500"), ("read-password", READ_PW),
                            ("write-password", WRITE_PW)):
            hkvkey("set", winpath(cls.image), area, value)
        cls.address = f"{ARGS.net}.{ARGS.host}"
        cls.log = open(work / "server.log", "w")
        cls.server = subprocess.Popen([ARGS.wine_run, ARGS.hkserver, "--listen", cls.address, "--virtual-key",
                                       winpath(cls.image)], stdout=cls.log, stderr=subprocess.STDOUT)
        end = time.monotonic() + 60 * ARGS.time_scale
        while True:
            try:
                socket.create_connection((cls.address, 5656), timeout=1).close()
                break
            except OSError:
                if cls.server.poll() is not None or time.monotonic() > end:
                    cls.stop_server()
                    raise AssertionError(f"hkserver.exe does not accept on {cls.address}:5656: "
                                         f"{(work / 'server.log').read_text()}")
                time.sleep(0.2)
        # The host file names the server before any client starts: without one
        # a release library would ask for an address.
        if wine(ARGS.probe, "hostfile", cls.address).returncode != 0:
            cls.stop_server()
            raise AssertionError("cannot write the host file")

    @classmethod
    def stop_server(cls):
        cls.server.send_signal(signal.SIGTERM)
        try:
            cls.server.wait(timeout=30 * ARGS.time_scale)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()
        cls.log.close()

    @classmethod
    def tearDownClass(cls):
        cls.stop_server()
        wine(ARGS.probe, "hostfile", "-")

    def hkcli(self, program, *args):
        """One hkcli call with its own library beside it: (exit code, lines)."""
        r = wine(program, *args)
        return r.returncode, [line.rstrip("\r") for line in r.stdout.splitlines()]

    def test_1_clients_of_both_sizes_share_the_key(self):
        cases = [  # writer, reader, block, what the writer is given, the bytes
            (ARGS.hkcli32, ARGS.hkcli64, 2, "from 32 bits", b"from 32 bits"),
            (ARGS.hkcli64, ARGS.hkcli32, 3, "hex:00ff7f8081fe01", bytes.fromhex("00ff7f8081fe01")),
        ]
        for writer, reader, block, given, data in cases:
            with self.subTest(writer=writer):
                code, lines = self.hkcli(writer, "--password", WRITE_PW, "write-block", block, 1, given)
                self.assertEqual((code, lines), (0, ["result: 1 success"]))
                code, lines = self.hkcli(reader, "--password", READ_PW, "read-block", block, 1, len(data))
                self.assertEqual((code, lines), (0, ["result: 1 success", f"output: hex:{data.hex()}"]))
        # Integers and texts come out the same through both.
        for program in (ARGS.hkcli32, ARGS.hkcli64):
            with self.subTest(program=program):
                self.assertEqual(self.hkcli(program, "--password", READ_PW, "get-id"),
                                 (0, ["result: 1 success", "output: SRV32-7"]))
        self.assertEqual(self.hkcli(ARGS.hkcli32, "--password", WRITE_PW, "inc-count", 7)[0], 0)
        self.assertEqual(self.hkcli(ARGS.hkcli64, "--password", READ_PW, "get-count"),
                         (0, ["result: 1 success", "output: 507"]))
        # A wrong password is refused through the 32-bit library as well.
        self.assertEqual(self.hkcli(ARGS.hkcli32, "--password", "nope", "read-block", 1, 1, 5),
                         (1, ["result: -3 wrong password"]))
        key = show(self.image)
        self.assertTrue(key["block2"].startswith("hex:" + b"from 32 bits".hex()), key["block2"])
        self.assertTrue(key["block3"].startswith("hex:00ff7f8081fe01"), key["block3"])
        self.assertEqual(key["counter"], "507")

    def test_2_import_library_clients_call_every_operation(self):
        for client, library in ARGS.import_client:
            with self.subTest(client=Path(client).name):
                # The DLL beside the program, as a user's application has it.
                folder = Path(ARGS.work) / Path(client).stem
                shutil.rmtree(folder, ignore_errors=True)
                folder.mkdir()
                shutil.copy(client, folder)
                shutil.copy(library, folder)
                r = wine(folder / Path(client).name, READ_PW, WRITE_PW)
                lines = [line.rstrip("\r") for line in r.stdout.splitlines()]
                self.assertEqual((r.returncode, lines[-1:]), (0, ["0 calls not as expected"]), r.stdout + r.stderr)
                # Every operation of the table was called.
                self.assertEqual(len({line.split()[0] for line in lines[:-1]}), len(operation_table.rows()), r.stdout)
        key = show(self.image)
        self.assertEqual((key["id"], key["batch"], key["read-password"], key["write-password"]),
                         ("IMPORT-1", "BATCH-9", READ_PW, WRITE_PW))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("hkserver", "hkvkey", "hkcli32", "hkcli64", "probe", "wine-run", "work", "net", "host"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--import-client", nargs=2, action="append", default=[], metavar=("EXE", "DLL"),
                        help="a client linked against an import library, and the DLL it imports")
    parser.add_argument("--time-scale", type=float, default=1.0, help="factor on every deadline")
    ARGS, rest = parser.parse_known_args()
    if not Path(ARGS.hkcli64).exists():
        sys.exit(f"no 64-bit client {ARGS.hkcli64}: build win64 too (scripts/build.sh win32 win64)")
    if not os.environ.get("DISPLAY"):
        # The library's address prompt, should a server not answer, needs a display.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
