#!/usr/bin/env python3
"""The Debian packages: lintian, their contents, and installing, using and
purging them as root in a scratch root.

    deb_test.py --dist DIST --version V --consumer tests/kit/consumer --work DIR --net 127.X.Y

The scratch root is this machine's own root seen through an overlay whose
changes go to a temporary folder, in a mount namespace of the test's own:
dpkg, its maintainer scripts (systemd-sysusers, deb-systemd-helper) and the
programs built against the packages run in it with chroot, against the
machine's real libraries, and nothing of the machine changes.  Without root
or overlay mounts the install cases are skipped with the reason.
"""

import argparse
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest
from fnmatch import fnmatchcase
from pathlib import Path

ARGS = None
PACKAGES = ("libhkapi2", "libhkapi-dev", "tessaril-hkserver", "tessaril-hk")


def doc(pkg):
    return [f"/usr/share/doc/{pkg}/copyright", f"/usr/share/doc/{pkg}/changelog.gz"]


def expected_contents(v):
    """Package -> every file and link it holds (fnmatch patterns)."""
    major = v.split(".")[0]
    return {
        "libhkapi2": [f"/usr/lib/libhkremote.so.{major}", f"/usr/lib/libhkremote.so.{v}",
                      f"/usr/lib/libhkhybrid.so.{major}", f"/usr/lib/libhkhybrid.so.{v}", *doc("libhkapi2")],
        "libhkapi-dev": ["/usr/include/hkapi.h", "/usr/lib/libhkremote.so", "/usr/lib/libhkhybrid.so",
                         "/usr/lib/cmake/hkapi/hkapiConfig.cmake", "/usr/lib/cmake/hkapi/hkapiConfigVersion.cmake",
                         "/usr/lib/cmake/hkapi/hkapiTargets.cmake", "/usr/lib/cmake/hkapi/hkapiTargets-*.cmake",
                         "/usr/lib/pkgconfig/hkremote.pc", "/usr/lib/pkgconfig/hkhybrid.pc", *doc("libhkapi-dev")],
        "tessaril-hkserver": ["/usr/bin/hkserver", "/usr/bin/hkcli", "/usr/bin/hkvkey",
                              "/lib/udev/rules.d/70-tessaril-key.rules", "/usr/lib/sysusers.d/hkserver.conf",
                              "/lib/systemd/system/hkserver.service",
                              "/usr/share/doc/tessaril-hkserver/examples/hkserver.default",
                              *[f"/usr/share/man/man1/{p}.1.gz" for p in ("hkserver", "hkcli", "hkvkey")],
                              *doc("tessaril-hkserver")],
        "tessaril-hk": ["/usr/share/doc/tessaril-hk/User Manual.PDF",
                        "/usr/share/doc/tessaril-hk/API Functions Reference.PDF",
                        "/usr/share/doc/tessaril-hk/Deployment Reference.PDF",
                        *[f"/usr/share/doc/tessaril-hk/samples/{lang}/*" for lang in
                          ("c++", "c#", "vb.net", "vb6", "java", "delphi", "python")], *doc("tessaril-hk")],
    }


# Files that run: the programs, and the Java sample's build script ("./build.sh run").
EXECUTABLE = ["/usr/bin/*", "/usr/share/doc/tessaril-hk/samples/java/build.sh"]


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def deb(name):
    arch = "all" if name == "tessaril-hk" else "amd64"
    return Path(ARGS.dist) / f"{name}_{ARGS.version}_{arch}.deb"


def contents(name):
    """(mode, path, link target) of every entry that is not a folder."""
    out = run("dpkg-deb", "--contents", deb(name), check=True).stdout
    entries = []
    for line in out.splitlines():
        m = re.match(r"(\S+) (\S+)\s+\d+ \S+ \S+ \.(/.*?)(?: -> (.*))?$", line)
        if m and not m.group(1).startswith("d"):
            entries.append((m.group(1), m.group(2), m.group(3), m.group(4)))
    return entries


class Files(unittest.TestCase):
    def test_lintian_reports_no_error(self):
        started = time.monotonic()
        done = run("lintian", "--allow-root", "--tag-display-limit", "0", *[deb(p) for p in PACKAGES])
        errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
        others = [line for line in done.stdout.splitlines() if re.match(r"[WIP]:", line)]
        print(f"lintian ({time.monotonic() - started:.0f} s): {len(errors)} errors, {len(others)} other tags",
              *others, sep="\n  ")
        self.assertEqual(errors, [], done.stderr)
        # Every program has its manual page, and the pages render cleanly.
        pages = [line for line in others if re.search(r"manual-page|manpage|groff-message", line)]
        self.assertEqual(pages, [])

    def test_contents(self):
        for name, patterns in expected_contents(ARGS.version).items():
            with self.subTest(package=name):
                entries = contents(name)
                paths = [path for _, _, path, _ in entries]
                unmatched = [p for p in paths if not any(fnmatchcase(p, pat) for pat in patterns)]
                missing = [pat for pat in patterns if not any(fnmatchcase(p, pat) for p in paths)]
                self.assertEqual((unmatched, missing), ([], []))
                for mode, owner, path, target in entries:
                    self.assertEqual(owner, "root/root", path)
                    if target is None:
                        executable = any(fnmatchcase(path, pat) for pat in EXECUTABLE)
                        self.assertEqual(mode, "-rwxr-xr-x" if executable else "-rw-r--r--", path)
                    if path.endswith(".so"):
                        self.assertEqual(target, f"{Path(path).name}.{ARGS.version.split('.')[0]}")

    def test_control(self):
        fields = {p: run("dpkg-deb", "--field", deb(p), check=True).stdout for p in PACKAGES}
        v = ARGS.version
        self.assertIn(f"libhkapi2 (= {v})", fields["libhkapi-dev"])
        self.assertRegex(fields["libhkapi2"], r"Depends:.*libc6")
        self.assertRegex(fields["tessaril-hkserver"], r"Depends:.*libhkapi2 \(= ")
        # The SDK brings no server along: it only suggests it.
        self.assertRegex(fields["tessaril-hk"], rf"(?m)^Depends: libhkapi-dev \(= {v}\)$")
        self.assertRegex(fields["tessaril-hk"], rf"(?m)^Suggests: tessaril-hkserver \(= {v}\)$")
        self.assertNotRegex(fields["tessaril-hk"], r"(?m)^(Pre-Depends|Recommends):")
        info = run("dpkg-deb", "--info", deb("tessaril-hkserver"), check=True).stdout
        for script in ("postinst", "prerm", "postrm"):
            self.assertIn(f" {script}", info)
        # No conffile: the admin's settings are a file the package does not
        # ship, so no upgrade asks about them.
        self.assertNotIn(" conffiles", info)
        info = run("dpkg-deb", "--info", deb("libhkapi2"), check=True).stdout
        self.assertIn(" shlibs", info)
        self.assertIn(" triggers", info)


class ScratchRoot:
    """The machine's root through an overlay (changes in a tmpfs) at `root`;
    lives as long as the test's mount namespace."""

    def __init__(self, work: Path):
        self.top = work / "overlay"
        self.top.mkdir(parents=True, exist_ok=True)
        self.mount("-t", "tmpfs", "tmpfs", self.top)
        self.upper = self.top / "upper"
        self.root = self.top / "root"
        for d in (self.upper, self.top / "work", self.root):
            d.mkdir()
        self.mount("-t", "overlay", "overlay", "-o",
                   f"lowerdir=/,upperdir={self.upper},workdir={self.top / 'work'}", self.root)
        for d in ("proc", "sys", "dev", "dev/pts"):
            self.mount("--bind", f"/{d}", self.root / d)
        # No init system and no udev daemon here, whatever the machine runs:
        # the scripts skip starting the unit and reloading udev, as in a chroot.
        for d in ("run",):
            self.mount("-t", "tmpfs", "tmpfs", self.root / d)

    @staticmethod
    def mount(*args):
        done = run("mount", *args)
        if done.returncode != 0:
            raise unittest.SkipTest(f"mount {' '.join(map(str, args))}: {done.stderr.strip()}")

    def path(self, inside: str) -> Path:
        return self.root / inside.lstrip("/")

    def run(self, *args, env=None, check=False, timeout=300):
        # Nothing to answer from: a question (a conffile prompt) fails the
        # command, as in an unattended upgrade.
        done = subprocess.run(["chroot", str(self.root), *map(str, args)], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL,
                              env=env or dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin"), timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} exited {done.returncode}:\n{done.stdout}{done.stderr}")
        return done


class Installed(unittest.TestCase):
    """Installed, used, removed and purged, in that order."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing needs root (for the mount namespace and dpkg)")
        if os.environ.get("HK_DEB_TEST_NAMESPACE") != "1":
            raise unittest.SkipTest("not in a mount namespace of its own (unshare failed)")
        work = Path(ARGS.work)
        cls.s = ScratchRoot(work)
        cls.files = {p: [path for _, _, path, _ in contents(p)] for p in PACKAGES}
        present = [f for fs in cls.files.values() for f in fs
                   if Path(f).exists() and not f.startswith("/usr/share/doc/")]
        if present:
            raise unittest.SkipTest(f"this machine has the packages' files already: {present[:3]}")
        inside = cls.s.path("/tmp/hk-debs")
        inside.mkdir(parents=True)
        for p in PACKAGES:
            shutil.copy(deb(p), inside)
        cls.debs = [f"/tmp/hk-debs/{deb(p).name}" for p in PACKAGES]

    def test_1_install(self):
        # A developer's machine: the SDK alone installs, and brings no server.
        sdk = [d for d in self.debs if "tessaril-hkserver" not in d]
        done = self.s.run("dpkg", "--install", *sdk)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for f in ("/usr/bin/hkserver", "/lib/systemd/system/hkserver.service",
                  "/etc/systemd/system/multi-user.target.wants/hkserver.service"):
            self.assertFalse(os.path.lexists(self.s.path(f)), f)
        done = self.s.run("dpkg", "--install", *self.debs)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # Until the admin names an address, the unit's server listens on
        # loopback alone; the admin's file is not the package's.
        self.assertFalse(os.path.lexists(self.s.path("/etc/default/hkserver")))
        self.assert_options("--listen 127.0.0.1")
        for p in PACKAGES:
            status = self.s.run("dpkg-query", "-W", "-f=${Status}", p).stdout
            self.assertEqual(status, "install ok installed", p)
        for files in self.files.values():
            for f in files:
                self.assertTrue(os.path.lexists(self.s.path(f)), f)
        # The maintainer scripts: the server's user and group, the unit enabled.
        passwd = self.s.path("/etc/passwd").read_text()
        group = self.s.path("/etc/group").read_text()
        self.assertRegex(passwd, r"(?m)^hkserver:x:\d+:\d+:Tessaril key server:/var/lib/hkserver:/usr/sbin/nologin$")
        self.assertRegex(group, r"(?m)^hkkey:x:\d+:")
        wants = self.s.path("/etc/systemd/system/multi-user.target.wants/hkserver.service")
        self.assertEqual(os.readlink(wants), "/lib/systemd/system/hkserver.service")
        self.assertIn("ExecStart=/usr/bin/hkserver $HKSERVER_OPTS", self.s.path(
            "/lib/systemd/system/hkserver.service").read_text())

    def test_2_use(self):
        done = self.s.run("hkserver", "--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("--virtual-key", done.stdout)
        flags = self.s.run("pkg-config", "--cflags", "--libs", "hkremote", check=True).stdout.split()
        self.assertIn("-lhkremote", flags)
        # The installed server with a virtual key serves a program built
        # against the packages with find_package, and one built with pkg-config.
        tmp = self.s.path("/tmp/hk-use")
        shutil.copytree(ARGS.consumer, tmp / "consumer")
        (tmp / "home/Documents").mkdir(parents=True)
        address = f"{ARGS.net}.231"
        (tmp / "home/Documents/HKHOST.INI").write_text(address + "\n")
        self.s.run("hkvkey", "create", "/tmp/hk-use/key.img", "--pid", "9181", "--mode", "configured", check=True)
        server = subprocess.Popen(["chroot", str(self.s.root), "hkserver", "--listen", address, "--virtual-key",
                                   "/tmp/hk-use/key.img"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 30
            while True:
                try:
                    socket.create_connection((address, 5656), timeout=1).close()
                    break
                except OSError:
                    self.assertIsNone(server.poll(), "hkserver ended")
                    self.assertLess(time.monotonic(), end, "hkserver does not accept")
                    time.sleep(0.1)
            env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin", HOME="/tmp/hk-use/home",
                       XDG_DOCUMENTS_DIR="/tmp/hk-use/home/Documents")
            self.s.run("cmake", "-S", "/tmp/hk-use/consumer", "-B", "/tmp/hk-use/cmake", "-G", "Ninja",
                       "-DHK_LIBRARY=hkhybrid", check=True)
            self.s.run("cmake", "--build", "/tmp/hk-use/cmake", check=True)
            self.s.run("sh", "-c", "cc -o /tmp/hk-use/pc /tmp/hk-use/consumer/consumer.c "
                       "$(pkg-config --cflags --libs hkremote)", check=True)
            for program, lib in (("/tmp/hk-use/cmake/consumer", "libhkhybrid.so.2"), ("/tmp/hk-use/pc",
                                                                                    "libhkremote.so.2")):
                with self.subTest(program=program):
                    linked = self.s.run("ldd", program, check=True).stdout
                    # /lib is /usr/lib on a merged-/usr system.
                    self.assertRegex(linked, rf"{re.escape(lib)} => (/usr)?/lib/{re.escape(lib)}")
                    ran = self.s.run(program, env=env)
                    self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                    self.assertRegex(ran.stdout, r"login 1 model 1 \S+ logout 1")
            # hkcli finds the packaged library by itself.
            ran = self.s.run("hkcli", "--login-text", "deb", "get-model", env=env)
            self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        finally:
            server.terminate()
            server.wait(timeout=30)

    def assert_options(self, default):
        """The unit sets `default` and then reads the admin's file, which overrides it."""
        lines = self.s.path("/lib/systemd/system/hkserver.service").read_text().splitlines()
        self.assertIn(f'Environment="HKSERVER_OPTS={default}"', lines)
        self.assertIn("EnvironmentFile=-/etc/default/hkserver", lines)
        self.assertLess(lines.index(f'Environment="HKSERVER_OPTS={default}"'),
                        lines.index("EnvironmentFile=-/etc/default/hkserver"))

    def newer_server_package(self):
        """The server package of the next version, whose defaults differ
        from this one's, as a later release's would."""
        work = Path(ARGS.work) / "newer"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        tree = work / "tree"
        run("dpkg-deb", "--raw-extract", deb("tessaril-hkserver"), tree, check=True)
        major, minor, patch = ARGS.version.split(".")
        newer = f"{major}.{minor}.{int(patch) + 1}"
        control = tree / "DEBIAN/control"
        control.write_text(re.sub(r"(?m)^Version: .*$", f"Version: {newer}", control.read_text()))
        changed = [p for p in tree.rglob("*") if p.is_file() and
                   (p.relative_to(tree).parts[0] == "etc" or p.name in ("hkserver.service", "hkserver.default"))]
        for p in changed:
            p.write_text(p.read_text().replace("--listen 127.0.0.1", "--listen 127.0.0.1 --idle-timeout 900"))
        sums = tree / "DEBIAN/md5sums"
        sums.write_text("".join(f"{hashlib.md5((tree / f).read_bytes()).hexdigest()}  {f}\n"
                                for f in (line.split("  ", 1)[1] for line in sums.read_text().splitlines())))
        inside = self.s.path(f"/tmp/hk-debs/newer/tessaril-hkserver_{newer}_amd64.deb")
        inside.parent.mkdir(parents=True, exist_ok=True)
        run("dpkg-deb", "--root-owner-group", "--build", tree, inside, check=True)
        return "/" + inside.relative_to(self.s.root).as_posix(), newer

    def test_3_unattended_upgrade_keeps_the_admins_settings(self):
        admin = '# the admin\'s\nHKSERVER_OPTS="--listen 127.0.0.1 --max-clients 7"\n'
        settings = self.s.path("/etc/default/hkserver")
        settings.write_text(admin)
        newer, version = self.newer_server_package()
        env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin", DEBIAN_FRONTEND="noninteractive")
        done = self.s.run("dpkg", "--install", newer, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.s.run("dpkg-query", "-W", "-f=${Status} ${Version}", "tessaril-hkserver").stdout,
                         f"install ok installed {version}")
        self.assertEqual(settings.read_text(), admin)
        # The new defaults are the unit's; the admin's file still overrides them.
        self.assert_options("--listen 127.0.0.1 --idle-timeout 900")
        # Back to this version for the cases below.
        self.s.run("dpkg", "--install", *[d for d in self.debs if "tessaril-hkserver" in d], env=env, check=True)

    def test_4_remove_keeps_data_and_settings(self):
        # The admin's data: a virtual key image in the server's state folder.
        state = self.s.path("/var/lib/hkserver")
        state.mkdir(parents=True, exist_ok=True)
        (state / "key.img").write_text("the admin's key image\n")
        done = self.s.run("dpkg", "--remove", *PACKAGES)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        left = [f for fs in self.files.values() for f in fs if os.path.lexists(self.s.path(f))]
        self.assertEqual(left, [], "a remove left files of the packages")
        self.assertTrue(self.s.path("/etc/default/hkserver").exists(), "a remove took the admin's settings")
        self.assertEqual((state / "key.img").read_text(), "the admin's key image\n")

    def test_5_purge(self):
        done = self.s.run("dpkg", "--purge", *PACKAGES)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        left = [f for fs in self.files.values() for f in fs if os.path.lexists(self.s.path(f))]
        self.assertEqual(left, [])
        self.assertFalse(os.path.lexists(self.s.path("/etc/systemd/system/multi-user.target.wants/hkserver.service")))
        for p in PACKAGES:
            self.assertEqual(self.s.run("dpkg-query", "-W", p).returncode, 1, f"{p} still known to dpkg")
        self.assertTrue(self.s.path("/var/lib/hkserver/key.img").exists(), "the purge took the admin's key image")
        self.assertFalse(os.path.lexists(self.s.path("/etc/default/hkserver")), "the purge left the settings")
        # Without data the state folder goes with the purge.
        shutil.rmtree(self.s.path("/var/lib/hkserver"))
        self.s.run("dpkg", "--install", *self.debs, check=True)
        self.s.run("dpkg", "--purge", *PACKAGES, check=True)
        self.assertFalse(self.s.path("/var/lib/hkserver").exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("dist", "version", "consumer", "work", "net"):
        parser.add_argument(f"--{name}", required=True)
    ARGS, rest = parser.parse_known_args()
    # The scratch root's mounts live in a mount namespace of the test's own.
    if os.geteuid() == 0 and os.environ.get("HK_DEB_TEST_NAMESPACE") is None:
        env = dict(os.environ, HK_DEB_TEST_NAMESPACE="1")
        if run("unshare", "--mount", "true").returncode == 0:
            os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv], env)
        os.environ["HK_DEB_TEST_NAMESPACE"] = "0"
    shutil.rmtree(ARGS.work, ignore_errors=True)
    Path(ARGS.work).mkdir(parents=True)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
