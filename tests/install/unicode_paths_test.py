#!/usr/bin/env python3
"""hkvkey.exe and hkserver.exe on files in folders whose names the ANSI code
page cannot hold, under wine64 in a prefix of its own.

    unicode_paths_test.py --dist DIST/win64 --wine-run scripts/wine-run.sh --work DIR --net 127.X.Y

Under code page 1252 (en_US) "Jürgen-Ω" has a letter outside the code page,
under 932 (ja_JP) "Kit Ünïcode" has; both folders are tried under both.  In
each, hkvkey makes, edits and shows a key image, and hkserver serves it with
its login text read from a file beside it: a client logs in with that text
and reads the block hkvkey wrote.  The locales are compiled into the work
folder (localedef, LOCPATH), so the machine's own are not touched.
"""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from wine_prefix import LOADER, Prefix, test_options, windows_path  # noqa: E402
from key_records import REPLY, read_exactly, request, result  # noqa: E402

ARGS = None
LOCALES = {"en_US.UTF-8": 1252, "ja_JP.UTF-8": 932}  # the ANSI code page wine takes from each
FOLDERS = ("Jürgen-Ω", "Kit Ünïcode")
LOGIN = "Ω login ü"


class UnicodePaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work)
        shutil.rmtree(work / "locales", ignore_errors=True)
        (work / "locales").mkdir(parents=True)
        for name in LOCALES:
            language, charset = name.split(".")
            subprocess.run(["localedef", "-i", language, "-f", charset,
                            str(work / "locales" / name)], check=True, capture_output=True)
        cls.work = work
        cls.prefix = Prefix(work / "prefix", ARGS.wine_run)
        dist = Path(ARGS.dist)
        cls.hkvkey = windows_path(dist / "hkvkey.exe")
        cls.server = windows_path(dist / "hkserver.exe")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def use_locale(self, name):
        self.prefix.env.update(LOCPATH=str(self.work / "locales"), LC_ALL=name, LANG=name)
        shown = self.prefix.run("reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage", "/v", "ACP",
                                check=True).stdout
        self.assertRegex(shown, rf"ACP\s+REG_SZ\s+{LOCALES[name]}\b", f"wine did not take the locale {name}")

    def serve_and_login(self, image, login_file, address):
        env = self.prefix.env
        server = subprocess.Popen([LOADER, self.server, "--listen", address, "--virtual-key", image,
                                   "--login-text-file", login_file], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            end = time.monotonic() + 60
            while True:
                try:
                    sock = socket.create_connection((address, 5656), timeout=2)
                    break
                except OSError:
                    if server.poll() is not None:
                        self.fail(f"hkserver ended: {server.stderr.read().decode(errors='replace')}")
                    self.assertLess(time.monotonic(), end, "hkserver does not accept")
                    time.sleep(0.2)
            with sock:
                sock.settimeout(20)
                sock.sendall(request(1, LOGIN.encode()))
                reply = read_exactly(sock, REPLY)
                self.assertIsNotNone(reply)
                return result(reply)
        finally:
            server.kill()
            server.wait(timeout=30)

    def test_paths_under_each_code_page(self):
        host = 240
        for locale in LOCALES:
            for folder_name in FOLDERS:
                with self.subTest(locale=locale, folder=folder_name):
                    self.use_locale(locale)
                    folder = self.work / locale / folder_name
                    shutil.rmtree(folder, ignore_errors=True)
                    folder.mkdir(parents=True)
                    image = windows_path(folder / "key.img")
                    done = self.prefix.run(self.hkvkey, "create", image, "--pid", "9181", "--mode", "configured")
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertTrue((folder / "key.img").is_file(), sorted(os.listdir(folder)))
                    done = self.prefix.run(self.hkvkey, "set", image, "block1", "hex:c0ffee")
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    done = self.prefix.run(self.hkvkey, "show", image)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertRegex(done.stdout, r"(?m)^block1: hex:c0ffee")
                    (folder / "login.txt").write_text(LOGIN + "\n", encoding="utf-8")
                    host += 1
                    result = self.serve_and_login(image, windows_path(folder / "login.txt"), f"{ARGS.net}.{host}")
                    self.assertEqual(result, 1, "the login text from the file was not the server's")


def main():
    global ARGS
    ARGS, argv = test_options(("dist", "wine-run", "work", "net"))
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
