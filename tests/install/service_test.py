#!/usr/bin/env python3
"""hkserver.exe as a Windows service, under wine64 in a prefix of its own.

    service_test.py --dist DIST/win64 --wine-run scripts/wine-run.sh --work DIR --net 127.X.Y

The server registers itself (--install-service) with a virtual key image and
a login text, the service manager starts it, hkcli.exe serves through
hkremote64.dll, a raw client keeps incrementing the counter while the
service is stopped: the stop takes a few seconds at most, every increment
that was answered is on the key and none that was not, and the log in
%ProgramData% tells what happened.  --remove-service stops and removes it,
and leaves a service that hkserver did not register, or that another
hkserver.exe registered, alone.  File options given as relative names are
registered in full, so the service (which starts in the system folder)
finds them; a file the service cannot open at its start is named, with the
reason, in its log.
"""

import re
import shutil
import socket
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from wine_prefix import Prefix, test_options, windows_path  # noqa: E402
from key_records import REPLY, read_exactly, request, result  # noqa: E402

ARGS = None
NAME = "hkserver"
LOGIN = "service test"
WRITE_PW = "svc-w"
PORT = 5656


class Counter(threading.Thread):
    """Logs in and increments the counter until the connection ends;
    counts the increments the server answered with success."""

    def __init__(self, address):
        super().__init__(daemon=True)
        self.sock = socket.create_connection((address, PORT), timeout=20)
        self.sock.sendall(request(1, LOGIN.encode()))
        reply = read_exactly(self.sock, REPLY)
        assert reply is not None and result(reply) == 1, "login refused"
        self.answered = 0
        self.partial = False
        self.going = threading.Event()

    def run(self):
        try:
            while True:
                self.sock.sendall(request(22, password=WRITE_PW.encode(), value=1))
                reply = read_exactly(self.sock, REPLY)
                if reply is None:
                    return
                if result(reply) == 1:
                    self.answered += 1
                    self.going.set()
        except OSError:
            return
        finally:
            self.sock.close()


class Service(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work)
        cls.prefix = Prefix(work / "prefix", ARGS.wine_run)
        dist = Path(ARGS.dist)
        cls.server = windows_path(dist / "hkserver.exe")
        cls.hkcli_exe = windows_path(dist / "hkcli.exe")
        cls.hkvkey = windows_path(dist / "hkvkey.exe")
        cls.address = f"{ARGS.net}.230"
        cls.image = work / "key.img"
        p = cls.prefix
        cls.log = p.drive_c / "ProgramData" / "Tessaril" / "hkserver" / f"{NAME}.log"
        try:
            p.run(cls.hkvkey, "create", windows_path(cls.image), "--pid", "9181", "--mode", "configured", "--force",
                  check=True)
            p.run(cls.hkvkey, "set", windows_path(cls.image), "write-password", WRITE_PW, check=True)
            (p.documents() / "HKHOST.INI").write_text(cls.address + "\n")
        except BaseException:
            p.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.prefix.run(cls.server, "--remove-service")
        cls.prefix.close()

    def state(self, name=NAME):
        """The service's state as `sc query` names it, None when there is no such service."""
        done = self.prefix.run("sc", "query", name)
        m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", done.stdout)
        if m is None and done.returncode == 0:
            raise AssertionError(f"sc query {name} says: {done.stdout}")
        return m.group(1) if m else None

    def accepts(self):
        try:
            socket.create_connection((self.address, PORT), timeout=1).close()
            return True
        except OSError:
            return False

    def wait(self, what, check, timeout=30):
        end = time.monotonic() + timeout
        while not check():
            if time.monotonic() > end:
                self.fail(f"timed out waiting for {what}; log:\n{self.log_text()}")
            time.sleep(0.2)

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else "(no log)"

    def hkcli(self, *args):
        return self.prefix.run(self.hkcli_exe, "--login-text", LOGIN, *args)

    def test_1_refuses_bad_options_and_the_console(self):
        for args in (["--install-service", "--remove-service"], ["--service-name", "x"]):
            with self.subTest(args=args):
                done = self.prefix.run(self.server, *args)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        # Options that the server refuses at its start are refused at
        # install, with the same exit code and message as on the console.
        # An image that cannot be read comes last: a console run whose
        # options pass stops there instead of serving.
        no_image = ["--virtual-key", "Z:\\no\\such\\image"]
        for args in (["--port", "0"], ["--no-such-option", "1"], ["--listen", "999.1.1.1"],
                     ["--listen", "host.example"], ["--status", "999.1.1.1:8080"], ["--status", "80x"],
                     ["--idle-timeout", "-1"], ["--max-clients", "0"], ["--allow", "127.0.0.0/33"],
                     ["--listen", ""], ["--listen="], ["--status", ""]):
            with self.subTest(args=args):
                console = self.prefix.run(self.server, *args, *no_image)
                install = self.prefix.run(self.server, "--install-service", *args, *no_image)
                self.assertEqual(console.returncode, 2, console.stdout + console.stderr)
                self.assertEqual(install.returncode, 2, install.stdout + install.stderr)
                self.assertEqual(install.stderr.splitlines()[:1], console.stderr.splitlines()[:1])
        self.assertIsNone(self.state(), "a refused command registered a service")
        done = self.prefix.run(self.server, "--install-service", "--virtual-key", "Z:\\no\\such\\image")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIsNone(self.state(), "a service was registered with an unreadable image")
        done = self.prefix.run(self.server, "--service", "--listen", self.address)
        self.assertEqual(done.returncode, 2)
        self.assertIn("Service Control Manager", done.stderr)

    def test_2_install_start_serve_stop(self):
        done = self.prefix.run(self.server, "--install-service", "--listen", self.address, "--virtual-key",
                               windows_path(self.image), "--login-text", LOGIN)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.state(), "STOPPED")
        self.assertFalse(self.accepts())

        done = self.prefix.run("net", "start", NAME)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.wait("the service to run", lambda: self.state() == "RUNNING")
        self.wait("the server to accept", self.accepts)

        # A client through the network library; the login text given at
        # install is in force (a wrong one is refused with -3).
        done = self.hkcli("write-block", "1", "1", "hex:5e4c1ce0", "--password", WRITE_PW)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = self.hkcli("read-block", "1", "1", "4")
        self.assertIn("output: hex:5e4c1ce0", done.stdout, done.stderr)
        done = self.prefix.run(self.hkcli_exe, "--login-text", "another text", "get-model")
        self.assertIn("-3", done.stdout + done.stderr)

        # Stopped while a client keeps the key busy.
        counter = Counter(self.address)
        counter.start()
        self.assertTrue(counter.going.wait(20), "no increment answered")
        time.sleep(0.5)
        started = time.monotonic()
        done = self.prefix.run("net", "stop", NAME)
        stop_took = time.monotonic() - started
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.state(), "STOPPED")
        counter.join(10)
        self.assertFalse(counter.is_alive(), "the client's connection was left open")
        self.assertFalse(self.accepts())
        log = self.log_text()
        stamps = re.findall(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) hkserver: (.*)$", log, re.M)
        lines = [text for _, text in stamps]
        for expected in (f"service {NAME} starting", f"listening on {self.address}:{PORT} (virtual key)",
                         "connected", f"service {NAME}: stop requested", "stopping", "stopped",
                         f"service {NAME} stopped, exit code 0"):
            self.assertTrue(any(line.startswith(expected) for line in lines), f"{expected!r} not in log:\n{log}")
        asked = next(t for t, text in stamps if text.endswith("stop requested"))
        ended = next(t for t, text in stamps if text.startswith(f"service {NAME} stopped"))
        seconds = time.mktime(time.strptime(ended, "%Y-%m-%d %H:%M:%S")) - time.mktime(
            time.strptime(asked, "%Y-%m-%d %H:%M:%S"))
        print(f"stop: {seconds:.0f} s in the log, `net stop` {stop_took:.1f} s; {counter.answered} increments answered")
        self.assertLessEqual(seconds, 3, log)

        # What was written is on the key, and the counter holds exactly the
        # increments that were answered.
        shown = self.prefix.run(self.hkvkey, "show", windows_path(self.image), check=True).stdout
        self.assertRegex(shown, r"(?m)^block1: hex:5e4c1ce0")
        self.assertIn(f"counter: {counter.answered}\n", shown.replace("\r", ""))

    def test_3_remove_stops_and_removes_only_its_own(self):
        self.assertEqual(self.prefix.run("net", "start", NAME).returncode, 0)
        self.wait("the server to accept", self.accepts)
        done = self.prefix.run(self.server, "--remove-service")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIsNone(self.state())
        self.assertFalse(self.accepts())
        self.assertEqual(self.log_text().count(f"service {NAME} stopped, exit code 0"), 2)

        # A service of another program, by the same name, is left alone.
        self.prefix.run("sc", "create", NAME, "binpath=", "C:\\windows\\system32\\cmd.exe", check=True)
        done = self.prefix.run(self.server, "--remove-service")
        self.assertEqual(done.returncode, 1)
        self.assertIn("left alone", done.stderr)
        self.assertEqual(self.state(), "STOPPED")
        self.prefix.run("sc", "delete", NAME, check=True)

        # Another hkserver.exe's service, registered from a folder of its
        # own, is that program's to remove.
        own = self.prefix.unix(r"C:\KeyServer")
        own.mkdir(parents=True, exist_ok=True)
        shutil.copy(Path(ARGS.dist) / "hkserver.exe", own / "hkserver.exe")
        self.prefix.run(r"C:\KeyServer\hkserver.exe", "--install-service", "--listen", self.address, check=True)
        for args, code in ((["--remove-service"], 1), (["--remove-service", "--if-ours"], 0)):
            with self.subTest(args=args):
                done = self.prefix.run(self.server, *args)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertIn(r"runs C:\KeyServer\hkserver.exe, not this hkserver.exe", done.stdout + done.stderr)
                self.assertEqual(self.state(), "STOPPED")
        self.prefix.run(r"C:\KeyServer\hkserver.exe", "--remove-service", check=True)
        self.assertIsNone(self.state())
        # No service at all: a failure for an admin, nothing to do for an uninstall.
        self.assertEqual(self.prefix.run(self.server, "--remove-service").returncode, 1)
        self.assertEqual(self.prefix.run(self.server, "--remove-service", "--if-ours").returncode, 0)

    def folder_with_files(self, name):
        """A fresh folder under the work folder holding key.img and login.txt."""
        folder = Path(ARGS.work) / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        shutil.copy(self.image, folder / "key.img")
        (folder / "login.txt").write_text(LOGIN + "\n")
        return folder

    def test_4_relative_file_names_are_registered_in_full(self):
        folder = self.folder_with_files("relative")
        done = self.prefix.run(self.server, "--install-service", "--listen", self.address, "--login-text-file",
                               "login.txt", "--virtual-key=key.img", cwd=folder)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        try:
            config = self.prefix.run("reg", "query", rf"HKLM\System\CurrentControlSet\Services\{NAME}", "/v",
                                     "ImagePath", check=True).stdout
            self.assertIn(windows_path(folder / "login.txt"), config)
            self.assertIn("--virtual-key=" + windows_path(folder / "key.img"), config)
            self.assertEqual(self.prefix.run("net", "start", NAME).returncode, 0, self.log_text())
            self.wait("the server to accept", self.accepts)
            done = self.hkcli("get-model")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        finally:
            self.prefix.run(self.server, "--remove-service")

    def test_5_a_file_it_cannot_open_at_start_is_logged(self):
        folder = self.folder_with_files("vanishing")
        cases = (("login.txt", "cannot read the login text from {}: No such file or directory"),
                 ("key.img", "cannot serve the key image: cannot read {}: No such file or directory"))
        for name, line in cases:
            with self.subTest(file=name):
                done = self.prefix.run(self.server, "--install-service", "--listen", self.address,
                                       "--login-text-file", windows_path(folder / "login.txt"), "--virtual-key",
                                       windows_path(folder / "key.img"))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                moved = folder / name
                moved.rename(folder / (name + ".away"))
                try:
                    self.prefix.run("net", "start", NAME)
                    expected = "hkserver: " + line.format(windows_path(moved))
                    self.wait("the reason in the log", lambda: expected in self.log_text())
                    self.wait("the service to stop", lambda: self.state() == "STOPPED")
                finally:
                    (folder / (name + ".away")).rename(moved)
                    self.prefix.run(self.server, "--remove-service")


def main():
    global ARGS
    ARGS, argv = test_options(("dist", "wine-run", "work", "net"))
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
