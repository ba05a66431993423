#!/usr/bin/env python3
"""Checks the page layout of the rendered manuals.

    check_page_layout.py PDF...

A reader must not meet
  - a heading at the foot of a page, its text on the next;
  - a lead-in line ending in ':' at the foot of a page, with the code block or
    table it introduces on the next;
  - a table split so that one part holds a single row (at the foot of one page
    or the top of the next);
  - text running past the right margin (a table too wide for the page, a code
    line that does not wrap), where it is cut off.

The pages are read back with pdftohtml -xml (poppler), which gives every piece
of text with its position, size, and whether it is bold or monospaced.  The
manuals' print styles make the kinds of line tell apart: headings are bold and
larger than the body text; table cells are smaller than the body text, header
cells bold (a table that runs on to the next page may repeat its header row
there or not); code blocks are monospaced lines indented from the body's left
edge.
"""
import subprocess
import sys
import xml.etree.ElementTree as ET
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

# Running header and page number lie outside these fractions of the page.
BODY_TOP, BODY_BOTTOM = 0.05, 0.94


@dataclass
class Piece:
    top: int
    left: int
    width: int
    height: int
    size: int
    mono: bool
    bold: bool
    text: str


@dataclass
class Line:
    pieces: list = field(default_factory=list)

    @property
    def top(self):
        return min(p.top for p in self.pieces)

    @property
    def bottom(self):
        return max(p.top + p.height for p in self.pieces)

    @property
    def left(self):
        return min(p.left for p in self.pieces)

    @property
    def text(self):
        return " ".join(" ".join(p.text for p in sorted(self.pieces, key=lambda p: p.left)).split())


def read_pages(pdf):
    """The page width, and one list of Pieces per page, the running header and
    page number left out."""
    xml = subprocess.run(["pdftohtml", "-xml", "-i", "-stdout", "-q", str(pdf)],
                         check=True, capture_output=True, text=True).stdout
    root = ET.fromstring(xml)
    fonts = {}
    pages = []
    width = 0
    for page in root.iter("page"):
        height = int(page.get("height"))
        width = int(page.get("width"))
        for spec in page.iter("fontspec"):
            fonts[spec.get("id")] = (int(spec.get("size")), "mono" in spec.get("family").lower())
        pieces = []
        for t in page.iter("text"):
            text = "".join(t.itertext())
            top = int(t.get("top"))
            if not text.strip() or top < BODY_TOP * height or top > BODY_BOTTOM * height:
                continue
            size, mono = fonts[t.get("font")]
            bold = t.find(".//b") is not None
            pieces.append(
                Piece(top, int(t.get("left")), int(t.get("width")), int(t.get("height")), size, mono, bold, text))
        pages.append(pieces)
    return width, pages


def group_lines(pieces):
    """Pieces whose tops lie within a few pixels form one line (monospaced
    text sits a pixel lower than the text beside it)."""
    lines = []
    for p in sorted(pieces, key=lambda p: (p.top, p.left)):
        if lines and p.top - lines[-1].top <= 3:
            lines[-1].pieces.append(p)
        else:
            lines.append(Line([p]))
    return lines


class Kinds:
    """Tells headings, table lines, code lines and body text apart, from the
    sizes and positions of the body text of the whole document."""

    def __init__(self, pages):
        weight = Counter()
        for pieces in pages:
            for p in pieces:
                if not p.mono:
                    weight[p.size] += len(p.text)
        self.body = weight.most_common(1)[0][0]
        # Headings start at the body's left edge (list items and table cells
        # further right).
        lefts = Counter(p.left for pieces in pages for p in pieces if p.bold and p.size > self.body)
        self.left = lefts.most_common(1)[0][0]

    def heading(self, line):
        prose = [p for p in line.pieces if not p.mono]
        return bool(prose) and all(p.bold and p.size > self.body for p in prose)

    def table_header(self, line):
        prose = [p for p in line.pieces if not p.mono]
        return bool(prose) and all(p.bold and p.size < self.body for p in prose)

    def cell(self, line):
        return any(not p.mono and p.size < self.body for p in line.pieces) and not any(
            not p.mono and p.size >= self.body for p in line.pieces)

    def code(self, line):
        # Code blocks are framed and padded, so their text starts right of the
        # body's edge; inline code at the start of a paragraph does not.
        return all(p.mono for p in line.pieces) and line.left > self.left + 8

    def text(self, line):
        return not self.heading(line) and any(not p.mono and p.size >= self.body for p in line.pieces)


@dataclass
class TablePart:
    header: str
    rows: int
    first: bool  # first line of its page
    last: bool  # last line of its page


def table_parts(lines, kinds):
    """The tables (or parts of tables) on one page.  A part starts with its
    header row, or at the top of the page with a row of cells; it goes on while
    lines are cells or monospaced and follow closely.  Rows are told apart by the wider gap that the cell padding and
    borders leave between two rows than between two lines of one cell."""
    parts = []
    i = 0
    while i < len(lines):
        start = i
        header = []
        while i < len(lines) and kinds.table_header(lines[i]) and (
                not header or lines[i].top - lines[i - 1].bottom < 8):
            header.append(lines[i])
            i += 1
        # A table that runs on from the previous page may go on without its
        # header row.
        if not header and not (i == 0 and kinds.cell(lines[i])):
            i += 1
            continue
        first = header[-1] if header else lines[i]
        pitch = first.bottom - first.top  # one line of a cell
        rows = 0
        previous = header[-1] if header else None
        while i < len(lines):
            line = lines[i]
            if not (kinds.cell(line) or all(p.mono for p in line.pieces)) or kinds.table_header(line):
                break
            if previous is not None and line.top - previous.bottom > 1.4 * pitch:
                break  # the table has ended; what follows is another block
            if rows == 0 or line.top - previous.top > 1.4 * pitch:
                rows += 1
            previous = line
            i += 1
        parts.append(TablePart(" ".join(l.text for l in header), rows, start == 0, i == len(lines)))
    return parts


def rows(n):
    return f"{n} row" if n == 1 else f"{n} rows"


def problems_in(pdf):
    width, pieces_of = read_pages(pdf)
    pages = [group_lines(p) for p in pieces_of]
    kinds = Kinds([[p for l in lines for p in l.pieces] for lines in pages])
    found = []
    # The right margin mirrors the left one; a few pixels more allow for the
    # blank that ends a justified line.
    right = width - kinds.left + 8
    for n, pieces in enumerate(pieces_of, start=1):
        for p in pieces:
            if p.left + p.width > right:
                found.append(f"page {n}: \"{p.text.strip()}\" runs past the right margin")
                break
    parts_of = [table_parts(lines, kinds) for lines in pages]
    for n, lines in enumerate(pages, start=1):
        if not lines:
            continue
        last = lines[-1]
        following = pages[n] if n < len(pages) else []
        if kinds.heading(last) and following:
            found.append(f"page {n}: heading \"{last.text}\" at the foot of the page")
        if kinds.text(last) and last.text.endswith(":") and following:
            first = following[0]
            if kinds.code(first):
                found.append(f"page {n}: \"{last.text}\" ends the page, its code block starts page {n + 1}")
            elif kinds.table_header(first):
                found.append(f"page {n}: \"{last.text}\" ends the page, its table starts page {n + 1}")
        # A table that runs on: its part at this page's foot and the part at
        # the next page's top (with its header row repeated or not).
        if n < len(pages) and parts_of[n - 1] and parts_of[n]:
            foot, top = parts_of[n - 1][-1], parts_of[n][0]
            if foot.last and top.first and top.header in ("", foot.header):
                if foot.rows < 2:
                    found.append(f"page {n}: table \"{foot.header}\" leaves {rows(foot.rows)} at the page's foot")
                if top.rows < 2:
                    found.append(f"page {n + 1}: table \"{foot.header}\" carries {rows(top.rows)} over to the page")
    return found


def main():
    if len(sys.argv) < 2:
        print("usage: check_page_layout.py PDF...", file=sys.stderr)
        return 2
    failed = False
    for pdf in map(Path, sys.argv[1:]):
        if not pdf.is_file():
            print(f"check_page_layout: {pdf}: missing")
            failed = True
            continue
        for problem in problems_in(pdf):
            print(f"check_page_layout: {pdf.name}: {problem}")
            failed = True
    if not failed:
        print(f"check_page_layout: {len(sys.argv) - 1} manuals: no stranded heading, lead-in or table row, "
              "no text past the margin")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
