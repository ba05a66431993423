"""A wine prefix of a test's own: made fresh, like a new machine, and kept
running while the test works in it, so its services are not stopped and
started again between two commands, as a machine's services are not.
Programs run with the 64-bit loader."""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath

LOADER = "/usr/lib/wine/wine64"


class Prefix:
    def __init__(self, folder: Path, wine_run: str):
        self.folder = Path(folder)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.env = dict(os.environ, WINEPREFIX=str(self.folder), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINELOADER=LOADER)
        self.env.pop("HK_WINEPREFIX", None)
        # scripts/wine-run.sh makes the prefix the way every test run does.
        started = time.monotonic()
        subprocess.run([wine_run], env=dict(self.env, HK_WINEPREFIX=str(self.folder)), check=True, timeout=600)
        # The prefix's first start ends before this one's begins: two
        # overlapping starts give two service managers, each with services
        # of its own.
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=300)
        self.made_in = time.monotonic() - started
        # Wine ends its service manager, and with it every service, when no
        # program of the prefix runs, and starts it again (and the services
        # that start with the machine) with the next program: a console that
        # waits for input keeps the "machine" up.
        # It is the first program, and the others start once it has come up:
        # two programs starting the "machine" at once may hang or give two
        # service managers.
        self.keeper = subprocess.Popen([LOADER, "cmd.exe", "/k", "echo hk-prefix-ready"], env=self.env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 300
            seen = b""
            while b"hk-prefix-ready" not in seen:
                if time.monotonic() > end or self.keeper.poll() is not None:
                    raise AssertionError(f"wine did not start a console in {self.folder}: {seen!r}")
                if select.select([self.keeper.stdout], [], [], 1)[0]:
                    seen += os.read(self.keeper.stdout.fileno(), 4096)
        except BaseException:
            self.close()
            raise
        self.drive_c = self.folder / "drive_c"

    def run(self, *args, timeout=300, check=False, cwd=None):
        # Output goes through files, not pipes: a program that starts one of
        # wine's lasting processes (msiexec starts several) would hand it the
        # pipes, and reading them would wait for that process to end.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([LOADER, *map(str, args)], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=timeout, cwd=cwd).returncode
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(args, code, out.read().decode(errors="replace"),
                                               err.read().decode(errors="replace"))
        if check and done.returncode != 0:
            raise AssertionError(f"{args} exited {done.returncode}:\n{done.stdout}{done.stderr}")
        return done

    def unix(self, windows_path: str) -> Path:
        """A C: path as a path on this machine."""
        p = PureWindowsPath(windows_path)
        if p.drive.upper() != "C:":
            raise ValueError(windows_path)
        return self.drive_c.joinpath(*p.parts[1:])

    def documents(self) -> Path:
        """The user's documents folder, where the libraries read HKHOST.INI.
        A new prefix links it to the home folder that every prefix shares:
        it becomes a folder of this prefix's own."""
        profile = self.run("cmd", "/c", "echo %USERPROFILE%", check=True).stdout.strip()
        documents = self.unix(profile + "\\Documents")
        if documents.is_symlink():
            documents.unlink()
        documents.mkdir(parents=True, exist_ok=True)
        return documents

    def close(self):
        self.keeper.stdin.close()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        try:
            self.keeper.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.keeper.kill()


def windows_path(path: Path) -> str:
    """A path on this machine as wine's Z: drive names it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def test_options(names):
    """The options every name in `names` must be given (--NAME VALUE), and the
    command line left for unittest (verbose)."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument(f"--{name}", required=True)
    args, rest = parser.parse_known_args()
    return args, [sys.argv[0], "-v", *rest]
