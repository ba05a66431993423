#!/usr/bin/env python3
"""The declaration check catches planted mistakes: each row of the table
changes one binding in a temporary copy of the checkout's header and
samples, and check-bindings.py must fail naming what the row broke.

    check_bindings_test.py CHECKOUT
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

CS = "samples/c#/SAMPLE/NativeMethods.cs"
VB = "samples/vb.net/HkApi.vb"
VB6 = "samples/vb6/HKAPI.BAS"
JAVA = "samples/java/HkLibrary.java"
PAS = "samples/delphi/HkApi.pas"
PY = "samples/python/hkapi/native.py"

# (what is planted, file, text, replacement, a word the report must carry)
MUTATIONS = [
    ("C#: block and start swapped", CS, "hk_read_block([Out] byte[] buffer, string password, int block, int start",
     "hk_read_block([Out] byte[] buffer, string password, int start, int block", "hk_read_block"),
    ("C#: int output by value", CS, "hk_get_count(ref int count", "hk_get_count(int count", "hk_get_count"),
    ("C#: text output as string", CS, "hk_get_model(StringBuilder model)", "hk_get_model(string model)",
     "hk_get_model"),
    ("C#: byte output marked [In]", CS, "hk_read_flash([Out] byte[]", "hk_read_flash([In] byte[]", "hk_read_flash"),
    ("C#: a function missing", CS, "public static extern int hk_set_ID(string id, string password);", "",
     "hk_set_ID"),
    ("C#: cdecl", CS, "CallingConvention.StdCall, CharSet = CharSet.Ansi)]\n        public static extern int hk_logout",
     "CallingConvention.Cdecl, CharSet = CharSet.Ansi)]\n        public static extern int hk_logout", "hk_logout"),
    ("VB.NET: ByVal for an int output", VB, "hk_read_word(ByRef value As Integer",
     "hk_read_word(ByVal value As Integer", "hk_read_word"),
    ("VB.NET: an extra argument", VB, "hk_inc_count(ByVal amount As Integer, ByVal password As String)",
     "hk_inc_count(ByVal amount As Integer, ByVal password As String, ByVal extra As Integer)", "hk_inc_count"),
    ("VB.NET: text arguments swapped", VB, "hk_get_id(ByVal id As StringBuilder, ByVal password As String)",
     "hk_get_id(ByVal password As String, ByVal id As StringBuilder)", "hk_get_id"),
    ("VB6: ByVal for an int output", VB6, "hk_get_count Lib \"hkremote32.dll\" (ByRef count As Long",
     "hk_get_count Lib \"hkremote32.dll\" (ByVal count As Long", "hk_get_count"),
    ("VB6: a string passed by reference", VB6, "hk_get_model Lib \"hkremote32.dll\" (ByVal model As String)",
     "hk_get_model Lib \"hkremote32.dll\" (model As String)", "hk_get_model"),
    ("VB6: wrong name", VB6, "Declare Function hk_set_ID Lib", "Declare Function hk_set_id Lib", "hk_set_id"),
    ("VB6: a 16-bit Integer", VB6, "hk_set_count Lib \"hkremote32.dll\" (ByVal count As Long",
     "hk_set_count Lib \"hkremote32.dll\" (ByVal count As Integer", "hk_set_count"),
    ("VB6: bytes by value", VB6, "hk_write_flash Lib \"hkremote32.dll\" (ByRef buffer As Byte",
     "hk_write_flash Lib \"hkremote32.dll\" (ByVal buffer As Byte", "hk_write_flash"),
    ("VB6: another library", VB6, "hk_lock_ok Lib \"hkremote32.dll\"", "hk_lock_ok Lib \"hkhybrid32.dll\"",
     "libraries"),
    ("Java: text in and out swapped", JAVA, "int hk_get_id(byte[] id, String password);",
     "int hk_get_id(String password, byte[] id);", "hk_get_id"),
    ("Java: a function missing", JAVA, "    int hk_logout();\n", "", "hk_logout"),
    ("Java: int output by value", JAVA, "int hk_do_arithmetic(IntByReference result",
     "int hk_do_arithmetic(int result", "hk_do_arithmetic"),
    ("Java: no StdCallLibrary", JAVA, "interface StdCall extends HkLibrary, StdCallLibrary {}",
     "interface StdCall extends HkLibrary {}", "StdCallLibrary"),
    ("Delphi: int output by value", PAS, "hk_get_count(var count: Integer", "hk_get_count(count: Integer",
     "hk_get_count"),
    ("Delphi: cdecl", PAS, "function hk_lock_ok: Integer; stdcall;", "function hk_lock_ok: Integer; cdecl;",
     "hk_lock_ok"),
    ("Delphi: an extra argument", PAS, "hk_read_flash(buffer: PByte; start, length: Integer)",
     "hk_read_flash(buffer: PByte; start, length, extra: Integer)", "hk_read_flash"),
    ("Delphi: start and length swapped", PAS, "hk_write_sign(buffer: PByte; password: PAnsiChar; start, length",
     "hk_write_sign(buffer: PByte; password: PAnsiChar; length, start", "hk_write_sign"),
    ("Python: an argument missing", PY, '"hk_read_flash": (_BYTES_OUT, _INT, _INT)',
     '"hk_read_flash": (_BYTES_OUT, _INT)', "hk_read_flash"),
    ("Python: output for input", PY, '"hk_write_block": (_BYTES,', '"hk_write_block": (_BYTES_OUT,',
     "hk_write_block"),
    ("Python: int output as a plain int", PY, "_INT_OUT = ctypes.POINTER(ctypes.c_int)", "_INT_OUT = ctypes.c_int",
     "_INT_OUT"),
    ("Python: wrong name", PY, '"hk_change_wpwd":', '"hk_change_wpw":', "hk_change_wpw"),
]


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    checker = root / "scripts/check-bindings.py"
    failures = []
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-bindings-"))
    try:
        for what, rel, old, new, word in MUTATIONS:
            copy = tmp / "checkout"
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(root / "include", copy / "include")
            shutil.copytree(root / "samples", copy / "samples")
            path = copy / rel
            text = path.read_text(encoding="utf-8-sig" if rel != VB6 else "cp1252")
            if text.count(old) != 1:
                failures.append("%s: the text to change is not in %s once" % (what, rel))
                continue
            path.write_text(text.replace(old, new), encoding="utf-8" if rel != VB6 else "cp1252")
            p = subprocess.run([sys.executable, str(checker), str(copy)], capture_output=True, text=True)
            reported = [line for line in p.stdout.splitlines() if word in line]
            if p.returncode != 1 or not reported:
                failures.append("%s: not reported (exit %d)\n%s" % (what, p.returncode, p.stdout))
            else:
                print("%s -> %s" % (what, reported[0]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAILED " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
