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
CSPROJ = "samples/c#/SAMPLE/SAMPLE.CSPROJ"
VB = "samples/vb.net/HkApi.vb"
VBPROJ = "samples/vb.net/TESSARIL.VBPROJ"
VB6 = "samples/vb6/HKAPI.BAS"
JAVA = "samples/java/HkLibrary.java"
JAVA_MAIN = "samples/java/Main.JAVA"
PAS = "samples/delphi/HkApi.pas"
DPR = "samples/delphi/SAMPLE.DPR"
CS_LAYER = "samples/c#/SAMPLE/HkKey.cs"
PY = "samples/python/hkapi/native.py"
PY_LAYER = "samples/python/hkapi/__init__.py"
UTF8 = "[MarshalAs(UnmanagedType.LPUTF8Str)] "
VB_UTF8 = "<MarshalAs(UnmanagedType.LPUTF8Str)> "

# (what is planted, file, text, replacement, a word the report must carry)
MUTATIONS = [
    # Names, arguments, by value or by reference, calling convention.
    ("C#: block and start swapped", CS, "string password, int block,\n" + " " * 47 + "int start, int length);\n\n"
     "        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]\n"
     "        public static extern int hk_write_block",
     "string password, int start,\n" + " " * 47 + "int block, int length);\n\n"
     "        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]\n"
     "        public static extern int hk_write_block", "hk_read_block"),
    ("C#: int output by value", CS, "hk_get_count(ref int count", "hk_get_count(int count", "hk_get_count"),
    ("C#: text output as string", CS, "hk_get_model([Out] byte[] model)", "hk_get_model(" + UTF8 + "string model)",
     "hk_get_model"),
    ("C#: byte output marked [In]", CS, "hk_read_flash([Out] byte[]", "hk_read_flash([In] byte[]", "hk_read_flash"),
    ("C#: a function missing", CS, "public static extern int hk_set_ID(", "public static extern int hk_set_XX(",
     "hk_set_ID"),
    ("C#: cdecl", CS, "CallingConvention.StdCall, CharSet = CharSet.Ansi)]\n        public static extern int hk_logout",
     "CallingConvention.Cdecl, CharSet = CharSet.Ansi)]\n        public static extern int hk_logout", "hk_logout"),
    ("VB.NET: ByVal for an int output", VB, "hk_read_word(ByRef value As Integer",
     "hk_read_word(ByVal value As Integer", "hk_read_word"),
    ("VB.NET: an extra argument", VB, VB_UTF8 + "ByVal password As String) As Integer\n    End Function\n\n"
     "    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>\n"
     "    Public Function hk_dec_count",
     VB_UTF8 + "ByVal password As String, ByVal extra As Integer) As Integer\n    End Function\n\n"
     "    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>\n"
     "    Public Function hk_dec_count", "hk_inc_count"),
    ("VB.NET: text arguments swapped", VB, "hk_get_id(<Out> ByVal id() As Byte,\n" + " " * 30 + VB_UTF8 +
     "ByVal password As String)",
     "hk_get_id(" + VB_UTF8 + "ByVal password As String,\n" + " " * 30 + "<Out> ByVal id() As Byte)",
     "hk_get_id"),
    ("VB6: ByVal for an int output", VB6, "Alias \"hk_get_count\" (ByRef count As Long",
     "Alias \"hk_get_count\" (ByVal count As Long", "hk_get_count"),
    ("VB6: an int output as a Byte", VB6, "Alias \"hk_read_word\" (ByRef value As Long",
     "Alias \"hk_read_word\" (ByRef value As Byte", "hk_read_word"),
    ("VB6: a 16-bit Integer", VB6, "Alias \"hk_set_count\" (ByVal count As Long",
     "Alias \"hk_set_count\" (ByVal count As Integer", "hk_set_count"),
    ("VB6: bytes by value", VB6, "Alias \"hk_write_flash\" (ByRef buffer As Byte",
     "Alias \"hk_write_flash\" (ByVal buffer As Byte", "hk_write_flash"),
    ("VB6: another library", VB6, "hk_lock_ok Lib \"hkremote32.dll\"", "hk_lock_ok Lib \"hkhybrid32.dll\"",
     "libraries"),
    ("Java: text in and out swapped", JAVA, "int hk_get_id(byte[] id, String password);",
     "int hk_get_id(String password, byte[] id);", "hk_get_id"),
    ("Java: a function missing", JAVA, "    int hk_logout();\n", "", "hk_logout"),
    ("Java: int output by value", JAVA, "int hk_do_arithmetic(IntByReference result",
     "int hk_do_arithmetic(int result", "hk_do_arithmetic"),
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

    # How each binding loads its library.
    ("C#: x86 loads the 64-bit name", CS, 'public const string Library = "hkremote32.dll";',
     'public const string Library = "hkremote64.dll";', "HK32"),
    ("C#: the hybrid name never taken", CS, "#if HK32 && HKHYBRID", "#if HK32 && HKHYBRID_", "hkhybrid32.dll"),
    ("C#: an x86 configuration without HK32", CSPROJ, "<DefineConstants>TRACE;DEBUG;HK32</DefineConstants>",
     "<DefineConstants>TRACE;DEBUG</DefineConstants>", "HK32"),
    ("C#: x64 copies the 32-bit DLL", CSPROJ, "<HkDllName>$(HkLibrary)64.dll</HkDllName>",
     "<HkDllName>$(HkLibrary)32.dll</HkDllName>", "copies the 32-bit DLL"),
    ("VB.NET: x64 loads the 32-bit name", VB, 'Public Const Library As String = "hkremote64.dll"',
     'Public Const Library As String = "hkremote32.dll"', "hkremote64.dll"),
    ("VB.NET: the DLL not copied", VBPROJ, "<CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>", "",
     "not copied"),
    ("Java: no StdCallLibrary", JAVA, "interface StdCall extends HkLibrary, StdCallLibrary {}",
     "interface StdCall extends HkLibrary {}", "StdCallLibrary"),
    ("Java: 32-bit Windows without StdCall", JAVA, 'Native.load(base + "32", StdCall.class, OPTIONS)',
     'Native.load(base + "32", HkLibrary.class, OPTIONS)', "StdCall.class"),
    ("Python: CDLL on 32-bit Windows", PY, "(ctypes.WinDLL if windows32 else ctypes.CDLL)", "ctypes.CDLL",
     "WinDLL"),
    ("Python: WinDLL on 64-bit Windows", PY, "windows32 = _windows() and _bits() == 32", "windows32 = _windows()",
     "win32 64-bit takes WinDLL"),
    ("Python: the 32-bit DLL name on 64-bit", PY, 'return "%s%d.dll" % (base, bits)', 'return "%s32.dll" % base',
     "hkremote64.dll"),

    # VB6's Alias.
    ("VB6: a Declare without Alias", VB6, 'hk_get_id Lib "hkremote32.dll" Alias "hk_get_id"',
     'hk_get_id Lib "hkremote32.dll"', "hk_get_id: Declare without Alias"),
    ("VB6: an Alias recased", VB6, 'Alias "hk_set_ID"', 'Alias "hk_set_id"', "hk_set_id"),
    ("VB6: an Alias of another export", VB6, 'hk_get_batch Lib "hkremote32.dll" Alias "hk_get_batch"',
     'hk_get_batch Lib "hkremote32.dll" Alias "hk_set_batch"', "declared as hk_get_batch"),

    # Buffer sizes.
    ("C#: a 75-byte sign", CS, "HK_SIGN_SIZE = 76", "HK_SIGN_SIZE = 75", "HK_SIGN_SIZE is 75"),
    ("C#: osign as a StringBuilder", CS, "hk_get_osign([Out] byte[] osign", "hk_get_osign(StringBuilder osign",
     "StringBuilder"),
    ("C#: ReadFlash sized by its length", CS_LAYER,
     'byte[] buffer = AreaBuffer(length);\n            Check("read flash"',
     'byte[] buffer = new byte[length];\n            Check("read flash"', "hk_read_flash"),
    ("C#: the area buffer one byte short", CS_LAYER, "Math.Max(count, 0), NativeMethods.HK_SIGN_SIZE)",
     "Math.Max(count, 0), NativeMethods.HK_SIGN_SIZE - 1)", "AreaBuffer"),
    ("VB.NET: osign as a StringBuilder", VB, "hk_get_osign(<Out> ByVal osign() As Byte",
     "hk_get_osign(ByVal osign As StringBuilder", "StringBuilder"),
    ("VB.NET: a 51-byte osign", VB, "HK_OSIGN_SIZE As Integer = 52", "HK_OSIGN_SIZE As Integer = 51",
     "HK_OSIGN_SIZE is 51"),
    ("VB6: a 75-byte sign", VB6, "HK_SIGN_SIZE As Long = 76", "HK_SIGN_SIZE As Long = 75", "HK_SIGN_SIZE is 75"),
    ("Java: texts of 512 bytes", JAVA, "int HK_MAX_OUTPUT = 513;", "int HK_MAX_OUTPUT = 512;", "HK_MAX_OUTPUT"),
    ("Delphi: no osign size", PAS, "  HK_OSIGN_SIZE = 52;", "", "HK_OSIGN_SIZE is not defined"),
    ("Python: a 75-byte sign", PY, "HK_SIGN_SIZE = 76", "HK_SIGN_SIZE = 75", "HK_SIGN_SIZE is 75"),
    ("Python: read_sign with start 0 sized by its length", PY_LAYER,
     '_text(password), start, length, least=native.HK_SIGN_SIZE)', "_text(password), start, length)",
     "read_sign with start 0"),
    ("Python: write_flash without the whole area", PY_LAYER,
     'self._call("hk_write_flash", self._whole_area(data), start', 'self._call("hk_write_flash", data, start',
     "write_flash with start 0"),
    ("Python: osign in a 51-byte buffer", PY_LAYER, "size=native.HK_OSIGN_SIZE)", "size=51)", "get_osign"),

    # Texts as UTF-8.
    ("C#: a password in the ANSI code page", CS, "hk_change_pwd(" + UTF8 + "string new_password",
     "hk_change_pwd(string new_password", "ANSI"),
    ("VB.NET: a batch in the ANSI code page", VB, "hk_set_batch(" + VB_UTF8 + "ByVal batch As String",
     "hk_set_batch(ByVal batch As String", "ANSI"),
    ("VB6: a String argument", VB6, 'Alias "hk_login" (ByRef login_text As Byte)',
     'Alias "hk_login" (ByVal login_text As String)', "ANSI"),
    ("VB6: texts not converted", VB6, "CP_UTF8 As Long = 65001", "CP_UTF8 As Long = 0", "UTF-8"),
    ("Java: the platform's encoding", JAVA, "(Library.OPTION_STRING_ENCODING, \"UTF-8\")",
     "(Library.OPTION_STRING_ENCODING, \"ISO-8859-1\")", "UTF-8"),
    ("Java: Latin-1 output", JAVA_MAIN, "System.out.println(\"model: \" + HkLibrary.text(text));",
     "System.out.println(\"model: \" + new String(text, java.nio.charset.StandardCharsets.ISO_8859_1));",
     "ISO-8859-1"),
    ("Delphi: AnsiString texts", DPR, "readPw, writePw, loginText: UTF8String;",
     "readPw, writePw, loginText: AnsiString;", "AnsiString"),
    ("Python: Latin-1 input", PY_LAYER, 'value.encode("utf-8")', 'value.encode("latin-1")', "set_id"),
    ("Python: Latin-1 output", PY_LAYER, '.decode("utf-8", errors="replace")', '.decode("latin-1")', "get_id"),
]

CP1252 = {VB6}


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
            # The samples keep their line ends (CRLF for the Windows projects);
            # the table is written with LF.
            raw = path.read_bytes().decode("cp1252" if rel in CP1252 else "utf-8")
            crlf = "\r\n" in raw
            text = raw.replace("\r\n", "\n")
            if text.count(old) != 1:
                failures.append("%s: the text to change is not in %s once" % (what, rel))
                continue
            text = text.replace(old, new)
            path.write_bytes((text.replace("\n", "\r\n") if crlf else text).encode(
                "cp1252" if rel in CP1252 else "utf-8"))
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
