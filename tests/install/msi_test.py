#!/usr/bin/env python3
"""The kit's Windows Installer package under wine64, in a prefix of its own.

    msi_test.py --msi DIST/tessaril-kit-V-x64.msi --kit DIST/kit --version V --build-msi kit/msi/build_msi.py
                --wine-run scripts/wine-run.sh --work DIR --launcher-test tests/launcher/launcher_ui_test.py
                --launcher ... --tool ... --probe ... --net 127.X.Y

In order, as an admin would: a silent install puts every file of the kit
tree under Program Files with its exact name, case and bytes, a Start-menu
shortcut to the launcher and an entry in the list of programs; the launcher's
window test runs on the installed tree (every Examples and Help tile finds
its file); the next version installed over it leaves one product and one
tree, and the older package does not go back over the newer; a silent
uninstall leaves no file, no shortcut and no entry.  Then, in a folder of
the admin's choosing (INSTALLDIR), the same install, upgrade and uninstall
keep to that folder and leave nothing under Program Files; uninstalling a
kit whose hkserver.exe runs as a service stops and removes the service first,
and a service that another hkserver.exe runs (an admin's, from a folder of its
own) outlives the kit's uninstall and still serves.  The removal is a
deferred action without impersonation whose failure fails the uninstall.
"""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_prefix import Prefix, test_options, windows_path  # noqa: E402

ARGS = None
PRODUCT = "Tessaril Key Runtime Kit"
INSTALLED = r"C:\Program Files\Tessaril\Kit"
CUSTOM = r"C:\Tools\HK Kit"
SHORTCUT = f"{PRODUCT}.lnk"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def tree(folder: Path):
    """Every file and folder below folder, relative, with a digest of each file."""
    return {p.relative_to(folder).as_posix(): (hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else "dir")
            for p in folder.rglob("*")}


def next_version(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch + 1}"


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(ARGS.work)
        cls.prefix = Prefix(cls.work / "prefix", ARGS.wine_run)
        print(f"fresh prefix made in {cls.prefix.made_in:.0f} s")
        try:
            cls.kit = Path(ARGS.kit)
            cls.expected = tree(cls.kit)
            if not cls.expected:
                raise AssertionError(f"no kit in {cls.kit} (scripts/build.sh assembles it from the three builds)")
            cls.installed = cls.prefix.unix(INSTALLED)
            # The next version, from the same tree.
            cls.newer = cls.work / f"tessaril-kit-{next_version(ARGS.version)}-x64.msi"
            subprocess.run([sys.executable, ARGS.build_msi, "--kit", str(cls.kit), "--version",
                            next_version(ARGS.version), "--output", str(cls.newer)], check=True, capture_output=True)
        except BaseException:
            cls.prefix.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def msiexec(self, action, msi, name, *properties):
        log = self.work / f"msiexec-{name}.log"
        done = self.prefix.run("msiexec", action, windows_path(msi), "/qn", "/l*v", windows_path(log), *properties,
                               timeout=600)
        return done.returncode, log

    def products(self):
        """(product code, version) of every installed product of this name."""
        out = self.prefix.run("reg", "query", UNINSTALL, "/s").stdout
        found = []
        for block in re.split(r"\r?\n(?=HKEY_)", out):
            if re.search(rf"DisplayName\s+REG_SZ\s+{re.escape(PRODUCT)}\s*$", block, re.M):
                code = re.search(r"\\(\{[0-9A-F-]+\})", block.splitlines()[0]).group(1)
                version = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", block).group(1)
                found.append((code, version))
        return found

    def shortcuts(self):
        c = self.prefix.drive_c
        # All users' menu, or the user's where wine puts it.
        menus = [c / "ProgramData/Microsoft/Windows/Start Menu/Programs",
                 *c.glob("users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")]
        return [p for m in menus for p in m.rglob("*") if "Tessaril" in p.as_posix()[len(m.as_posix()):]]

    def assert_tree_is_the_kit(self, folder=INSTALLED):
        installed = self.prefix.unix(folder)
        self.assertTrue(installed.is_dir(), f"nothing in {folder}")
        got = tree(installed)
        missing = sorted(set(self.expected) - set(got))
        extra = sorted(set(got) - set(self.expected))
        changed = sorted(k for k in set(got) & set(self.expected) if got[k] != self.expected[k])
        self.assertEqual((missing, extra, changed), ([], [], []), "installed tree differs from the kit")

    def test_0_service_removal_is_deferred_elevated_and_checked(self):
        done = subprocess.run(["msiinfo", "export", ARGS.msi, "CustomAction"], capture_output=True, text=True,
                              check=True)
        row = next((line.split("\t") for line in done.stdout.splitlines() if line.startswith("RemoveKitService\t")),
                   None)
        self.assertIsNotNone(row, done.stdout)
        kind = int(row[1])
        # An executable from an installed file (18), run from the script
        # (deferred, 0x400) as LocalSystem (no impersonation, 0x800), its
        # exit code checked (no 0x40).
        self.assertEqual(kind & 0x3F, 18, kind)
        self.assertTrue(kind & 0x400, f"type {kind}: not deferred")
        self.assertTrue(kind & 0x800, f"type {kind}: impersonates the user")
        self.assertFalse(kind & 0x40, f"type {kind}: its failure is ignored")
        self.assertEqual(row[3], "--remove-service --if-ours")

    def test_1_silent_install(self):
        code, log = self.msiexec("/i", ARGS.msi, "install")
        if code != 0:
            self.fail(f"msiexec exited {code}: " + (log.read_bytes().decode("utf-16-le", "replace")[-3000:]
                                                    if log.exists() else "no log"))
        self.assert_tree_is_the_kit()
        links = [p for p in self.shortcuts() if p.is_file()]
        self.assertEqual([p.name for p in links], [SHORTCUT])
        link = links[0].read_bytes()
        self.assertTrue(b"TessarilRMX.exe" in link or "TessarilRMX.exe".encode("utf-16-le") in link,
                        "the shortcut does not lead to the launcher")
        products = self.products()
        self.assertEqual([v for _, v in products], [ARGS.version])
        # Where deployment tools find the kit: the programs-list entry and the kit's own value.
        out = self.prefix.run("reg", "query", rf"{UNINSTALL}\{products[0][0]}", "/v", "InstallLocation").stdout
        self.assertIn(INSTALLED + "\\", out)
        out = self.prefix.run("reg", "query", r"HKLM\Software\Tessaril\Kit", "/v", "InstallDir").stdout
        self.assertIn(INSTALLED + "\\", out)
        # The icon of the shortcut and of the programs list is an icon file,
        # not a program under an icon's name.
        icons = list((self.prefix.drive_c / "windows" / "Installer").glob("*/TessarilRMX.ico"))
        self.assertEqual(len(icons), 1, icons)
        self.assertEqual(icons[0].read_bytes()[:4], b"\0\0\1\0", "not an icon file")

    def test_2_launcher_on_the_installed_tree(self):
        env = dict(os.environ, HK_WINEPREFIX=str(self.prefix.folder))
        # Its output goes to a file: the wine programs it starts would hold a pipe open.
        log = self.work / "launcher-test.log"
        with open(log, "w") as out:
            code = subprocess.run([sys.executable, ARGS.launcher_test, "--kit", str(self.installed), "--in-place",
                                   "--launcher", ARGS.launcher, "--tool", ARGS.tool, "--probe", ARGS.probe,
                                   "--wine-run", ARGS.wine_run, "--work", str(self.work / "launcher"),
                                   "--screenshots", str(self.work / "screenshots")],
                                  env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=600).returncode
        under_test = self.installed / "TessarilRMX-under-test.exe"
        if code != 0:
            under_test.unlink(missing_ok=True)  # left behind when the window test stopped early
            self.fail(log.read_text()[-4000:])
        # The window test leaves the tree as the package put it.
        self.assert_tree_is_the_kit()

    def test_3_next_version_replaces_this_one(self):
        code, log = self.msiexec("/i", self.newer, "upgrade")
        self.assertEqual(code, 0, log.name)
        self.assertEqual([v for _, v in self.products()], [next_version(ARGS.version)])
        self.assert_tree_is_the_kit()
        self.assertEqual([p.name for p in self.shortcuts() if p.is_file()], [SHORTCUT])
        # The older package refuses to go over the newer one.
        code, _ = self.msiexec("/i", ARGS.msi, "downgrade")
        self.assertNotEqual(code, 0)
        self.assertEqual([v for _, v in self.products()], [next_version(ARGS.version)])

    def test_4_silent_uninstall(self):
        code, log = self.msiexec("/x", self.newer, "uninstall")
        self.assertEqual(code, 0, log.name)
        self.assertFalse(self.installed.parent.exists(), sorted(tree(self.installed.parent)) if
                         self.installed.parent.exists() else "")
        self.assertEqual(self.shortcuts(), [])
        self.assertEqual(self.products(), [])
        done = self.prefix.run("reg", "query", r"HKLM\Software\Tessaril\Kit")
        self.assertNotEqual(done.returncode, 0, done.stdout)

    def assert_nothing_in_program_files(self):
        self.assertFalse(self.installed.parent.exists(), "a folder was made below Program Files")

    def test_5_a_chosen_folder_is_kept(self):
        code, log = self.msiexec("/i", ARGS.msi, "custom-install", f"INSTALLDIR={CUSTOM}")
        self.assertEqual(code, 0, log.name)
        self.assert_tree_is_the_kit(CUSTOM)
        out = self.prefix.run("reg", "query", r"HKLM\Software\Tessaril\Kit", "/v", "InstallDir").stdout
        self.assertIn(CUSTOM + "\\", out)
        # The upgrade, given no folder, finds the kit where it is.
        code, log = self.msiexec("/i", self.newer, "custom-upgrade")
        self.assertEqual(code, 0, log.name)
        self.assertEqual([v for _, v in self.products()], [next_version(ARGS.version)])
        self.assert_tree_is_the_kit(CUSTOM)
        self.assertFalse(self.installed.exists(), "the upgrade went to Program Files")
        code, log = self.msiexec("/x", self.newer, "custom-uninstall")
        self.assertEqual(code, 0, log.name)
        self.assertFalse(self.prefix.unix(CUSTOM).exists(), sorted(tree(self.prefix.unix(CUSTOM)))
                         if self.prefix.unix(CUSTOM).exists() else "")
        self.assertTrue(self.prefix.unix(CUSTOM).parent.is_dir(), "the folder above the kit's is the admin's")
        self.assert_nothing_in_program_files()
        self.assertEqual(self.products(), [])

    def service_state(self):
        done = self.prefix.run("sc", "query", "hkserver")
        m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", done.stdout)
        return m.group(1) if m else None

    def accepts(self, address):
        try:
            socket.create_connection((address, 5656), timeout=1).close()
            return True
        except OSError:
            return False

    def test_6_uninstall_removes_the_kits_service(self):
        code, log = self.msiexec("/i", ARGS.msi, "service-install")
        self.assertEqual(code, 0, log.name)
        bin64 = INSTALLED + r"\RMX\BIN64"
        image = windows_path(self.work / "service-key.img")
        address = f"{ARGS.net}.231"
        self.prefix.run(bin64 + r"\hkvkey.exe", "create", image, "--pid", "9181", "--mode", "configured", "--force",
                        check=True)
        self.prefix.run(bin64 + r"\hkserver.exe", "--install-service", "--listen", address, "--virtual-key", image,
                        check=True)
        self.prefix.run("net", "start", "hkserver", check=True)
        end = time.monotonic() + 60
        while not self.accepts(address) and time.monotonic() < end:
            time.sleep(0.5)
        self.assertEqual(self.service_state(), "RUNNING")
        self.assertTrue(self.accepts(address), "the service does not serve")
        code, log = self.msiexec("/x", ARGS.msi, "service-uninstall")
        self.assertEqual(code, 0, log.name)
        self.assertIsNone(self.service_state(), "a service of the kit's folder outlived the kit")
        self.assertFalse(self.accepts(address))
        self.assert_nothing_in_program_files()
        self.assertEqual(self.products(), [])


    def test_7_uninstall_leaves_another_servers_service(self):
        code, log = self.msiexec("/i", ARGS.msi, "other-install")
        self.assertEqual(code, 0, log.name)
        # The admin's production server: the same program, in a folder of its own.
        own = self.prefix.unix(r"C:\KeyServer")
        own.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.installed / "RMX" / "BIN64" / "hkserver.exe", own / "hkserver.exe")
        image = windows_path(self.work / "production-key.img")
        address = f"{ARGS.net}.232"
        self.prefix.run(INSTALLED + r"\RMX\BIN64\hkvkey.exe", "create", image, "--pid", "9181", "--mode",
                        "configured", "--force", check=True)
        self.prefix.run(r"C:\KeyServer\hkserver.exe", "--install-service", "--listen", address, "--virtual-key",
                        image, check=True)
        try:
            self.prefix.run("net", "start", "hkserver", check=True)
            end = time.monotonic() + 60
            while not self.accepts(address) and time.monotonic() < end:
                time.sleep(0.5)
            self.assertTrue(self.accepts(address), "the production service does not serve")
            code, log = self.msiexec("/x", ARGS.msi, "other-uninstall")
            self.assertEqual(code, 0, log.name)
            self.assertEqual(self.products(), [])
            self.assertFalse(self.installed.exists(), "the kit's files outlived its uninstall")
            self.assertEqual(self.service_state(), "RUNNING", "the kit's uninstall stopped another server's service")
            self.assertTrue(self.accepts(address), "the production service no longer answers")
            # The uninstall looked at the service and said why it left it.
            service_log = self.prefix.drive_c / "ProgramData/Tessaril/hkserver/hkserver.log"
            self.assertRegex(service_log.read_text(errors="replace"),
                             r"the service hkserver runs C:\\KeyServer\\hkserver\.exe, not this hkserver\.exe "
                             r"\(C:\\Program Files\\Tessaril\\Kit\\RMX\\BIN64\\hkserver\.exe\).*left alone")
        finally:
            self.prefix.run(r"C:\KeyServer\hkserver.exe", "--remove-service")
        self.assertIsNone(self.service_state())


def main():
    global ARGS
    ARGS, argv = test_options(("msi", "kit", "version", "build-msi", "wine-run", "work", "launcher-test", "launcher",
                               "tool", "probe", "net"))
    # The prefix's programs, the launcher among them, need the display from their start.
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
