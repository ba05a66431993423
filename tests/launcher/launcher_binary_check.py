#!/usr/bin/env python3
"""Checks the release launcher from its file, where it cannot be run here:
32-bit windowed program, no key-access library among its imports, the
manifest, the version block, and every tile picture embedded."""

import re
import struct
import subprocess
import sys
import unittest
from pathlib import Path

EXE = None
OBJDUMP = None
PICTURES = None


def utf16(text):
    return text.encode("utf-16-le")


class ReleaseLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = Path(EXE).read_bytes()

    def test_32_bit_windowed_program(self):
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        self.assertEqual(self.data[pe:pe + 4], b"PE\0\0")
        machine = struct.unpack_from("<H", self.data, pe + 4)[0]
        magic, = struct.unpack_from("<H", self.data, pe + 24)
        subsystem, = struct.unpack_from("<H", self.data, pe + 24 + 68)
        self.assertEqual((machine, magic, subsystem), (0x14C, 0x10B, 2))

    def test_loads_no_key_library_and_only_system_dlls(self):
        dump = subprocess.run([OBJDUMP, "-p", EXE], capture_output=True, text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(dlls)
        system = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "comctl32.dll",
                  "msimg32.dll", "windowscodecs.dll", "msvcrt.dll", "advapi32.dll"}
        self.assertLessEqual(dlls, system | {d for d in dlls if d.startswith("api-ms-win-")})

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
        for key, value in [("ProductName", "TessarilRMX"), ("FileDescription", "TessarilRMX"),
                           ("FileVersion", "2.0.0.0"), ("ProductVersion", "2.0.0.0")]:
            self.assertRegex(self.data, re.escape(utf16(key)) + rb"(\0\0)+" + re.escape(utf16(value)) + b"\0\0", key)

    def test_every_tile_picture_is_embedded(self):
        pictures = sorted(Path(PICTURES).glob("*.*"))
        self.assertGreaterEqual(len(pictures), 14)
        for p in pictures:
            self.assertIn(p.read_bytes(), self.data, p.name)


if __name__ == "__main__":
    EXE, OBJDUMP, PICTURES = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"])
