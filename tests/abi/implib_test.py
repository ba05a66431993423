#!/usr/bin/env python3
"""Checks a shipped import library as its users meet it.

    implib_test.py link --lib LIB --dll DLL --bits 32|64 --out FOLDER --root CHECKOUT
                        --clang-cl CLANG_CL --lld-link LLD_LINK --llvm-dlltool LLVM_DLLTOOL
                        [--run --library DLLFILE --server HKSERVER --hkvkey HKVKEY --net 127.X.Y --host N]
    implib_test.py reproducible LIB FOLDER... -- COMMAND...

link: tests/abi/msvc_client.c is compiled for the MSVC ABI by clang-cl and
linked by lld-link with its default settings (on x86 they include /SAFESEH,
which Visual Studio's Release builds use too) against LIB; the program must
link and import the table's plain names from DLL.  With --run the (64-bit)
program then runs under wine against hkserver serving a configured virtual
key, with DLLFILE beside it, and must log in, read the model and the ID,
meet a wrong password with -3 and log out.

reproducible: COMMAND followed by LIB's file name, run in a folder of the
build's own, is how the build made LIB; made again in another folder it must
give the same bytes, and LIB must not name any of the FOLDERs (the build's
folders), neither as they are nor as a member or symbol name made from them.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "samples"))
sys.path.insert(0, str(HERE.parent.parent / "scripts"))
import sample_test  # noqa: E402  (the served virtual key and the wine documents folder)
import operation_table  # noqa: E402

LOGIN_TEXT, WRONG_PW = "msvc-client", "not-the-password"

# The kernel32 functions the client takes, with the bytes of arguments each
# removes from the stack on x86.
KERNEL32 = {"GetStdHandle": 4, "WriteFile": 20, "GetCommandLineA": 0, "ExitProcess": 4}


def run(cmd, **kw):
    cmd = [str(c) for c in cmd]
    print("+ " + " ".join(cmd), flush=True)
    return subprocess.run(cmd, **kw)


def kernel32_library(a, folder):
    """An import library for the client's kernel32 functions, made the way
    the shipped .lib files are (decorated names on x86, -k for the plain
    import names)."""
    names = [f"{n}@{b}" if a.bits == 32 else n for n, b in sorted(KERNEL32.items())]
    (folder / "kernel32.def").write_text("LIBRARY kernel32.dll\nEXPORTS\n" + "".join(f"    {n}\n" for n in names))
    machine = "i386" if a.bits == 32 else "i386:x86-64"
    run([a.llvm_dlltool, "-m", machine, "-k", "-d", folder / "kernel32.def", "-l", folder / "kernel32.lib"],
        check=True)
    return folder / "kernel32.lib"


def link(a):
    a.out = a.out.resolve()
    shutil.rmtree(a.out, ignore_errors=True)
    a.out.mkdir(parents=True)
    target = "i686-pc-windows-msvc" if a.bits == 32 else "x86_64-pc-windows-msvc"
    obj = a.out / "msvc_client.obj"
    # `--` before the source: clang-cl takes a path starting with / as an option.
    run([a.clang_cl, "--target=" + target, "/nologo", "/c", "/O2", "/W4", "/WX", "/GS-", "/Zl",
         "/I" + str(a.root / "include"), "/Fo" + str(obj), "--", HERE / "msvc_client.c"], check=True)
    exe = a.out / "msvc_client.exe"
    # The linker's defaults, but no C runtime: the client has its own entry.
    p = run([a.lld_link, "/nologo", "/entry:hk_client_start", "/subsystem:console", "/nodefaultlib",
             "/out:" + str(exe), obj, a.lib, kernel32_library(a, a.out)], capture_output=True, text=True)
    sys.stdout.write(p.stdout + p.stderr)
    if p.returncode != 0:
        raise AssertionError(f"lld-link could not link a client against {a.lib} with its default settings")
    run([sys.executable, a.root / "scripts/check-exports.py", "--client", exe, a.dll], check=True)
    if a.run:
        run_client(a, exe)


def run_client(a, exe):
    # A wine prefix of this test's own: its documents folder is changed.
    os.environ["HK_WINEPREFIX"] = str(a.out.parent / f"wineprefix-{a.dll}")
    shutil.copy(a.library, a.out / a.dll)
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-msvc-client-"))
    key = None
    try:
        key = sample_test.ServedKey(a, tmp, sample_test.wine_documents(a))
        key.start()
        cmd = [a.root / "scripts/wine-run.sh", exe, LOGIN_TEXT, sample_test.READ_PW, WRONG_PW]
        p = run(cmd, capture_output=True, text=True, timeout=240)
        sys.stdout.write(p.stdout + p.stderr)
        lines = [line.rstrip("\r") for line in p.stdout.splitlines()]
        expected = [
            "operations: %d" % len(operation_table.rows()),
            "login: 1",
            "model: 1 " + sample_test.MODEL_NAME,
            "id: 1 " + sample_test.KEY_ID,
            "wrong password: -3",
            "logout: 1",
        ]
        if lines != expected or p.returncode != 0:
            raise AssertionError("the client printed\n  %s\nand exited with %d; expected\n  %s\nand 0" %
                                 ("\n  ".join(lines), p.returncode, "\n  ".join(expected)))
    finally:
        if key:
            key.stop()
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.environ["HK_WINEPREFIX"]))
        shutil.rmtree(tmp, ignore_errors=True)


def reproducible(lib, folders, command):
    lib = pathlib.Path(lib)
    shipped = lib.read_bytes()
    problems = []
    for folder in folders:
        folder = os.path.realpath(folder)
        # binutils' dlltool names members after a path with every
        # non-alphanumeric character made "_".
        for form in {folder, re.sub(r"[^A-Za-z0-9]", "_", folder)}:
            if form.encode() in shipped:
                problems.append(f"names the build folder {folder} (as {form})")
    with tempfile.TemporaryDirectory(prefix="hk-implib-") as tmp:
        elsewhere = pathlib.Path(tmp) / "elsewhere" / "made"
        elsewhere.mkdir(parents=True)
        again = elsewhere / lib.name
        run(command + [lib.name], check=True, cwd=elsewhere)
        if again.read_bytes() != shipped:
            problems.append(f"made again in {elsewhere}, its bytes differ")
    for p in problems:
        print(f"{lib}: {p}")
    print(f"{lib}: {'FAILED' if problems else 'ok'} (built-folder independence)")
    return 1 if problems else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "reproducible":
        split = sys.argv.index("--")
        return reproducible(sys.argv[2], sys.argv[3:split], sys.argv[split + 1:])
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["link"])
    ap.add_argument("--lib", type=pathlib.Path, required=True)
    ap.add_argument("--dll", required=True)
    ap.add_argument("--bits", type=int, choices=[32, 64], required=True)
    ap.add_argument("--out", type=pathlib.Path, required=True)
    ap.add_argument("--root", type=pathlib.Path, required=True)
    ap.add_argument("--clang-cl", required=True)
    ap.add_argument("--lld-link", required=True)
    ap.add_argument("--llvm-dlltool", required=True)
    ap.add_argument("--run", action="store_true")
    ap.add_argument("--library")
    ap.add_argument("--server")
    ap.add_argument("--hkvkey")
    ap.add_argument("--net")
    ap.add_argument("--host")
    a = ap.parse_args()
    a.root = a.root.resolve()
    if a.run and not os.environ.get("DISPLAY"):
        # A login that finds no server opens the address prompt: it must
        # appear on a display of the test's own.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    link(a)
    print(f"{a.lib}: ok (linked by lld-link{' and run' if a.run else ''})")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print(f"FAILED: {e}", file=sys.stderr)
        sys.exit(1)
