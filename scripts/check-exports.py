#!/usr/bin/env python3
"""Checks a built key-access library from its binary.

    check-exports.py LIBRARY             the library's exports
    check-exports.py --client EXE DLL    what a client linked against an import library imports from DLL


Every build must export exactly the operations of common/operation_table.h
(the 29), undecorated, and nothing else.  In a 32-bit DLL every export must also use the standard calling
convention: the callee removes 4 bytes per argument (`ret $N`).  32-bit code
cannot run on the build machines, so this is read from the disassembly.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import operation_table  # noqa: E402

# Export name -> number of 32-bit arguments, from the table the build writes
# the exports from.  The table alone says what the operations are; what is
# checked here is that the binary carries them.
OPERATIONS = {"hk_" + name: params for _, name, params in operation_table.operations()}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def pe_exports(objdump, path):
    """Export names and their RVAs from the PE export directory."""
    text = run(objdump, "-p", path)
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    addresses = {}
    table = re.search(r"Export Address Table -- Ordinal Base (\d+)\n(.*?)\n\n", text, re.S)
    ordinal_base = int(table.group(1))
    for m in re.finditer(r"\[\s*(\d+)\]\s+\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+)", table.group(2)):
        addresses[int(m.group(2))] = int(m.group(3), 16)
    names = {}
    section = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    for m in re.finditer(r"\[\s*(\d+)\]\s+(\S+)", section):
        names[m.group(2)] = base + addresses[int(m.group(1)) + ordinal_base]
    return names


def ret_bytes(objdump, path, start, stop):
    """The operand of every `ret` between start and stop (0 for a plain ret)."""
    text = run(objdump, "-d", "--no-show-raw-insn", f"--start-address={start:#x}", f"--stop-address={stop:#x}", path)
    found = []
    for line in text.splitlines():
        m = re.search(r"\bret[lw]?\s*(\$0x([0-9a-f]+))?\s*$", line)
        if m:
            found.append(int(m.group(2), 16) if m.group(2) else 0)
    return found


def check_pe(path, problems):
    fmt = run("objdump", "-f", path)
    bits32 = "pei-i386" in fmt
    objdump = "i686-w64-mingw32-objdump" if bits32 else "x86_64-w64-mingw32-objdump"
    exports = pe_exports(objdump, path)
    compare_names(set(exports), problems)
    if not bits32:
        return
    # A function ends where the next function symbol starts.  A shipped DLL
    # keeps its symbols in <dll>.debug beside it (same section addresses);
    # with no symbols at all only the first ret of each export is looked at.
    text_vma = int(re.search(r"^\s*\d+ \.text\s+[0-9a-f]+\s+([0-9a-f]+)", run(objdump, "-h", path), re.M).group(1), 16)
    symbol_file = path + ".debug" if os.path.isfile(path + ".debug") else path
    symbols = re.finditer(r"\(sec\s+1\)\(fl 0x[0-9a-f]+\)\(ty\s+20\).*?0x([0-9a-f]+) \S+", run(objdump, "-t", symbol_file))
    starts = sorted({text_vma + int(m.group(1), 16) for m in symbols} | set(exports.values()))
    for name, address in sorted(exports.items()):
        if name not in OPERATIONS:
            continue
        later = [s for s in starts if s > address]
        stop = later[0] if later else address + 0x400
        rets = ret_bytes(objdump, path, address, stop)
        if not later:
            rets = rets[:1]
        want = 4 * OPERATIONS[name]
        if not rets:
            problems.append(f"{name}: no ret found")
        elif any(r != want for r in rets):
            problems.append(f"{name}: returns with {rets}, expected ret {want}")


def check_def(path, problems):
    """The module-definition file shipped beside a DLL names the 29 operations."""
    def_path = os.path.splitext(path)[0] + ".def"
    if not os.path.isfile(def_path):
        problems.append(f"no {os.path.basename(def_path)} beside it")
        return
    with open(def_path) as f:
        text = f.read().split("EXPORTS", 1)[-1]
    compare_names(set(re.findall(r"^\s+(\w+)", text, re.M)), problems, os.path.basename(def_path) + ": ")


def check_elf(path, problems):
    text = run("nm", "-D", "--defined-only", path)
    names = {line.split()[-1] for line in text.splitlines() if line.strip()}
    compare_names(names, problems)


def compare_names(names, problems, where=""):
    missing = sorted(set(OPERATIONS) - names)
    extra = sorted(names - set(OPERATIONS))
    if missing:
        problems.append(f"{where}missing exports: {missing}")
    if extra:
        problems.append(f"{where}unexpected exports: {extra}")


def check_client(path, dll, problems):
    """A program linked against an import library imports the 29 plain names from the DLL."""
    fmt = run("objdump", "-f", path)
    objdump = "i686-w64-mingw32-objdump" if "pei-i386" in fmt else "x86_64-w64-mingw32-objdump"
    text = run(objdump, "-p", path)
    names = set()
    for block in text.split("DLL Name: ")[1:]:
        if block.split("\n", 1)[0].strip().lower() != dll.lower():
            continue
        for m in re.finditer(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$", block.split("\n\n", 1)[0], re.M):
            names.add(m.group(1))
    if not names:
        problems.append(f"imports nothing from {dll}")
    compare_names(names, problems)


def main():
    if sys.argv[1] == "--client":
        problems = []
        check_client(sys.argv[2], sys.argv[3], problems)
        for p in problems:
            print(f"{sys.argv[2]}: {p}")
        print(f"{sys.argv[2]}: {'FAILED' if problems else 'ok'} (imports from {sys.argv[3]})")
        return 1 if problems else 0
    path = sys.argv[1]
    problems = []
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic[:2] == b"MZ":
        check_pe(path, problems)
        check_def(path, problems)
    elif magic == b"\x7fELF":
        check_elf(path, problems)
    else:
        problems.append("not a PE or ELF file")
    for p in problems:
        print(f"{path}: {p}")
    print(f"{path}: {'FAILED' if problems else 'ok'} ({len(OPERATIONS)} operations checked)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
