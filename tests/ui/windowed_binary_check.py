#!/usr/bin/env python3
"""Checks a release windowed program (the launcher, a key tool) from its
file, where a 32-bit program cannot be run here: a 32-bit windowed program
that imports system DLLs only (no key-access library), its manifest, its
version block, the pictures it must carry and the key library it loads by
name at run time.

  windowed_binary_check.py EXE OBJDUMP --description TEXT
                           [--pictures DIR] [--loads LIBRARY]
"""

import argparse
import re
import struct
import subprocess
import sys
import unittest
from pathlib import Path

ARGS = None
# The HID and device-setup DLLs belong to the key-access library: a windowed
# program that imported them would carry its own copy of the key path.
KEY_PATH_DLLS = {"hid.dll", "setupapi.dll"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "comctl32.dll", "comdlg32.dll",
               "msimg32.dll", "windowscodecs.dll", "msvcrt.dll", "advapi32.dll"}


def utf16(text):
    return text.encode("utf-16-le")


class ReleaseProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = Path(ARGS.exe).read_bytes()

    def test_32_bit_windowed_program(self):
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        self.assertEqual(self.data[pe:pe + 4], b"PE\0\0")
        machine = struct.unpack_from("<H", self.data, pe + 4)[0]
        magic, = struct.unpack_from("<H", self.data, pe + 24)
        subsystem, = struct.unpack_from("<H", self.data, pe + 24 + 68)
        self.assertEqual((machine, magic, subsystem), (0x14C, 0x10B, 2))

    def test_imports_system_dlls_only(self):
        dump = subprocess.run([ARGS.objdump, "-p", ARGS.exe], capture_output=True, text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS | {d for d in dlls if d.startswith("api-ms-win-")})

    def test_no_key_path_of_its_own(self):
        dump = subprocess.run([ARGS.objdump, "-p", ARGS.exe], capture_output=True, text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertFalse(dlls & KEY_PATH_DLLS, "the key path is the loaded library's, not the program's")

    def test_manifest(self):
        m = re.search(rb"<\?xml.*?</assembly>", self.data, re.S)
        self.assertIsNotNone(m)
        manifest = m.group(0).decode()
        self.assertRegex(manifest, r'requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"')
        self.assertRegex(manifest, r'name="Microsoft.Windows.Common-Controls"\s+version="6.0.0.0"')

    def test_version_block(self):
        at = self.data.find(struct.pack("<I", 0xFEEF04BD))
        self.assertGreater(at, 0)
        _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", self.data, at)
        self.assertEqual((file_ms, file_ls, product_ms, product_ls), (0x20000, 0, 0x20000, 0))
        for key, value in [("ProductName", "TessarilRMX"), ("FileDescription", ARGS.description),
                           ("FileVersion", "2.0.0.0"), ("ProductVersion", "2.0.0.0")]:
            self.assertRegex(self.data, re.escape(utf16(key)) + rb"(\0\0)+" + re.escape(utf16(value)) + b"\0\0", key)

    def test_every_picture_is_embedded(self):
        if not ARGS.pictures:
            self.skipTest("no pictures to carry")
        pictures = sorted(Path(ARGS.pictures).glob("*.*"))
        self.assertGreaterEqual(len(pictures), 14)
        for p in pictures:
            self.assertIn(p.read_bytes(), self.data, p.name)

    def test_names_the_key_library_it_loads(self):
        if not ARGS.loads:
            self.skipTest("loads no key library")
        # Loaded at run time by its full path: the name is in the program as
        # text, and it is no import.
        self.assertIn(utf16(ARGS.loads) + b"\0\0", self.data)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("objdump")
    parser.add_argument("--description", required=True)
    parser.add_argument("--pictures")
    parser.add_argument("--loads")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
