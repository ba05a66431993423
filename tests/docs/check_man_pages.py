#!/usr/bin/env python3
"""The programs' manual pages read as an admin reads them.

    check_man_pages.py MAN_DIR PROGRAM...

Each PROGRAM's page MAN_DIR/NAME.1.gz renders with no warning from `man
--warnings` (groff's own checks), has the sections NAME, SYNOPSIS,
DESCRIPTION, OPTIONS, FILES, EXIT STATUS and EXAMPLES, and names every
option that the program's --help lists.
"""
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

ARGS = None
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"]


def render(page: Path):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="100", MAN_KEEP_FORMATTING="")
    done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)], capture_output=True, text=True,
                          env=env)
    # Hyphens and quotes as plain characters, so options can be looked for.
    text = done.stdout.replace("\u2010", "-").replace("\u2212", "-")
    return done, re.sub(r"-\n\s+", "-", text)


class ManPages(unittest.TestCase):
    def test_pages(self):
        man_dir, programs = Path(ARGS[0]), ARGS[1:]
        for program in programs:
            name = Path(program).name
            with self.subTest(page=name):
                page = man_dir / f"{name}.1.gz"
                done, text = render(page)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "", "man --warnings")
                headings = re.findall(r"(?m)^([A-Z][A-Z ]+)$", text)
                self.assertEqual([h for h in headings if h in SECTIONS], SECTIONS, headings)
                self.assertRegex(text, rf"(?m)^NAME\n\s+{re.escape(name)} - ")
                usage = subprocess.run([program, "--help"], capture_output=True, text=True)
                options = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", usage.stdout)))
                self.assertTrue(options, usage.stdout + usage.stderr)
                missing = [o for o in options if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", text)]
                self.assertEqual(missing, [], f"options of {name} --help not in its page")


if __name__ == "__main__":
    ARGS = sys.argv[1:]
    unittest.main(argv=[sys.argv[0], "-v"])
