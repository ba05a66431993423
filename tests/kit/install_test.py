#!/usr/bin/env python3
"""The Linux install of the kit: `cmake --install` into a temporary prefix.

    install_test.py --build DIR --version V --net 127.X.Y [unittest arguments]

Install: the installed tree; the libraries' SONAME; programs built against it
through find_package(hkapi) and through pkg-config link, and run against the
installed hkserver serving a virtual key on loopback; the installed hkcli.

LinuxFiles: the deployment files as installed, checked with the system's own
tools: systemd-analyze verify on the unit, systemd-sysusers making the user and
group in a scratch root, and udevadm reading the rule in a private mount
namespace where that group exists.  A tool that cannot run here skips its case
with the reason.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from kit_expected import check_install_tree

ARGS = None
HERE = Path(__file__).resolve().parent


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, **kw)


def dynamic(path, tag):
    """The values of one tag of an ELF file's dynamic section (SONAME, NEEDED)."""
    lines = run("readelf", "-d", path).stdout.splitlines()
    return [line.rsplit("[", 1)[1].rstrip("]") for line in lines if f"({tag})" in line]


def install(prefix):
    done = run("cmake", "--install", ARGS.build, "--prefix", prefix)
    if done.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")


class Installed(unittest.TestCase):
    """A fresh install per class, removed afterwards."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="hk-install-"))
        cls.prefix = cls.tmp / "prefix"
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


class Install(Installed):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The installed server with a virtual key; the host file names it.
        cls.address = f"{ARGS.net}.80"
        image = cls.tmp / "key.img"
        made = run(cls.prefix / "bin/hkvkey", "create", image, "--pid", "9181", "--mode", "configured")
        if made.returncode != 0:
            raise AssertionError(f"hkvkey create failed: {made.stderr}")
        cls.log = open(cls.tmp / "server.log", "w")
        cls.server = subprocess.Popen([cls.prefix / "bin/hkserver", "--listen", cls.address, "--virtual-key", image],
                                      stdout=cls.log, stderr=subprocess.STDOUT)
        docs = cls.tmp / "Documents"
        docs.mkdir()
        (docs / "HKHOST.INI").write_text(cls.address + "\n")
        cls.env = dict(os.environ, HOME=str(cls.tmp), XDG_DOCUMENTS_DIR=str(docs))
        end = time.monotonic() + 30
        while True:
            try:
                socket.create_connection((cls.address, 5656), timeout=1).close()
                break
            except OSError:
                if cls.server.poll() is not None or time.monotonic() > end:
                    # tearDownClass does not run when this fails.
                    cls.tearDownClass()
                    raise AssertionError(f"hkserver does not accept on {cls.address}")
                time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=30)
        cls.log.close()
        print((cls.tmp / "server.log").read_text(), file=sys.stderr)
        super().tearDownClass()

    def test_tree(self):
        self.assertEqual(check_install_tree(self.prefix, ARGS.version), [])

    def test_soname(self):
        major = ARGS.version.split(".")[0]
        for lib in ("hkremote", "hkhybrid"):
            with self.subTest(lib=lib):
                self.assertEqual(dynamic(self.prefix / f"lib/lib{lib}.so.{ARGS.version}", "SONAME"),
                                 [f"lib{lib}.so.{major}"])

    def build_with_cmake(self, lib, out, version="2.0"):
        build = out / "build"
        done = run("cmake", "-S", HERE / "consumer", "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.prefix}",
                   f"-DHK_LIBRARY={lib}", f"-DHK_API_VERSION={version}")
        if done.returncode == 0:
            done = run("cmake", "--build", build)
        return done, build / "consumer"

    def build_with_pkg_config(self, lib, out):
        env = dict(os.environ, PKG_CONFIG_PATH=str(self.prefix / "lib/pkgconfig"))
        flags = run("pkg-config", "--cflags", "--libs", lib, env=env)
        libdir = run("pkg-config", "--variable=libdir", lib, env=env).stdout.strip()
        if flags.returncode != 0:
            return flags, None
        program = out / "consumer"
        done = run("cc", "-Wall", "-Wextra", "-o", program, HERE / "consumer/consumer.c", *flags.stdout.split(),
                   f"-Wl,-rpath,{libdir}")
        return done, program

    def test_consumers(self):
        major = ARGS.version.split(".")[0]
        for way, build in (("find_package", self.build_with_cmake), ("pkg-config", self.build_with_pkg_config)):
            for lib in ("hkremote", "hkhybrid"):
                with self.subTest(way=way, lib=lib):
                    out = self.tmp / f"{way}-{lib}"
                    out.mkdir()
                    done, program = build(lib, out)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertIn(f"lib{lib}.so.{major}", dynamic(program, "NEEDED"), "linked by its SONAME")
                    ran = run(program, env=self.env)
                    self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                    self.assertRegex(ran.stdout, r"^login 1 model 1 \S+ logout 1$")

    def test_find_package_refuses_other_major_versions(self):
        major = int(ARGS.version.split(".")[0])
        for wanted in (f"{major - 1}.0", f"{major + 1}.0"):
            with self.subTest(wanted=wanted):
                out = self.tmp / f"version-{wanted}"
                out.mkdir()
                done, _ = self.build_with_cmake("hkremote", out, version=wanted)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(f'compatible with requested version "{wanted}"', " ".join(done.stderr.split()))
                self.assertIn(f"version: {ARGS.version}", done.stderr, "the installed package was found and refused")

    def test_installed_hkcli_finds_its_library(self):
        ran = run(self.prefix / "bin/hkcli", "get-model", env=self.env)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertIn("result: 1", ran.stdout)


def unit_settings(path):
    """Key -> list of values of a unit file (comments and sections left out)."""
    found = {}
    for line in path.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith(("#", ";", "[")) and "=" in line:
            key, value = line.split("=", 1)
            found.setdefault(key.strip(), []).append(value.strip())
    return found


class LinuxFiles(Installed):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.unit = cls.prefix / "lib/systemd/system/hkserver.service"
        cls.rule = cls.prefix / "lib/udev/rules.d/70-tessaril-key.rules"
        cls.sysusers = cls.prefix / "lib/sysusers.d/hkserver.conf"
        cls.settings = unit_settings(cls.unit)

    def need(self, tool):
        if not shutil.which(tool):
            self.skipTest(f"{tool} is not installed (scripts/setup.sh installs it)")

    def test_unit_verifies(self):
        self.need("systemd-analyze")
        # Warnings (unknown keys, bad values, a missing program) leave the exit code 0: any output fails.
        done = run("systemd-analyze", "verify", self.unit)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_unit_starts_the_installed_server_with_the_options_file(self):
        s = self.settings
        self.assertEqual(s["ExecStart"], [f"{self.prefix}/bin/hkserver $HKSERVER_OPTS"])
        # The package's default in the unit, the admin's file (shipped by no
        # package, so no upgrade asks about it) over it.
        self.assertEqual(s["Environment"], ['"HKSERVER_OPTS=--listen 127.0.0.1"'])
        self.assertEqual(s["EnvironmentFile"], ["-/etc/default/hkserver"])
        example = self.prefix / "share/doc/tessaril-hk/etc/default/hkserver"
        assigned = [line for line in example.read_text().splitlines() if line.startswith("HKSERVER_OPTS=")]
        self.assertEqual(len(assigned), 1, "the example sets HKSERVER_OPTS")
        self.assertEqual(s["Restart"], ["on-failure"])

    def test_unit_gives_room_for_many_clients(self):
        # Every client is an open file; systemd's default soft limit (1024) would stop the server near 1 000.
        limit = self.settings.get("LimitNOFILE", ["1024"])[0].split(":")[0]
        self.assertGreaterEqual(int(limit), 65536)

    def test_hardening_leaves_the_key_and_the_port(self):
        s = self.settings
        self.assertIn("char-hidraw rw", s.get("DeviceAllow", []), "hidraw nodes may be opened")
        self.assertNotIn("yes", s.get("PrivateDevices", []) + s.get("PrivateNetwork", []))
        families = " ".join(s.get("RestrictAddressFamilies", ["AF_INET AF_INET6"])).split()
        self.assertTrue({"AF_INET", "AF_INET6"} <= set(families), "TCP over IPv4 and IPv6")
        # Port 5656 needs no capability, so the bounding set may be empty.
        self.assertNotIn("yes", s.get("PrivateUsers", []))
        # Its own mount namespace, and only its own processes in /proc: the
        # server reads nothing else there.
        self.assertEqual((s.get("PrivateMounts"), s.get("ProcSubset")), (["yes"], ["pid"]))

    def sysusers_root(self):
        """A scratch root with this machine's users, after systemd-sysusers ran the installed file there."""
        self.need("systemd-sysusers")
        root = self.tmp / "root"
        if not root.exists():
            (root / "etc").mkdir(parents=True)
            for name in ("passwd", "group"):
                shutil.copy(f"/etc/{name}", root / "etc" / name)
            conf = root / "usr/lib/sysusers.d"
            conf.mkdir(parents=True)
            shutil.copy(self.sysusers, conf)
            done = run("systemd-sysusers", f"--root={root}")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return root

    def test_sysusers_makes_the_unit_user_in_the_key_group(self):
        root = self.sysusers_root()
        users = {f[0]: f for f in (line.split(":") for line in (root / "etc/passwd").read_text().splitlines())}
        groups = {f[0]: f for f in (line.split(":") for line in (root / "etc/group").read_text().splitlines())}
        user, group = self.settings["User"][0], self.settings["Group"][0]
        self.assertIn(user, users)
        self.assertIn(group, groups)
        self.assertEqual(users[user][3], groups[group][2], "the key group is the user's group")
        self.assertTrue(users[user][6].endswith("nologin"))
        self.assertLess(int(users[user][2]), 1000, "a system user")

    def fake_sysfs(self, vendor):
        """A sysfs tree with one USB HID device of that vendor and its hidraw node; the node's path."""
        sys_root = self.tmp / f"sys-{vendor}"
        shutil.rmtree(sys_root, ignore_errors=True)
        usb = sys_root / "devices/pci0000:00/usb1/1-1"
        hid = usb / f"1-1:1.0/0003:{vendor}:1234.0001"
        node = hid / "hidraw/hidraw0"
        node.mkdir(parents=True)
        for folder, subsystem, uevent in ((usb, "bus/usb", "DEVTYPE=usb_device\n"), (hid, "bus/hid", ""),
                                          (node, "class/hidraw", "MAJOR=240\nMINOR=0\nDEVNAME=hidraw0\n")):
            (sys_root / subsystem).mkdir(parents=True, exist_ok=True)
            (folder / "subsystem").symlink_to(os.path.relpath(sys_root / subsystem, folder))
            (folder / "uevent").write_text(uevent)
        (usb / "idVendor").write_text(f"{vendor}\n")
        (usb / "idProduct").write_text("1234\n")
        (node / "dev").write_text("240:0\n")
        return sys_root, "/sys/" + node.relative_to(sys_root).as_posix()

    def test_udev_rule_gives_the_key_to_the_group_and_the_seat(self):
        self.need("udevadm")
        if os.geteuid() != 0 or run("unshare", "-m", "true").returncode != 0:
            self.skipTest("no private mount namespace here (unshare -m as root): udevadm reads only the "
                          "system's rule folders and sysfs")
        root = self.sysusers_root()
        gid = next(line.split(":")[2] for line in (root / "etc/group").read_text().splitlines()
                   if line.startswith(self.settings["Group"][0] + ":"))
        rules = self.tmp / "rules"
        rules.mkdir(exist_ok=True)
        shutil.copy(self.rule, rules)
        null = self.tmp / "null"
        null.touch()
        name = f"/etc/udev/rules.d/{self.rule.name}"
        for vendor, applies in (("0925", True), ("046D", False)):
            with self.subTest(vendor=vendor):
                sys_root, node = self.fake_sysfs(vendor)
                # Everything udevadm reads or writes is replaced in a mount
                # namespace of this command alone: the rule folder, the groups
                # (made by sysusers), sysfs (one fake key), /run and /dev.
                script = (f"mount --bind '{rules}' /etc/udev/rules.d && mount --bind '{root}/etc/group' /etc/group"
                          f" && mount --bind '{sys_root}' /sys && mount -t tmpfs none /run"
                          f" && mount --bind /dev/null '{null}' && mount -t tmpfs none /dev"
                          f" && touch /dev/null && mount --bind '{null}' /dev/null"
                          f" && udevadm test --action=add '{node}'")
                done = run("unshare", "-m", "sh", "-c", script, env=dict(os.environ, SYSTEMD_DEVICE_VERIFY_SYSFS="0"))
                out = done.stdout + done.stderr
                self.assertIn(f"Reading rules file: {name}", out)
                self.assertIn("SUBSYSTEM=hidraw", out, out)
                complaints = [line for line in out.splitlines() if line.startswith(f"{name}:")]
                self.assertEqual(complaints, [], "the rule reads without a complaint")
                applied = sorted(line.split(f"{name}:", 1)[1].split(" ", 1)[1] for line in out.splitlines()
                                 if f": {name}:" in line)
                tags = next((line for line in out.splitlines() if line.startswith("TAGS=")), "")
                if applies:
                    self.assertEqual(applied, [f"GROUP {gid}", "MODE 0660"])
                    self.assertIn(":uaccess:", tags)
                else:
                    self.assertEqual(applied, [])
                    self.assertNotIn(":uaccess:", tags)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("build", "version", "net"):
        parser.add_argument(f"--{name}", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
