#!/usr/bin/env python3
"""The manuals' tables against the programs they describe.

    check_manual_tables.py USER_MANUAL.md DEPLOYMENT_REFERENCE.md LAUNCHER_TILES.cpp HKSERVER

The User Manual's launcher table lists every tile the launcher shows (page,
caption and target, from its tile table), no more and no fewer; the key
server's option tables in both manuals name every option of `hkserver
--help`.
"""
import re
import subprocess
import sys
import unittest

ARGS = None
PAGES = {"0": "Tools", "1": "Examples", "2": "Help"}


def shown_tiles(source):
    """(page, caption, target) of every tile the launcher shows."""
    tiles = []
    for m in re.finditer(r'\{TileId::\w+,\s*(\d),\s*(?:L"[^"]*",\s*){4}L"([^"]+)",\s*\d+,\s*Action::\w+,\s*'
                         r'L"([^"]+)",\s*\w+,\s*(true|false)', source):
        if m.group(4) == "true":
            tiles.append((PAGES[m.group(1)], m.group(2), m.group(3).replace("\\\\", "\\").lstrip("\\")))
    return tiles


def table_after(text, header):
    """The rows (cells) of the first table whose header row starts with `header`."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip().strip("`") for cell in line.strip("|").split("|")])
    return rows


class Tables(unittest.TestCase):
    def test_launcher_table_lists_every_tile(self):
        manual = open(ARGS[0], encoding="utf-8").read()
        tiles = shown_tiles(open(ARGS[2], encoding="utf-8").read())
        self.assertGreaterEqual(len(tiles), 10, "the launcher's tile table was not understood")
        rows = [tuple(r) for r in table_after(manual, "| Page | Tile | Opens |")]
        self.assertEqual(sorted(rows), sorted(tiles))

    def test_option_tables_name_every_server_option(self):
        usage = subprocess.run([ARGS[3], "--help"], capture_output=True, text=True).stdout
        options = sorted(set(re.findall(r"(?m)^\s+(--[a-z][a-z-]*)", usage)) - {"--help"})
        self.assertIn("--max-per-address", options, usage)
        for path in ARGS[:2]:
            with self.subTest(manual=path):
                rows = table_after(open(path, encoding="utf-8").read(), "| Option | Meaning |")
                named = " ".join(r[0] for r in rows)
                self.assertEqual([o for o in options if not re.search(rf"{o}\b(?!-)", named)], [])


if __name__ == "__main__":
    ARGS = sys.argv[1:]
    unittest.main(argv=[sys.argv[0], "-v"])
