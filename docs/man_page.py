#!/usr/bin/env python3
"""Makes a program's manual page from its source in docs/man/.

    man_page.py docs/man/PROGRAM.1.md VERSION OUTPUT.1.gz

The source is the whole page in pandoc's Markdown, written for an admin:
NAME, SYNOPSIS, DESCRIPTION, OPTIONS, FILES, EXIT STATUS and EXAMPLES, and
SIGNALS or ENVIRONMENT where the program has them.  pandoc renders it as a
man page with the kit's header and version, and the page is stored
compressed as Debian keeps them (gzip -9, no name or time in the header).
PANDOC names pandoc when it is not on the PATH.
"""
import gzip
import os
import re
import subprocess
import sys
from pathlib import Path

# Every page has these, in this order (SIGNALS and ENVIRONMENT may come between).
REQUIRED = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"]


def check(source: Path, text: str):
    headings = re.findall(r"(?m)^# (.+)$", text)
    found = [h for h in headings if h in REQUIRED]
    if found != REQUIRED:
        raise SystemExit(f"man_page: {source} has the sections {headings}; it needs {REQUIRED} in that order")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    source, version, output = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    text = source.read_text(encoding="utf-8")
    check(source, text)
    name = source.name.split(".")[0]
    page = (f"---\ntitle: {name.upper()}\nsection: 1\nheader: Tessaril key runtime kit\n"
            f"footer: tessaril-hk {version}\n---\n\n{text}")
    done = subprocess.run([os.environ.get("PANDOC", "pandoc"), "-s", "-f", "markdown", "-t", "man"],
                          input=page, capture_output=True, text=True, check=True)
    output.parent.mkdir(parents=True, exist_ok=True)
    with open(output, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9, mtime=0,
                                                  filename="") as gz:
        gz.write(done.stdout.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
