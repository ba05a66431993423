#!/usr/bin/env python3
"""Checks the samples' declarations of the 29 operations against hkapi.h.

    check-bindings.py [ROOT]      ROOT holds include/hkapi.h and samples/ (default: this checkout)

For every binding (C#, VB.NET, VB6, Java, Delphi, Python) it compares the
operations' names, the number and order of their arguments, the argument
names where the language keeps them, and per argument what the language lets
one see: text or bytes or integer, passed by value or by reference, input or
output.  It also checks the calling convention and the result type where they
are written down.  Prints one line per fault and exits 1 when there is one.
"""

import pathlib
import re
import sys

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

# C# and VB.NET say the same things in other words: the declaration, one
# argument (its attributes, by-reference mark, type and name), the types.
CSHARP = {
    "decl": r"\[DllImport\(([^\]]*)\)\]\s*public\s+static\s+extern\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;",
    "arg": r"(?P<attrs>(?:\[\w+\]\s*)*)(?P<ref>ref\s+|out\s+)?(?P<type>[\w\[\]]+)\s+(?P<name>\w+)",
    "types": {"int": "int", "string": "text", "StringBuilder": "builder", "byte[]": "bytes"},
    "result": "int", "out": "[Out]", "in": "[In]",
    "any": r"extern\s+\w+\s+(hk_\w+)", "form": "[DllImport] public static extern",
}
VBNET = {
    "decl": r"<DllImport\(([^>]*)\)>\s*Public\s+Function\s+(\w+)\s*\((.*?)\)\s+As\s+(\w+)\s*End\s+Function",
    "arg": r"(?P<attrs>(?:<[^>]+>\s*)*)(?:ByVal|(?P<ref>ByRef))\s+(?P<name>\w+)(?P<array>\(\))?\s+As\s+(?P<type>\w+)",
    "types": {"Integer": "int", "String": "text", "StringBuilder": "builder", "Byte()": "bytes"},
    "result": "Integer", "out": "<Out>", "in": "<[In]>",
    "any": r"Function\s+(hk_\w+)", "form": "<DllImport> Public Function",
}


def parse_dotnet(text, syntax):
    decls, faults = [], []
    for m in re.finditer(syntax["decl"], text, re.S):
        if syntax is CSHARP:
            attr, result, name, params = m.groups()
        else:
            attr, name, params, result = m.groups()
        if "CallingConvention.StdCall" not in attr or "CharSet.Ansi" not in attr:
            faults.append("%s: DllImport without CallingConvention.StdCall and CharSet.Ansi" % name)
        if result != syntax["result"]:
            faults.append("%s: returns %s, not %s" % (name, result, syntax["result"]))
        args = []
        for a in split_args(params):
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
            elif typ == "builder":
                kinds = {TEXT_OUT}
            elif typ == "bytes":
                kinds = {BYTES_OUT} if syntax["out"] in attrs else {BYTES_IN} if syntax["in"] in attrs else BYTES
            args.append((am.group("name"), kinds, a))
        decls.append(Decl(name, args, None))
    # A declaration the pattern above did not take is a fault of its own.
    for m in re.finditer(syntax["any"], text):
        if not any(d.name == m.group(1) for d in decls):
            faults.append("%s: not a %s declaration" % (m.group(1), syntax["form"]))
    return decls, faults


def parse_vb6(text):
    decls, faults = [], []
    text = re.sub(r" _\r?\n\s*", " ", text)  # line continuations
    libs = set()
    pattern = r'^\s*(?:Public\s+|Private\s+)?Declare\s+Function\s+(\w+)\s+Lib\s+"([^"]+)"(?:\s+Alias\s+"[^"]*")?' \
              r'\s*\(([^)]*)\)\s+As\s+(\w+)'
    for m in re.finditer(pattern, text, re.M | re.I):
        name, lib, params, result = m.groups()
        libs.add(lib.lower())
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
            elif typ == "String" and not by_ref:
                kinds = TEXT
            elif typ == "Byte" and by_ref:
                kinds = BYTES
            args.append((arg, kinds, a))
        decls.append(Decl(name, args, None))
    if len(libs) > 1:
        faults.append("the declarations name different libraries: %s" % ", ".join(sorted(libs)))
    for m in re.finditer(r"Declare\s+\w+\s+(hk_\w+)", text, re.I):
        if not any(d.name == m.group(1) for d in decls):
            faults.append("%s: not a Declare Function ... Lib ... As Long declaration" % m.group(1))
    return decls, faults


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
    if not re.search(r"interface\s+\w+\s+extends\s+(?:[\w.]+\s*,\s*)*StdCallLibrary", text):
        faults.append("no interface extends StdCallLibrary for 32-bit Windows")
    return decls, faults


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
    return decls, faults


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
    return decls, faults


PARSERS = {
    "C#": lambda text: parse_dotnet(text, CSHARP),
    "VB.NET": lambda text: parse_dotnet(text, VBNET),
    "VB6": parse_vb6,
    "Java": parse_java,
    "Delphi": parse_delphi,
    "Python": parse_python,
}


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
    header = parse_header((root / "include/hkapi.h").read_text())
    if len(header) != 29:
        raise SystemExit("hkapi.h: %d operations read, not 29" % len(header))
    faults = []
    for language, rel in BINDINGS.items():
        path = root / rel
        if not path.exists():
            faults.append("%s: %s is missing" % (language, rel))
            continue
        decls, own = PARSERS[language](path.read_text(encoding="utf-8-sig", errors="replace"))
        faults += ["%s (%s): %s" % (language, rel, f) for f in own + compare(header, decls)]
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check(root)
    for f in faults:
        print(f)
    if faults:
        return 1
    print("bindings: %s agree with hkapi.h" % ", ".join(BINDINGS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
