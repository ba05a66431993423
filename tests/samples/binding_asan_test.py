#!/usr/bin/env python3
"""A binding's own layer under AddressSanitizer, on the paths where a library
writes the most: the whole 76-byte sign area, the sign and flash reads with
start 0 (which move the whole area whatever the length says), and a full
51-byte osign, which a local key writes without a terminator.

    binding_asan_test.py LANGUAGE --root CHECKOUT --out FOLDER --net 127.X.Y --host N
                         --server HKSERVER --hkvkey HKVKEY --remote LIB --hybrid LIB

LANGUAGE is python (hkapi.HkApi) or c# (HkKey of the C# sample under Mono).
Each runs against three peers: the hybrid test flavour with a configured
virtual key and no server (the local path), the hybrid test flavour through
hkserver serving that key, and the network test flavour through hkserver.
Both libraries are built with AddressSanitizer, whose runtime is preloaded
into the interpreter; Python allocates with malloc there, so that ASan sees
its buffers.  A report from ASan, or values other than the key's, fail.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import sample_test as st

READ_PW, WRITE_PW = "rd-2718", "wr-3141"
SIGN = bytes(range(1, 77))  # 76 bytes, none zero: a missing byte shows
FLASH = bytes(range(0x80, 0x80 + 76))
OSIGN_TEXT = "ä" * 25 + "Z"  # 51 bytes of UTF-8
OSIGN = OSIGN_TEXT.encode()
assert len(OSIGN) == 51

# --- The drivers: print what the binding returns ---------------------------

PYTHON_DRIVER = r'''
import sys
sys.path.insert(0, sys.argv[1])
import hkapi
key = hkapi.HkApi(sys.argv[2])
read_pw = sys.argv[3]
key.login("asan")
print("sign: " + key.get_sign(read_pw).hex())
print("read_sign 0 4: " + key.read_sign(read_pw, 0, 4).hex())
print("read_flash 0 4: " + key.read_flash(0, 4).hex())
sys.stdout.buffer.write(("osign: " + key.get_osign(read_pw) + "\n").encode())
key.logout()
'''

CSHARP_DRIVER = r'''
using System;
using System.Text;
namespace Tessaril.Sample
{
    internal static class AsanDriver
    {
        private static string Hex(byte[] b) { return BitConverter.ToString(b).Replace("-", "").ToLowerInvariant(); }

        private static int Main(string[] args)
        {
            HkKey key = new HkKey();
            key.Login("asan");
            Console.WriteLine("sign: " + Hex(key.GetSign(args[0])));
            Console.WriteLine("read_sign 0 4: " + Hex(key.ReadSign(args[0], 0, 4)));
            Console.WriteLine("read_flash 0 4: " + Hex(key.ReadFlash(0, 4)));
            Console.Out.Flush();
            using (var stdout = Console.OpenStandardOutput())
            {
                byte[] line = Encoding.UTF8.GetBytes("osign: " + key.GetOsign(args[0]) + "\n");
                stdout.Write(line, 0, line.Length);
            }
            key.Logout();
            return 0;
        }
    }
}
'''


def python_driver(a, library):
    script = a.out / "driver.py"
    script.write_text(PYTHON_DRIVER)
    env = {"PYTHONDONTWRITEBYTECODE": "1", "PYTHONMALLOC": "malloc"}
    return [sys.executable, script, a.root / "samples/python", library, READ_PW], env


def csharp_driver(a, library):
    exe = a.out / ("driver-%s.exe" % pathlib.Path(library).stem)
    source = a.out / "AsanDriver.cs"
    source.write_text(CSHARP_DRIVER)
    folder = a.root / "samples/c#/SAMPLE"
    st.run(["mcs", "-nologo", "-warnaserror", "-out:%s" % exe, source, folder / "NativeMethods.cs",
            folder / "HkKey.cs"])
    # Mono maps the DLL's Windows name to the shared library.
    pathlib.Path(str(exe) + ".config").write_text(
        '<configuration>\n  <dllmap dll="hkremote64.dll" target="%s" />\n</configuration>\n' % library)
    return ["mono", exe, READ_PW], {}


DRIVERS = {"python": python_driver, "c#": csharp_driver}


def expected(local):
    # Through a key server the sign is 75 bytes and the 76th stays 0; a local
    # configured key moves all 76.
    sign = SIGN if local else SIGN[:75] + b"\0"
    return ["sign: " + sign.hex(), "read_sign 0 4: " + SIGN[:4].hex(), "read_flash 0 4: " + FLASH[:4].hex(),
            "osign: " + OSIGN_TEXT]


def drive(a, what, library, env, local):
    command, own = DRIVERS[a.language](a, library)
    env = dict(env, **own, **st.sanitizer_env(library))
    env["ASAN_OPTIONS"] = "detect_leaks=0:halt_on_error=1"
    command = [str(c) for c in command]
    print("+ %s: %s" % (what, " ".join(command)), flush=True)
    p = subprocess.run(command, env=env, capture_output=True, timeout=240)
    out = p.stdout.decode("utf-8", errors="replace")
    err = p.stderr.decode("utf-8", errors="replace")
    sys.stdout.write(out)
    if "AddressSanitizer" in err or p.returncode != 0:
        raise AssertionError("%s: exit code %d\n%s" % (what, p.returncode, err[-6000:]))
    lines = out.splitlines()
    if lines != expected(local):
        raise AssertionError("%s: printed\n  %s\nexpected\n  %s" % (what, "\n  ".join(lines),
                                                                     "\n  ".join(expected(local))))
    print("%s: ok" % what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("language", choices=sorted(DRIVERS))
    ap.add_argument("--out", type=pathlib.Path, required=True)
    ap.add_argument("--root", type=pathlib.Path, required=True)
    ap.add_argument("--net", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--hkvkey", required=True)
    ap.add_argument("--remote", required=True, help="the network test flavour")
    ap.add_argument("--hybrid", required=True, help="the hybrid test flavour")
    a = ap.parse_args()
    a.root = a.root.resolve()
    a.out = a.out.resolve()
    shutil.rmtree(a.out, ignore_errors=True)
    a.out.mkdir(parents=True)
    for lib in (a.remote, a.hybrid):
        if not st.sanitized(lib):
            raise AssertionError("%s is not built with AddressSanitizer" % lib)

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-asan-"))
    key = None
    try:
        home, documents = st.native_documents(tmp)
        env = dict(os.environ, **home)
        env.pop("HK_VKEY_IMAGE", None)
        areas = [("read-password", READ_PW), ("write-password", WRITE_PW), ("sign", "hex:" + SIGN.hex()),
                 ("flash", "hex:" + FLASH.hex()), ("osign", "hex:" + OSIGN.hex())]
        key = st.ServedKey(a, tmp, documents, areas=areas)
        # No server yet: the hybrid library falls back to the key on this
        # machine, the virtual one.
        drive(a, "hybrid test flavour, local key", a.hybrid, dict(env, HK_VKEY_IMAGE=str(key.image)), True)
        key.start()
        drive(a, "hybrid test flavour through hkserver", a.hybrid, env, False)
        drive(a, "network test flavour through hkserver", a.remote, env, False)
    finally:
        if key:
            key.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print("binding %s under AddressSanitizer: ok" % a.language)


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, subprocess.CalledProcessError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
