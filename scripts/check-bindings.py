#!/usr/bin/env python3
"""Checks the samples' declarations of the 29 operations against hkapi.h, and
hkapi.h against the operation table.

    check-bindings.py [ROOT]      ROOT holds include/hkapi.h and samples/ (default: this checkout)

For every binding (C#, VB.NET, VB6, Java, Delphi, Python) it compares the
operations' names, the number and order of their arguments, the argument
names where the language keeps them, and per argument what the language lets
one see: text or bytes or integer, passed by value or by reference, input or
output.  It also checks the calling convention and the result type where they
are written down, how each binding loads its library (32-bit Windows: the
standard convention; the 32- and 64-bit library names), VB6's Alias of each
Declare, the buffer sizes the bindings name (sign 76, osign 52, texts 513),
and that texts go in and come out as UTF-8 where that can be seen.  The
Python binding is run rather than read where it can be: its loader and its
buffers are tried against stand-ins for ctypes' loaders and the library.
Prints one line per fault and exits 1 when there is one.
"""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import operation_table  # noqa: E402

# What an argument of hkapi.h is.
TEXT_IN, TEXT_OUT, BYTES_IN, BYTES_OUT, INT_IN, INT_OUT = ("text in", "text out", "bytes in", "bytes out",
                                                           "int in", "int out")
TEXT = {TEXT_IN, TEXT_OUT}
BYTES = {BYTES_IN, BYTES_OUT}

BINDINGS = {
    "C#": "samples/c#/SAMPLE/NativeMethods.cs",
    "VB.NET": "samples/vb.net/HkApi.vb",
    "VB6": "samples/vb6/HKAPI.BAS",
    "Java": "samples/java/HkLibrary.java",
    "Delphi": "samples/delphi/HkApi.pas",
    "Python": "samples/python/hkapi/native.py",
}


class Decl:
    """One declared operation: its name and per argument (name or None, the
    set of header kinds it can stand for, and how it was written)."""

    def __init__(self, name, args, where):
        self.name = name
        self.args = args
        self.where = where


def split_args(text, sep=","):
    text = text.strip()
    return [a.strip() for a in text.split(sep)] if text else []


# --- hkapi.h --------------------------------------------------------------

HEADER_KINDS = [
    (r"const\s+char\s*\*", TEXT_IN),
    (r"char\s*\*", TEXT_OUT),
    (r"const\s+unsigned\s+char\s*\*", BYTES_IN),
    (r"unsigned\s+char\s*\*", BYTES_OUT),
    (r"int\s*\*", INT_OUT),
    (r"int", INT_IN),
]


def parse_header(text):
    ops = {}
    for m in re.finditer(r"HKAPI_EXPORT\s+int\s+HKAPI\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        args = []
        for a in split_args(m.group(2)):
            if a == "void":
                continue
            for pattern, kind in HEADER_KINDS:
                am = re.fullmatch(pattern + r"\s*(\w+)", a)
                if am:
                    args.append((am.group(1), kind))
                    break
            else:
                raise SystemExit("hkapi.h: cannot read argument '%s' of %s" % (a, m.group(1)))
        ops[m.group(1)] = args
    return ops


# --- The bindings -----------------------------------------------------------
# Each parser returns (declarations, faults) for one file's text.

# The buffer sizes every binding names: the whole sign area (also what the
# sign and flash operations move with start 0), the osign (51 bytes and a
# terminator), any other text output.
SIZES = {"HK_SIGN_SIZE": 76, "HK_OSIGN_SIZE": 52, "HK_MAX_OUTPUT": 513}


def check_sizes(text):
    faults = []
    for name, want in SIZES.items():
        m = re.search(r"\b%s\b[^=\n]*=\s*(\d+)" % name, text)
        if not m:
            faults.append("%s is not defined (it must be %d)" % (name, want))
        elif int(m.group(1)) != want:
            faults.append("%s is %s, not %d" % (name, m.group(1), want))
    return faults


def split_params(text):
    """The arguments between a declaration's parentheses, which may hold
    parentheses of their own (attributes)."""
    args, depth, current = [], 0, ""
    for c in text:
        depth += (c == "(") - (c == ")")
        if c == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        args.append(current.strip())
    return args


def balanced(text, start):
    """The text inside the parentheses opening at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        depth += (text[i] == "(") - (text[i] == ")")
        if depth == 0:
            return text[start + 1:i]
    return text[start + 1:]


# C# and VB.NET say the same things in other words: the declaration (up to the
# opening parenthesis of its arguments), one argument (its attributes,
# by-reference mark, type and name), the types, and the attribute that sends a
# string as UTF-8.
CSHARP = {
    "decl": r"\[DllImport\(([^\]]*)\)\]\s*public\s+static\s+extern\s+(\w+)\s+(\w+)\s*\(",
    "result_after": None,
    "arg": r"(?P<attrs>(?:\[[^\]]+\]\s*)*)(?P<ref>ref\s+|out\s+)?(?P<type>[\w\[\]]+)\s+(?P<name>\w+)",
    "types": {"int": "int", "string": "text", "StringBuilder": "builder", "byte[]": "bytes"},
    "result": "int", "out": "[Out]", "in": "[In]", "utf8": "MarshalAs(UnmanagedType.LPUTF8Str)",
    "any": r"extern\s+\w+\s+(hk_\w+)", "form": "[DllImport] public static extern",
}
VBNET = {
    "decl": r"<DllImport\(([^>]*)\)>\s*Public\s+Function\s+(\w+)\s*\(",
    "result_after": r"\s*As\s+(\w+)\s*End\s+Function",
    "arg": r"(?P<attrs>(?:<[^>]+>\s*)*)(?:ByVal|(?P<ref>ByRef))\s+(?P<name>\w+)(?P<array>\(\))?\s+As\s+(?P<type>\w+)",
    "types": {"Integer": "int", "String": "text", "StringBuilder": "builder", "Byte()": "bytes"},
    "result": "Integer", "out": "<Out>", "in": "<[In]>", "utf8": "MarshalAs(UnmanagedType.LPUTF8Str)",
    "any": r"Function\s+(hk_\w+)", "form": "<DllImport> Public Function",
}


def parse_dotnet(text, syntax):
    decls, faults = [], []
    for m in re.finditer(syntax["decl"], text, re.S):
        params = balanced(text, m.end() - 1)
        if syntax is CSHARP:
            attr, result, name = m.groups()
        else:
            attr, name = m.groups()
            rm = re.match(syntax["result_after"], text[m.end() + len(params) + 1:])
            result = rm.group(1) if rm else "?"
        if "CallingConvention.StdCall" not in attr or "CharSet.Ansi" not in attr:
            faults.append("%s: DllImport without CallingConvention.StdCall and CharSet.Ansi" % name)
        if result != syntax["result"]:
            faults.append("%s: returns %s, not %s" % (name, result, syntax["result"]))
        args = []
        for i, a in enumerate(split_params(params), 1):
            a = " ".join(a.split())
            am = re.fullmatch(syntax["arg"], a)
            if not am:
                faults.append("%s: cannot read argument '%s'" % (name, a))
                continue
            typ = syntax["types"].get(am.group("type") + ("()" if am.groupdict().get("array") else ""))
            by_ref, attrs = bool(am.group("ref")), am.group("attrs")
            kinds = set()
            if typ == "int":
                kinds = {INT_OUT} if by_ref else {INT_IN}
            elif by_ref:
                kinds = set()
            elif typ == "text":
                kinds = {TEXT_IN}
                if syntax["utf8"] not in attrs.replace(" ", ""):
                    faults.append("%s: argument %d (%s) is a string without %s: sent in the ANSI code page, "
                                  "not as UTF-8" % (name, i, am.group("name"), syntax["utf8"]))
            elif typ == "builder":
                faults.append("%s: argument %d (%s) is a StringBuilder, whose marshaller reads up to a terminator "
                              "that a full osign from a local key has not: use a byte array" %
                              (name, i, am.group("name")))
            elif typ == "bytes":
                kinds = {BYTES_OUT, TEXT_OUT} if syntax["out"] in attrs else {BYTES_IN} if syntax["in"] in attrs \
                    else BYTES
            args.append((am.group("name"), kinds, a))
        decls.append(Decl(name, args, None))
    # A declaration the pattern above did not take is a fault of its own.
    for m in re.finditer(syntax["any"], text):
        if not any(d.name == m.group(1) for d in decls):
            faults.append("%s: not a %s declaration" % (m.group(1), syntax["form"]))
    return decls, faults + check_sizes(text)


# The library each .NET build loads: (symbols the project defines) -> DLL.
DOTNET_LIBRARIES = {
    frozenset(): "hkremote64.dll",
    frozenset({"HK32"}): "hkremote32.dll",
    frozenset({"HKHYBRID"}): "hkhybrid64.dll",
    frozenset({"HK32", "HKHYBRID"}): "hkhybrid32.dll",
}


def preprocess(text, symbols, vb):
    """The lines of `text` that a compiler defining `symbols` keeps, for the
    #if/#elif/#else chains of C# and VB.NET (symbols, !/Not, &&/And, ||/Or)."""
    def value(expr):
        expr = re.sub(r"\bThen\b", "", expr, flags=re.I)
        py = re.sub(r"\bAndAlso\b|\bAnd\b|&&", " and ", expr, flags=re.I)
        py = re.sub(r"\bOrElse\b|\bOr\b|\|\|", " or ", py, flags=re.I)
        py = re.sub(r"\bNot\b|!", " not ", py, flags=re.I)
        py = re.sub(r"\b(?!and\b|or\b|not\b)([A-Za-z_]\w*)\b", lambda m: str(m.group(1) in symbols), py)
        return bool(eval(py, {"__builtins__": {}}))

    kept, stack = [], []  # stack: (this branch is kept, some branch was kept)
    for line in text.splitlines():
        s = line.strip()
        m = re.match(r"#(if|elif|elseif|else|end\s*if|endif)\b(.*)", s, re.I)
        if not m:
            if all(k for k, _ in stack):
                kept.append(line)
            continue
        word, rest = m.group(1).lower().replace(" ", ""), m.group(2)
        if word == "if":
            on = value(rest)
            stack.append((on, on))
        elif word in ("elif", "elseif"):
            _, done = stack.pop()
            on = not done and value(rest)
            stack.append((on, done or on))
        elif word == "else":
            _, done = stack.pop()
            stack.append((not done, True))
        else:
            stack.pop()
    return "\n".join(kept)


def check_dotnet_library(text, vb, project_text):
    faults = []
    pattern = r"Const\s+Library\s+As\s+String\s*=\s*\"([^\"]*)\"" if vb else \
        r"const\s+string\s+Library\s*=\s*\"([^\"]*)\""
    for symbols, want in DOTNET_LIBRARIES.items():
        got = re.findall(pattern, preprocess(text, symbols, vb))
        label = " and ".join(sorted(symbols)) or "no symbol"
        if got != [want]:
            faults.append("Library with %s defined is %s, not %s" % (label, " and ".join(got) or "missing", want))
    # The project defines HK32 exactly for its x86 configurations, and copies
    # the DLL of the same bitness.
    if project_text is None:
        return faults + ["the project file is missing"]
    for group in re.finditer(r"<PropertyGroup Condition=\"([^\"]*)\">(.*?)</PropertyGroup>", project_text, re.S):
        cond, body = group.groups()
        target = re.search(r"<PlatformTarget>(\w+)</PlatformTarget>", body)
        defines = re.search(r"<DefineConstants>([^<]*)</DefineConstants>", body)
        if target and defines:
            has32 = re.search(r"\bHK32\b", defines.group(1)) is not None
            if has32 != (target.group(1) == "x86"):
                faults.append("project: the %s configuration (%s) %s HK32" %
                              (target.group(1), cond.strip(), "defines" if has32 else "does not define"))
        dll = re.search(r"<HkDllName>\$\(HkLibrary\)(\d+)\.dll</HkDllName>", body)
        platform = re.search(r"'\$\(PlatformTarget\)'\s*==\s*'(\w+)'", cond)
        if dll and platform and dll.group(1) != {"x86": "32", "x64": "64"}.get(platform.group(1)):
            faults.append("project: the %s build copies the %s-bit DLL" % (platform.group(1), dll.group(1)))
    if "CopyToOutputDirectory" not in project_text or "$(HkDll)" not in project_text:
        faults.append("project: the DLL is not copied to the output folder")
    return faults


def parse_vb6(text):
    decls, faults = [], []
    text = re.sub(r" _\r?\n\s*", " ", text)  # line continuations
    libs = set()
    pattern = r'^\s*(?:Public\s+|Private\s+)?Declare\s+Function\s+(\w+)\s+Lib\s+"([^"]+)"(?:\s+Alias\s+"([^"]*)")?' \
              r'\s*\(([^)]*)\)\s+As\s+(\w+)'
    for m in re.finditer(pattern, text, re.M | re.I):
        vb_name, lib, alias, params, result = m.groups()
        if not (alias or vb_name).lower().startswith("hk_"):
            continue  # the system functions the module uses for UTF-8
        libs.add(lib.lower())
        if alias is None:
            faults.append("%s: Declare without Alias: the IDE may recase the name, and the DLL has no other" %
                          vb_name)
            name = vb_name
        else:
            name = alias
            if vb_name.lower() != alias.lower():
                faults.append("%s: declared as %s" % (alias, vb_name))
        if result != "Long":
            faults.append("%s: returns %s, not Long" % (name, result))
        args = []
        for a in split_args(params):
            am = re.fullmatch(r"(?:(ByVal|ByRef)\s+)?(\w+)(\(\))?\s+As\s+(\w+)", a, re.I)
            if not am:
                faults.append("%s: cannot read argument '%s'" % (name, a))
                continue
            how, arg, array, typ = am.groups()
            by_ref = (how or "ByRef").lower() == "byref"  # VB6 passes by reference unless told
            kinds = set()
            if array:
                kinds = set()
            elif typ == "Long":
                kinds = {INT_OUT} if by_ref else {INT_IN}
            elif typ == "String":
                kinds = TEXT
                faults.append("%s: argument '%s' is a String, which Declare passes in the ANSI code page: texts are "
                              "UTF-8 Byte arrays (HkUtf8)" % (name, arg))
            elif typ == "Byte" and by_ref:
                kinds = BYTES | TEXT  # a text is the first byte of its UTF-8 bytes
            args.append((arg, kinds, a))
        decls.append(Decl(name, args, None))
    if len(libs) > 1:
        faults.append("the declarations name different libraries: %s" % ", ".join(sorted(libs)))
    for m in re.finditer(r"Declare\s+\w+\s+(hk_\w+)", text, re.I):
        if not any(d.name.lower() == m.group(1).lower() for d in decls):
            faults.append("%s: not a Declare Function ... Lib ... As Long declaration" % m.group(1))
    if not re.search(r"CP_UTF8\s+As\s+Long\s*=\s*65001", text) or "WideCharToMultiByte CP_UTF8" not in text:
        faults.append("texts are not made UTF-8 (WideCharToMultiByte with CP_UTF8 = 65001)")
    return decls, faults + check_sizes(text)


def parse_java(text):
    decls, faults = [], []
    for m in re.finditer(r"^\s*(\w+)\s+(hk_\w+)\s*\(([^)]*)\)\s*;", text, re.M):
        result, name, params = m.groups()
        if result != "int":
            faults.append("%s: returns %s, not int" % (name, result))
        args = []
        for a in split_args(params):
            am = re.fullmatch(r"([\w.\[\]]+)\s+(\w+)", a)
            if not am:
                faults.append("%s: cannot read argument '%s'" % (name, a))
                continue
            typ, arg = am.groups()
            kinds = {"String": {TEXT_IN}, "byte[]": {TEXT_OUT} | BYTES, "int": {INT_IN},
                     "IntByReference": {INT_OUT}}.get(typ, set())
            args.append((arg, kinds, a))
        decls.append(Decl(name, args, None))
    if not re.search(r"interface\s+StdCall\s+extends\s+(?:[\w.]+\s*,\s*)*StdCallLibrary", text):
        faults.append("no interface StdCall extends StdCallLibrary for 32-bit Windows")
    # Which interface and name each platform loads.
    loads = {
        "32-bit Windows": (r"Platform\.isWindows\(\)\s*&&\s*!\s*Platform\.is64Bit\(\)\s*\)\s*return\s+Native\.load\("
                           r"\s*base\s*\+\s*\"32\"\s*,\s*StdCall\.class", "hkremote32 through StdCall.class"),
        "64-bit Windows": (r"if\s*\(\s*Platform\.isWindows\(\)\s*\)\s*return\s+Native\.load\(\s*base\s*\+\s*\"64\"",
                           "hkremote64"),
    }
    for where, (pattern, what) in loads.items():
        if not re.search(pattern, text):
            faults.append("load() does not take %s on %s" % (what, where))
    calls = re.findall(r"Native\.load\(([^;]*)\);", text)
    if not calls or any("OPTIONS" not in c for c in calls):
        faults.append("Native.load without OPTIONS: JNA would send Strings in the platform's encoding, not UTF-8")
    if not re.search(r"OPTIONS\s*=\s*[\w.]+\(\s*Library\.OPTION_STRING_ENCODING\s*,\s*\"UTF-8\"\s*\)", text):
        faults.append("OPTIONS does not set Library.OPTION_STRING_ENCODING to \"UTF-8\"")
    if not re.search(r"new\s+String\([^;]*StandardCharsets\.UTF_8\)", text):
        faults.append("text() does not read text outputs as UTF-8")
    return decls, faults + check_sizes(text)


def parse_delphi(text):
    decls, faults = [], []
    pattern = r"function\s+(hk_\w+)\s*(?:\(([^)]*)\))?\s*:\s*(\w+)\s*;\s*(\w+)\s*;\s*external\b"
    for m in re.finditer(pattern, text, re.I):
        name, params, result, convention = m.groups()
        if result.lower() not in ("integer", "longint"):
            faults.append("%s: returns %s, not Integer" % (name, result))
        if convention.lower() != "stdcall":
            faults.append("%s: %s, not stdcall" % (name, convention))
        args = []
        for group in split_args(params or "", ";"):
            gm = re.fullmatch(r"(var\s+|const\s+|out\s+)?([\w\s,]+?)\s*:\s*(\w+)", group, re.I)
            if not gm:
                faults.append("%s: cannot read arguments '%s'" % (name, group))
                continue
            how, names, typ = gm.groups()
            by_ref = bool(how) and how.strip().lower() in ("var", "out")
            kinds = set()
            if typ.lower() in ("integer", "longint"):
                kinds = {INT_OUT} if by_ref else {INT_IN}
            elif by_ref:
                kinds = set()
            elif typ.lower() == "pansichar":
                kinds = TEXT
            elif typ.lower() == "pbyte":
                kinds = BYTES
            for arg in split_args(names):
                args.append((arg, kinds, group))
        decls.append(Decl(name, args, None))
    for m in re.finditer(r"function\s+(hk_\w+)", text, re.I):
        if not any(d.name == m.group(1) for d in decls):
            faults.append("%s: not a function ...; stdcall; external declaration" % m.group(1))
    if not re.search(r"function\s+HkText\b[^;]*;\s*(?:.|\n)*?raw\s*:\s*UTF8String", text, re.I):
        faults.append("HkText does not read text outputs as UTF-8 (a UTF8String)")
    return decls, faults + check_sizes(text)


# The argument kinds of hkapi/native.py by their names, and the ctypes type
# each must be.
PYTHON_KINDS = {
    "_TEXT": ({TEXT_IN}, "ctypes.c_char_p"),
    "_TEXT_OUT": ({TEXT_OUT}, "ctypes.c_char_p"),
    "_BYTES": ({BYTES_IN}, "ctypes.c_char_p"),
    "_BYTES_OUT": ({BYTES_OUT}, "ctypes.c_char_p"),
    "_INT": ({INT_IN}, "ctypes.c_int"),
    "_INT_OUT": ({INT_OUT}, "ctypes.POINTER(ctypes.c_int)"),
}


def parse_python(text):
    decls, faults = [], []
    for alias, (_, ctype) in PYTHON_KINDS.items():
        m = re.search(r"^%s\s*=\s*([\w.()]+)" % re.escape(alias), text, re.M)
        if not m or m.group(1) != ctype:
            faults.append("%s must be %s" % (alias, ctype))
    table = re.search(r"PROTOTYPES\s*=\s*\{(.*?)\n\}", text, re.S)
    if not table:
        return decls, faults + ["no PROTOTYPES table"]
    for m in re.finditer(r'"(\w+)"\s*:\s*\(([^)]*)\)', table.group(1)):
        name, params = m.groups()
        args = []
        for a in split_args(params):
            if not a:
                continue  # the comma of a one-element tuple
            args.append((None, PYTHON_KINDS.get(a, (set(), ""))[0], a))
        decls.append(Decl(name, args, None))
    if "restype = ctypes.c_int" not in text:
        faults.append("the functions' restype is not set to ctypes.c_int")
    return decls, faults + check_sizes(text)


class FakeFunction:
    """Stands in for one function of the library: keeps what it was given,
    and writes into each output buffer as much as a library may write."""

    def __init__(self, name, calls):
        self.name, self.calls = name, calls
        self.argtypes = self.restype = None

    def __call__(self, *args):
        self.calls.append((self.name, args))
        return 1


class FakeLibrary:
    def __init__(self, path=None):
        self.path = path
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("hk_"):
            return FakeFunction(name, self.calls)
        raise AttributeError(name)


class Seen:
    """A module as another platform would show it: the given attributes, the
    rest from the real one."""

    def __init__(self, real, **attrs):
        self.__dict__.update(attrs)
        self._real = real

    def __getattr__(self, name):
        return getattr(self._real, name)


def run_python(root):
    """Runs the Python binding from ROOT against stand-ins: which ctypes
    loader it takes per platform, how large the buffers are that its layer
    hands the library, and how it encodes and decodes texts."""
    import ctypes
    import importlib
    faults = []
    folder = str(root / "samples/python")
    saved = {k: v for k, v in sys.modules.items() if k == "hkapi" or k.startswith("hkapi.")}
    for k in saved:
        del sys.modules[k]
    sys.path.insert(0, folder)
    real = (ctypes.WinDLL if hasattr(ctypes, "WinDLL") else None, ctypes.CDLL)
    try:
        try:
            hkapi = importlib.import_module("hkapi")
            native = importlib.import_module("hkapi.native")
        except Exception as e:  # a broken binding is a fault to report, whatever it raises
            return ["cannot be imported: %s" % e]
        loaders = []

        def loader(kind):
            def make(path):
                loaders.append(kind)
                return FakeLibrary(path)
            return make

        ctypes.WinDLL, ctypes.CDLL = loader("WinDLL"), loader("CDLL")
        # The platform as the module sees it: sys.platform and the size of
        # a pointer.
        real_sys, real_struct = native.sys, native.struct
        for platform, bits, want in (("win32", 32, "WinDLL"), ("win32", 64, "CDLL"), ("linux", 64, "CDLL"),
                                     ("linux", 32, "CDLL")):
            loaders.clear()
            native.sys = Seen(real_sys, platform=platform)
            native.struct = Seen(real_struct, calcsize=lambda fmt, b=bits: b // 8 if fmt == "P" else
                                 real_struct.calcsize(fmt))
            try:
                native.load("lib")
                name = native.library_file("hkremote")
            except Exception as e:
                faults.append("load() on %s %d-bit fails: %s" % (platform, bits, e))
                continue
            finally:
                native.sys, native.struct = real_sys, real_struct
            if loaders != [want]:
                faults.append("load() on %s %d-bit takes %s, not ctypes.%s" %
                              (platform, bits, " and ".join(loaders) or "no loader", want))
            want_name = "hkremote%d.dll" % bits if platform == "win32" else "libhkremote.so"
            if name != want_name:
                faults.append("library_file('hkremote') on %s %d-bit is %s, not %s" % (platform, bits, name,
                                                                                       want_name))

        # The layer's buffers: (call, the operation, which argument, the least
        # size it must have).
        key = hkapi.HkApi.__new__(hkapi.HkApi)
        key.lib = FakeLibrary()
        cases = [
            ("get_sign", lambda: key.get_sign("pw"), "hk_get_sign", 0, 76),
            ("set_sign", lambda: key.set_sign(b"\x01", "pw"), "hk_set_sign", 0, 76),
            ("read_sign with start 0", lambda: key.read_sign("pw", 0, 4), "hk_read_sign", 0, 76),
            ("write_sign with start 0", lambda: key.write_sign(b"ab", "pw", 0), "hk_write_sign", 0, 76),
            ("read_flash with start 0", lambda: key.read_flash(0, 4), "hk_read_flash", 0, 76),
            ("write_flash with start 0", lambda: key.write_flash(b"ab", 0), "hk_write_flash", 0, 76),
            ("get_osign", lambda: key.get_osign("pw"), "hk_get_osign", 0, 52),
            ("get_id", lambda: key.get_id("pw"), "hk_get_id", 0, 513),
            ("read_block", lambda: key.read_block("pw", 1, 1, 20), "hk_read_block", 0, 20),
        ]
        for what, call, operation, index, least in cases:
            key.lib.calls.clear()
            try:
                call()
            except Exception as e:
                faults.append("%s fails against a library that returns 1: %s" % (what, e))
                continue
            args = [a for n, a in key.lib.calls if n == operation]
            if not args:
                faults.append("%s does not call %s" % (what, operation))
                continue
            buffer = args[0][index]
            size = ctypes.sizeof(buffer) if isinstance(buffer, ctypes.Array) else len(buffer)
            if size < least:
                faults.append("%s hands %s a buffer of %d bytes, not at least %d" % (what, operation, size, least))

        # Texts: UTF-8 both ways (a full osign without terminator included).
        key.lib.calls.clear()
        try:
            key.set_id("Tür-€", "pä€")
        except Exception as e:
            faults.append("set_id('Tür-€', 'pä€') fails: %s" % e)
        sent = [a for n, a in key.lib.calls if n == "hk_set_ID"]
        if sent and list(sent[0]) != ["Tür-€".encode(), "pä€".encode()]:
            faults.append("set_id sends %r, not the UTF-8 bytes of its texts" % (sent[0],))

        def answering(data):
            def fill(buffer, *rest):
                ctypes.memmove(buffer, data, min(len(data), ctypes.sizeof(buffer)))
                return 1
            return fill

        for what, operation, call, data, want in (
                ("get_id", "hk_get_id", lambda: key.get_id(""), "Tür-€".encode() + b"\0", "Tür-€"),
                ("get_osign of a full osign", "hk_get_osign", lambda: key.get_osign(""), "ä".encode() * 25 + b"Z",
                 "ä" * 25 + "Z")):
            setattr(key.lib, operation, answering(data))
            try:
                got = call()
            except Exception as e:
                got = e
            if got != want:
                faults.append("%s reads %r as %r, not as UTF-8 %r" % (what, data, got, want))
            delattr(key.lib, operation)
    finally:
        ctypes.CDLL = real[1]
        if real[0] is not None:
            ctypes.WinDLL = real[0]
        elif hasattr(ctypes, "WinDLL"):
            del ctypes.WinDLL
        sys.path.remove(folder)
        for k in [k for k in sys.modules if k == "hkapi" or k.startswith("hkapi.")]:
            del sys.modules[k]
        sys.modules.update(saved)
    return faults


# The C# layer (HkKey.cs): the buffer each of these operations is handed must
# be made in the same method as said here.
def _new_bytes(size):
    return (r"new\s+byte\[\s*NativeMethods\.%s\s*\]" % size, "new byte[NativeMethods.%s]" % size)


CSHARP_LAYER_BUFFERS = {
    "hk_get_sign": _new_bytes("HK_SIGN_SIZE"),
    "hk_set_sign": _new_bytes("HK_SIGN_SIZE"),
    "hk_read_sign": (r"AreaBuffer\(", "AreaBuffer"),
    "hk_write_sign": (r"AreaBuffer\(", "AreaBuffer"),
    "hk_read_flash": (r"AreaBuffer\(", "AreaBuffer"),
    "hk_write_flash": (r"AreaBuffer\(", "AreaBuffer"),
    "hk_get_osign": _new_bytes("HK_OSIGN_SIZE"),
    "hk_get_model": _new_bytes("HK_MAX_OUTPUT"),
    "hk_get_id": _new_bytes("HK_MAX_OUTPUT"),
    "hk_get_batch": _new_bytes("HK_MAX_OUTPUT"),
}


def check_csharp_layer(text):
    """A byte[] goes to the library pinned, not copied, so a sanitizer does
    not see a write past it: the sizes are read here instead."""
    faults = []
    if not re.search(r"AreaBuffer\([^)]*\)\s*\{\s*return\s+new\s+byte\[\s*Math\.Max\([^;]*"
                     r"NativeMethods\.HK_SIGN_SIZE\s*\)\s*\]", text):
        faults.append("AreaBuffer does not make at least HK_SIGN_SIZE bytes")
    # Method bodies: from one method's signature to the next.
    bodies = re.split(r"\n\s*(?:public|private)\s+(?:static\s+)?[\w\[\]]+\s+\w+\s*\(", text)
    for operation, (made, label) in CSHARP_LAYER_BUFFERS.items():
        users = [b for b in bodies if re.search(r"NativeMethods\.%s\(" % operation, b)]
        if not users:
            faults.append("no method calls %s" % operation)
        for body in users:
            if not re.search(made, body):
                faults.append("the method calling %s does not hand it a buffer made by %s" % (operation, label))
    return faults


def parse_delphi_sample(text):
    faults = []
    if re.search(r"\bAnsiString\b", text):
        faults.append("SAMPLE.DPR keeps texts in AnsiString (the ANSI code page): texts are UTF8String")
    return faults


PARSERS = {
    "C#": lambda text: parse_dotnet(text, CSHARP),
    "VB.NET": lambda text: parse_dotnet(text, VBNET),
    "VB6": parse_vb6,
    "Java": parse_java,
    "Delphi": parse_delphi,
    "Python": parse_python,
}

# Files beside a binding that the checks read: (language, file, what to check).
COMPANIONS = [
    ("C#", "samples/c#/SAMPLE/NativeMethods.cs",
     lambda root, text: check_dotnet_library(text, False, read(root / "samples/c#/SAMPLE/SAMPLE.CSPROJ"))),
    ("C#", "samples/c#/SAMPLE/HkKey.cs", lambda root, text: check_csharp_layer(text)),
    ("VB.NET", "samples/vb.net/HkApi.vb",
     lambda root, text: check_dotnet_library(text, True, read(root / "samples/vb.net/TESSARIL.VBPROJ"))),
    ("Java", "samples/java/Main.JAVA",
     lambda root, text: ["reads texts as ISO-8859-1, not UTF-8"] if re.search(r"ISO.8859.1", text) else []),
    ("Delphi", "samples/delphi/SAMPLE.DPR", lambda root, text: parse_delphi_sample(text)),
    ("Python", "samples/python/hkapi/__init__.py", lambda root, text: run_python(root)),
]


def read(path):
    return path.read_text(encoding="utf-8-sig", errors="replace") if path.exists() else None


def compare(header, decls):
    faults = []
    seen = set()
    for d in decls:
        if d.name in seen:
            faults.append("%s: declared twice" % d.name)
        seen.add(d.name)
        if d.name not in header:
            near = [h for h in header if h.lower() == d.name.lower()]
            faults.append("%s: no such operation%s" % (d.name, " (hkapi.h: %s)" % near[0] if near else ""))
            continue
        want = header[d.name]
        if len(d.args) != len(want):
            faults.append("%s: %d arguments, hkapi.h has %d" % (d.name, len(d.args), len(want)))
            continue
        for i, ((arg, kinds, written), (want_name, want_kind)) in enumerate(zip(d.args, want), 1):
            if arg is not None and arg != want_name:
                faults.append("%s: argument %d is '%s', hkapi.h has '%s'" % (d.name, i, arg, want_name))
            if want_kind not in kinds:
                faults.append("%s: argument %d (%s) must be %s: '%s'" % (d.name, i, want_name, want_kind, written))
    for name in header:
        if name not in seen:
            faults.append("%s: missing" % name)
    return faults


def check(root):
    header_text = (root / "include/hkapi.h").read_text()
    header = parse_header(header_text)
    # The header is written by hand for its readers; it declares the
    # operations of the table, no more and no fewer.
    table = {"hk_" + name: params for _, name, params in operation_table.operations()}
    if set(header) != set(table):
        raise SystemExit("hkapi.h: operations %s missing, %s not in common/operation_table.h" %
                         (sorted(set(table) - set(header)) or "none", sorted(set(header) - set(table)) or "none"))
    faults = ["hkapi.h: %s has %d arguments, common/operation_table.h %d" % (name, len(header[name]), params)
              for name, params in table.items() if len(header[name]) != params]
    # The bindings' sizes are the header's: a header changed alone is a fault too.
    for name, want in SIZES.items():
        m = re.search(r"#define\s+%s\s+(\d+)" % name, header_text)
        if not m or int(m.group(1)) != want:
            faults.append("hkapi.h: %s is %s, the bindings use %d" % (name, m.group(1) if m else "not defined", want))
    for language, rel in BINDINGS.items():
        path = root / rel
        if not path.exists():
            faults.append("%s: %s is missing" % (language, rel))
            continue
        decls, own = PARSERS[language](read(path))
        faults += ["%s (%s): %s" % (language, rel, f) for f in own + compare(header, decls)]
    for language, rel, companion in COMPANIONS:
        text = read(root / rel)
        if text is None:
            faults.append("%s: %s is missing" % (language, rel))
            continue
        try:
            found = companion(root, text)
        except Exception as e:  # a binding that breaks the check is reported, not a crash
            found = ["cannot be checked: %s: %s" % (type(e).__name__, e)]
        faults += ["%s (%s): %s" % (language, rel, f) for f in found]
    return faults


def main():
    _, faults = operation_table.run_check(check)
    if faults:
        return 1
    print("bindings: %s agree with hkapi.h" % ", ".join(BINDINGS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
