#!/usr/bin/env python3
"""Makes a program's manual page from its section of the README, so the
text is written once.

    man_page.py README.md HEADING NAME SUMMARY VERSION OUTPUT.1.gz

The section is the README's heading HEADING (any level) down to the next
heading of the same or a higher level; it becomes the page's DESCRIPTION
(its own subheadings one level down), pandoc renders it as a man page, and
the page is stored compressed as Debian keeps them (gzip -9, no name or
time in the header).  PANDOC names pandoc when it is not on the PATH.
"""
import gzip
import os
import re
import subprocess
import sys
from pathlib import Path


def section(readme: str, heading: str) -> str:
    lines = readme.splitlines()
    fence = False
    start = level = None
    body = []
    for line in lines:
        if line.startswith("```"):
            fence = not fence
        m = None if fence else re.match(r"(#+) (.*)$", line)
        if start is None:
            if m and m.group(2).strip() == heading:
                start, level = True, len(m.group(1))
            continue
        if m and len(m.group(1)) <= level:
            break
        if m:
            # One level below DESCRIPTION.
            line = "#" + "#" * (len(m.group(1)) - level) + " " + m.group(2)
        body.append(line)
    if start is None:
        raise SystemExit(f"man_page: no heading {heading!r} in the README")
    return "\n".join(body).strip() + "\n"


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    readme, heading, name, summary, version, output = sys.argv[1:]
    text = Path(readme).read_text(encoding="utf-8")
    page = (f"---\ntitle: {name.upper()}\nsection: 1\nheader: Tessaril key runtime kit\n"
            f"footer: tessaril-hk {version}\n---\n\n"
            f"# NAME\n\n{name} - {summary}\n\n# DESCRIPTION\n\n{section(text, heading)}")
    done = subprocess.run([os.environ.get("PANDOC", "pandoc"), "-s", "-f", "markdown", "-t", "man"],
                          input=page, capture_output=True, text=True, check=True)
    out = Path(output)
    out.parent.mkdir(parents=True, exist_ok=True)
    with open(out, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9, mtime=0, filename="") as gz:
        gz.write(done.stdout.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
