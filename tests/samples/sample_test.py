#!/usr/bin/env python3
"""Runs one language's sample for real: built with that language's compiler,
against hkserver serving a virtual key on loopback.

    sample_test.py LANGUAGE --root CHECKOUT --out FOLDER --net 127.X.Y --host N
                   --server HKSERVER --hkvkey HKVKEY --library LIB

The sample must print what hkvkey put in the image (model, ID, counter), the
block it wrote read back, and the wrong password's meaning; the block must be
on the key afterwards; with the server gone, its login must print the missing
server's meaning.  The hybrid library also falls back to its own (virtual)
key, and without one prints that no key was found.

The sample also runs first time on a fresh key (empty passwords): with no
arguments at all, and with the passwords given as "" (which must not mean
"the default").  And natively, texts go as UTF-8: with passwords and an ID
that are not ASCII on the key, the sample given those passwords must print
that ID.
"""

import argparse
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

READ_PW, WRITE_PW, LOGIN_TEXT = "rd-2718", "wr-3141", "sample-test"
MODEL, MODEL_NAME = "7", "HK-NetvKEY"  # configured-mode model code 7
KEY_ID, COUNTER = "TK-4711", "1234"
BLOCK_TEXT = "Tessaril sample"
# A fresh configured key as hkvkey makes it: model code 4, empty passwords.
FRESH_MODEL_NAME, FRESH_ID = "HK_vKEY2", "VK009181"
# Texts that are not ASCII, 8 bytes each in UTF-8 (the most a password and
# the ID hold); Latin-1 cannot even spell the euro sign.
UTF8_READ_PW, UTF8_WRITE_PW, UTF8_ID = "lé€27", "éc€31", "Tür-€"


def sample_output(model, key_id, counter):
    return [
        "login: 1 success",
        "model: " + model,
        "id: " + key_id,
        "counter: " + counter,
        "block written: %d bytes" % len(BLOCK_TEXT),
        "block read: " + BLOCK_TEXT,
        "wrong password: -3 wrong password",
        "logout: 1 success",
    ]


SAMPLE_OUTPUT = sample_output(MODEL_NAME, KEY_ID, COUNTER)
# What hkvkey puts in the image for a run: (area, value) in order.
SERVED_AREAS = [("model", MODEL), ("id", KEY_ID), ("counter", COUNTER), ("read-password", READ_PW),
                ("write-password", WRITE_PW)]
UTF8_AREAS = [("model", MODEL), ("id", UTF8_ID), ("counter", COUNTER), ("read-password", UTF8_READ_PW),
              ("write-password", UTF8_WRITE_PW)]
NO_SERVER = ["login: -9 no connection to the key server"]
NO_KEY = ["login: -1 no key found"]

# A library built with the sanitizers (the hybrid test flavour) loads into a
# program built without them only with their runtime loaded first.
ASAN_RUNTIME = "libasan.so.8"


def run(cmd, **kw):
    print("+ " + " ".join(str(c) for c in cmd), flush=True)
    subprocess.run([str(c) for c in cmd], check=True, **kw)


def sanitized(library):
    out = subprocess.run(["ldd", library], capture_output=True, text=True).stdout
    return ASAN_RUNTIME in out


def sanitizer_env(library):
    if not sanitized(library):
        return {}
    runtime = subprocess.run(["gcc", "-print-file-name=" + ASAN_RUNTIME], capture_output=True,
                             text=True).stdout.strip()
    return {"LD_PRELOAD": runtime, "ASAN_OPTIONS": "detect_leaks=0"}


# --- Building and running each language's sample ---------------------------
# build(args) returns the command that runs the sample, its environment, and
# optionally arguments that follow the passwords and the login text.

def build_cpp(a):
    libdir = os.path.dirname(a.library)
    base = os.path.basename(a.library)
    name = "hkhybrid" if "hkhybrid" in base else "hkremote"
    cmd = ["cmake", "-S", a.root / "samples/c++", "-B", a.out, "-G", "Ninja", "-DHK_LIBRARY=" + name,
           "-DHK_INCLUDE_DIR=%s" % (a.root / "include"), "-DHK_LIBRARY_DIR=" + libdir]
    flags = "-Wall -Wextra -Werror"
    if sanitized(a.library):
        flags += " -fsanitize=address,undefined"
    cmd.append("-DCMAKE_CXX_FLAGS=" + flags)
    run(cmd)
    run(["cmake", "--build", a.out])
    return [a.out / "sample"], {"ASAN_OPTIONS": "detect_leaks=0"}


def build_cpp_wine(a, bits):
    # The import libraries lie beside the DLL.
    libdir = os.path.dirname(a.library)
    name = "hkhybrid" if "hkhybrid" in os.path.basename(a.library) else "hkremote"
    run(["cmake", "-S", a.root / "samples/c++", "-B", a.out, "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=%s" % (a.root / ("cmake/toolchain-mingw%d.cmake" % bits)),
         "-DHK_LIBRARY=" + name, "-DHK_INCLUDE_DIR=%s" % (a.root / "include"), "-DHK_LIBRARY_DIR=" + libdir,
         "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"])
    run(["cmake", "--build", a.out])
    # Windows finds the DLL beside the program.
    shutil.copy(a.library, a.out)
    return [a.root / "scripts/wine-run.sh", a.out / "sample.exe"], {}


def build_cpp_wine64(a):
    return build_cpp_wine(a, 64)


def build_cpp_wine32(a):
    return build_cpp_wine(a, 32)


def build_csharp(a):
    sources = sorted((a.root / "samples/c#/SAMPLE").glob("*.cs"))
    run(["mcs", "-nologo", "-warnaserror", "-out:%s" % (a.out / "sample.exe")] + sources)
    # Mono maps the DLL's Windows name to the shared library.
    (a.out / "sample.exe.config").write_text(
        '<configuration>\n  <dllmap dll="hkremote64.dll" target="%s" />\n</configuration>\n' % a.library)
    return ["mono", a.out / "sample.exe"], {}


def build_java(a):
    # The sample's own build script, as a Java developer runs it.
    jna = "/usr/share/java/jna.jar"
    run([a.root / "samples/java/build.sh"], env=dict(os.environ, HK_BUILD_DIR=str(a.out), JNA_JAR=jna,
                                                      JAVAC_FLAGS="-Xlint:all -Werror"))
    return ["java", "-cp", "%s:%s" % (a.out / "classes", jna),
            "-Djna.library.path=" + os.path.dirname(a.library), "Main"], {}


def build_delphi(a):
    (a.out / "units").mkdir(parents=True, exist_ok=True)
    run(["fpc", "-Mdelphi", "-vewn", "-Sew", "-FU%s" % (a.out / "units"), "-Fl" + os.path.dirname(a.library),
         "-o%s" % (a.out / "sample"), a.root / "samples/delphi/SAMPLE.DPR"])
    return [a.out / "sample"], {"LD_LIBRARY_PATH": os.path.dirname(a.library)}


def build_python(a):
    env = sanitizer_env(a.library)
    env["PYTHONDONTWRITEBYTECODE"] = "1"  # nothing lands in samples/
    env["PYTHONPYCACHEPREFIX"] = str(a.out / "pycache")
    # Without arguments the sample looks for "hkremote" in this folder first.
    env["HKAPI_LIBRARY_DIR"] = os.path.dirname(a.library)
    return [sys.executable, a.root / "samples/python/sample.py"], env, [a.library]


LANGUAGES = {
    "c++": build_cpp,
    "c++-wine64": build_cpp_wine64,
    "c++-wine32": build_cpp_wine32,
    "c#": build_csharp,
    "java": build_java,
    "delphi": build_delphi,
    "python": build_python,
}


# --- The key server and the host file -------------------------------------

def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class ServedKey:
    """A virtual key image made by hkvkey, hkserver serving it on
    NET.HOST:5656, and a documents folder whose HKHOST.INI names the server.
    Windows tools (.exe) run under wine."""

    def __init__(self, a, tmp, documents, areas=SERVED_AREAS, name="key"):
        self.a = a
        self.wine = a.server.endswith(".exe")
        self.address = "%s.%s" % (a.net, a.host)
        self.image = tmp / (name + ".img")
        self.log_path = tmp / (name + "-server.log")
        self.proc = None
        (documents / "HKHOST.INI").write_text(self.address + "\n")
        self.hkvkey("create", self.image, "--pid", "9181", "--mode", "configured", "--force")
        for area, value in areas:
            self.hkvkey("set", self.image, area, value)

    def tool(self, program, *args):
        if not self.wine:
            return [program] + [str(x) for x in args]
        return [str(self.a.root / "scripts/wine-run.sh"), program] + [
            windows_path(x) if isinstance(x, pathlib.Path) else x for x in args]

    def hkvkey(self, *args):
        cmd = self.tool(self.a.hkvkey, *args)
        print("+ " + " ".join(cmd), flush=True)
        return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout

    def block(self, number):
        prefix = "block%d: hex:" % number
        for line in self.hkvkey("show", self.image).splitlines():
            if line.startswith(prefix):
                return bytes.fromhex(line[len(prefix):].strip())
        raise AssertionError("hkvkey show lists no block%d" % number)

    def start(self):
        with open(self.log_path, "a") as log:
            self.proc = subprocess.Popen(self.tool(self.a.server, "--listen", self.address, "--virtual-key",
                                                   self.image), stdout=log, stderr=log)
        for _ in range(600):
            if self.proc.poll() is not None:
                break
            try:
                socket.create_connection((self.address, 5656), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise AssertionError("hkserver does not accept connections on %s:5656\n%s" %
                             (self.address, self.log_path.read_text()))

    def stop(self):
        if self.proc is None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None


def native_documents(tmp):
    """A home of its own for the run; returns its environment and documents
    folder."""
    documents = tmp / "home/Documents"
    documents.mkdir(parents=True)
    return {"HOME": str(tmp / "home"), "XDG_DOCUMENTS_DIR": str(documents)}, documents


def wine_documents(a):
    """The documents folder of the wine prefix, where the DLL reads
    HKHOST.INI.  A new prefix links it to the user's home, which every wine
    prefix of this user shares: it becomes a folder of the prefix's own, so
    no other run's host file can take the place of this one."""
    wine = [str(a.root / "scripts/wine-run.sh")]
    profile = subprocess.run(wine + ["cmd", "/c", "echo %USERPROFILE%"], capture_output=True, text=True,
                             check=True).stdout.strip()
    unix = subprocess.run(wine + ["winepath", "-u", profile + "\\Documents"], capture_output=True, text=True,
                          check=True).stdout.strip()
    documents = pathlib.Path(unix)
    if documents.is_symlink():
        documents.unlink()
    documents.mkdir(parents=True, exist_ok=True)
    return documents


class PromptCanceller:
    """Under wine, a login that finds no server asks for another address:
    plays the user who closes that box with Escape."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["sh", "-c", "while :; do w=$(xdotool search --onlyvisible --name "
             "'^Dongle Server Location Setting$' | head -n1); "
             "if [ -n \"$w\" ]; then xdotool windowfocus --sync $w key Escape; fi; sleep 0.2; done"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def common_arguments(ap):
    ap.add_argument("--root", type=pathlib.Path, required=True)
    ap.add_argument("--net", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--hkvkey", required=True)
    ap.add_argument("--library", required=True, help="the library the sample runs against (or links)")
    ap.add_argument("--release", action="store_true",
                    help="the library is a release build: a hybrid one has no virtual key to fall back to")


def run_sample(command, env, expected, expect_ok, args=(READ_PW, WRITE_PW, LOGIN_TEXT)):
    """Runs the sample with `args` (and what its language adds after them,
    unless there are none) and compares what it prints with `expected`."""
    full = [str(c) for c in command[0]] + list(args) + ([str(c) for c in command[1]] if args else [])
    print("+ " + " ".join(repr(c) if c == "" else c for c in full), flush=True)
    # Texts travel as UTF-8 in the arguments and in what the sample prints.
    env = dict(env, LC_ALL="C.UTF-8")
    try:
        p = subprocess.run(full, env=env, capture_output=True, text=True, encoding="utf-8", errors="replace",
                           timeout=240)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else e.stdout or ""
        raise AssertionError("the sample did not end within 240 seconds; it printed\n%s" % out)
    sys.stdout.write(p.stdout)
    sys.stderr.write(p.stderr)
    lines = [line.rstrip("\r") for line in p.stdout.splitlines()]
    if lines != expected:
        raise AssertionError("printed\n  %s\nexpected\n  %s" % ("\n  ".join(lines), "\n  ".join(expected)))
    if (p.returncode == 0) != expect_ok:
        raise AssertionError("exit code %d" % p.returncode)


def run_on_fresh_key(a, prefix, runs, drop=()):
    """Runs each (what, command) of `runs` as a sample on a fresh key that a
    key server serves natively, with `drop` taken out of the environment."""
    tmp = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    key = None
    try:
        home, documents = native_documents(tmp)
        env = dict(os.environ, **home)
        for variable in ("HK_VKEY_IMAGE",) + tuple(drop):
            env.pop(variable, None)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        key = ServedKey(a, tmp, documents, areas=[], name="fresh")
        key.start()
        for what, command in runs:
            print("== %s" % what, flush=True)
            run_sample((command, []), env, sample_output(FRESH_MODEL_NAME, FRESH_ID, "0"), True, args=())
    finally:
        if key:
            key.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("language", choices=sorted(LANGUAGES))
    ap.add_argument("--out", type=pathlib.Path, required=True)
    common_arguments(ap)
    a = ap.parse_args()
    a.root = a.root.resolve()
    a.out = a.out.resolve()
    shutil.rmtree(a.out, ignore_errors=True)
    a.out.mkdir(parents=True)
    wine = a.language.endswith(("wine64", "wine32"))
    # The 32-bit programs run in the test run's prefix, whose documents folder
    # is its own already (scripts/wine-session.sh), and with its wineserver.
    own_prefix = wine and not (a.language.endswith("wine32") and os.environ.get("HK_WINEPREFIX"))
    hybrid = "hkhybrid" in os.path.basename(a.library)
    if wine and not os.environ.get("DISPLAY"):
        # The address prompt must appear where xdotool looks.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    if own_prefix:
        # A prefix of this test's own (kept between runs): its documents
        # folder is changed, which the other wine tests must not see.
        os.environ["HK_WINEPREFIX"] = str(a.out.parent / "wineprefix")

    built = LANGUAGES[a.language](a)
    command = (built[0], built[2] if len(built) > 2 else [])

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-sample-"))
    key = None
    canceller = None
    try:
        home, documents = native_documents(tmp)
        env = dict(os.environ, **built[1])
        env.pop("HK_VKEY_IMAGE", None)
        if wine:
            documents = wine_documents(a)
        else:
            env.update(home)
        # A vendor's first run is on a fresh key, whose passwords are empty:
        # the defaults, and "" given on the command line.
        key = ServedKey(a, tmp, documents, areas=[], name="fresh")
        key.start()
        fresh = sample_output(FRESH_MODEL_NAME, FRESH_ID, "0")
        run_sample(command, env, fresh, True, args=())
        run_sample(command, env, fresh, True, args=("", "", LOGIN_TEXT))
        key.stop()
        if not wine:
            # Texts as UTF-8 both ways.  (Under wine, hkvkey.exe would store
            # its arguments in the ANSI code page.)
            key = ServedKey(a, tmp, documents, areas=UTF8_AREAS, name="utf8")
            key.start()
            run_sample(command, env, sample_output(MODEL_NAME, UTF8_ID, COUNTER), True,
                       args=(UTF8_READ_PW, UTF8_WRITE_PW, LOGIN_TEXT))
            key.stop()

        key = ServedKey(a, tmp, documents)
        key.start()
        run_sample(command, env, SAMPLE_OUTPUT, True)
        key.stop()
        # The samples write block 2 from its first byte: a block number and
        # a start swapped in a binding would put the text elsewhere.
        block = key.block(2)
        if block[:len(BLOCK_TEXT)] != BLOCK_TEXT.encode():
            raise AssertionError("block 2 on the key holds %s" % block[:len(BLOCK_TEXT)].hex())

        if wine:
            canceller = PromptCanceller()
        if hybrid:
            # No server: the hybrid library falls back to the key on this
            # machine, and with none there finds no key.
            if not a.release:
                run_sample(command, dict(env, HK_VKEY_IMAGE=str(key.image)), SAMPLE_OUTPUT, True)
            run_sample(command, env, NO_KEY, False)
        else:
            run_sample(command, env, NO_SERVER, False)
    finally:
        if canceller:
            canceller.close()
        if key:
            key.stop()
        if own_prefix:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.environ["HK_WINEPREFIX"]))
        shutil.rmtree(tmp, ignore_errors=True)
    print("sample %s: ok" % a.language)


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, subprocess.CalledProcessError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
