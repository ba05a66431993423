#!/usr/bin/env python3
"""Checks the rendered manuals.

    check_manuals.py DOCS_DIR HKAPI_H

Each PDF must open and have pages; the API reference must carry, for every
operation that hkapi.h declares, a section headed by its name and its C
prototype exactly as the header declares it; each manual must carry its
chapters.  Text comes from pdftotext, so what is checked is what a reader sees.
"""
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

# PDF name in the kit -> chapter headings it must show.
MANUALS = {
    "User Manual.PDF": [
        "About the kit",
        "Installing the kit",
        "The launcher",
        "The key server",
        "hkcli: one operation from the command line",
        "hkvkey and the virtual key",
        "Key tools",
        "A first program",
        "Troubleshooting",
    ],
    "API Functions Reference.PDF": [
        "Overview",
        "Conventions",
        "Calling convention and names",
        "Texts",
        "Buffer sizes",
        "Threads",
        "Result codes",
        "Key areas",
        "Records of the network protocol",
        "Operation codes",
    ],
    "Deployment Reference.PDF": [
        "Choosing the library",
        "The host file",
        "Running the key server",
        "The status page",
        "Linux: device access and the service",
        "What a protected application must not rely on",
    ],
}
API_MANUAL = "API Functions Reference.PDF"


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def page_count(pdf):
    m = re.search(r"^Pages:\s+(\d+)", run("pdfinfo", str(pdf)), re.M)
    return int(m.group(1)) if m else 0


def pdf_lines(pdf):
    """The text as laid out on the pages, one string per line."""
    # NFKC undoes the ligatures a font may set ("ﬁ" -> "fi").
    return unicodedata.normalize("NFKC", run("pdftotext", "-layout", "-enc", "UTF-8", str(pdf), "-")).splitlines()


def headings(lines):
    """Lines that start at the left margin.  Headings do; table cells, code
    and list items are indented, so a name that only appears in a table or in
    the contents (where page numbers follow it) is not taken for a heading."""
    return {" ".join(line.split()) for line in lines if line[:1] not in ("", " ")}


def header_prototypes(header):
    """Operation name -> its declaration, as hkapi.h writes it."""
    text = Path(header).read_text()
    found = {}
    for m in re.finditer(r"HKAPI_EXPORT\s+(int\s+HKAPI\s+(hk_\w+)\s*\([^)]*\)\s*;)", text):
        found[m.group(2)] = m.group(1)
    return found


def squeeze(text):
    return re.sub(r"\s+", "", text)


def main():
    docs, header = Path(sys.argv[1]), sys.argv[2]
    problems = []
    lines_of = {}
    for name, expected in MANUALS.items():
        pdf = docs / name
        if not pdf.is_file():
            problems.append(f"{name}: missing in {docs}")
            continue
        if page_count(pdf) < 1:
            problems.append(f"{name}: no pages")
            continue
        lines = pdf_lines(pdf)
        lines_of[name] = lines
        present = headings(lines)
        for heading in expected:
            if heading not in present:
                problems.append(f"{name}: no heading \"{heading}\"")

    prototypes = header_prototypes(header)
    if not prototypes:
        problems.append(f"{header}: no operation declarations found")
    if API_MANUAL in lines_of:
        lines = lines_of[API_MANUAL]
        present = headings(lines)
        text = squeeze("".join(lines))
        for op, prototype in sorted(prototypes.items()):
            if op not in present:
                problems.append(f"{API_MANUAL}: no section headed {op}")
            if squeeze(prototype) not in text:
                problems.append(f"{API_MANUAL}: {op} lacks its prototype: {' '.join(prototype.split())}")

    for p in problems:
        print(f"check_manuals: {p}")
    if problems:
        return 1
    print(f"check_manuals: {len(MANUALS)} manuals, {len(prototypes)} operations described")
    return 0


if __name__ == "__main__":
    sys.exit(main())
