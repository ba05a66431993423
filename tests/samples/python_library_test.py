#!/usr/bin/env python3
"""Where the Python package finds its library, in the layouts a vendor meets:
the Windows kit (RMX\\EXAMPLES\\Python beside RMX\\BIN and RMX\\BIN64), the
Linux install (share/doc/tessaril-hk/samples/python and lib/), a folder the
caller names or HKAPI_LIBRARY_DIR names, and a path given whole.  Python 3.8
and later on Windows do not look for a DLL on PATH or in the current folder,
so a found DLL must be loaded by its full path with its folder added for its
own imports; the 32-bit build takes ctypes.WinDLL, every other CDLL.

    python_library_test.py CHECKOUT LIBHKREMOTE

The Linux install layout is tried for real: a copy of the package and of
LIBHKREMOTE laid out as the install lays them, HkApi() with no library named
and no variable set.  The Windows layouts are tried through
find_library with the platform named, and load() with ctypes' loaders and
os.add_dll_directory stood in for.
"""

import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

CHECKOUT = pathlib.Path(sys.argv[1]).resolve()
LIBRARY = pathlib.Path(sys.argv[2]).resolve()
del sys.argv[1:3]
sys.path.insert(0, str(CHECKOUT / "samples/python"))
sys.dont_write_bytecode = True  # nothing lands in samples/
import hkapi  # noqa: E402
from hkapi import native  # noqa: E402


def touch(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"")
    return path


class Layouts(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-pylib-"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def package_in(self, folder):
        """A copy of the package in `folder`; returns that copy's native module,
        loaded apart from the one this test imported."""
        shutil.copytree(CHECKOUT / "samples/python/hkapi", folder / "hkapi")
        source = (folder / "hkapi/native.py").read_text()
        module = types.ModuleType("native_copy")
        module.__file__ = str(folder / "hkapi/native.py")
        exec(compile(source, module.__file__, "exec"), module.__dict__)
        return module

    def test_windows_kit(self):
        rmx = self.tmp / "Kit/RMX"
        copy = self.package_in(rmx / "EXAMPLES/Python")
        dll64 = touch(rmx / "BIN64/hkremote64.dll")
        dll32 = touch(rmx / "BIN/hkremote32.dll")
        hybrid32 = touch(rmx / "BIN/hkhybrid32.dll")
        cases = [  # (library, bits, expected)
            ("hkremote", 64, dll64),
            ("hkremote", 32, dll32),
            ("hkhybrid", 32, hybrid32),
            ("hkremote64.dll", 64, dll64),  # a file name is looked for too
        ]
        for library, bits, want in cases:
            with self.subTest(library=library, bits=bits):
                got = copy.find_library(library, windows=True, bits=bits, environ={})
                self.assertEqual(pathlib.Path(got), want)
        # Not in the kit: left to the system's search by its file name alone.
        self.assertEqual(copy.find_library("hkhybrid", windows=True, bits=64, environ={}), "hkhybrid64.dll")

    def test_order_of_folders(self):
        rmx = self.tmp / "Kit/RMX"
        copy = self.package_in(rmx / "EXAMPLES/Python")
        kit = touch(rmx / "BIN64/hkremote64.dll")
        beside = touch(rmx / "EXAMPLES/Python/hkremote64.dll")
        from_env = touch(self.tmp / "env/hkremote64.dll")
        given = touch(self.tmp / "given/hkremote64.dll")
        env = {"HKAPI_LIBRARY_DIR": str(from_env.parent)}
        find = copy.find_library
        self.assertEqual(pathlib.Path(find("hkremote", given.parent, True, 64, env)), given)
        self.assertEqual(pathlib.Path(find("hkremote", None, True, 64, env)), from_env)
        self.assertEqual(pathlib.Path(find("hkremote", None, True, 64, {})), beside)
        beside.unlink()
        self.assertEqual(pathlib.Path(find("hkremote", None, True, 64, {})), kit)
        # A path with a folder is taken as it is, found or not.
        whole = str(self.tmp / "elsewhere/hkremote64.dll")
        self.assertEqual(find(whole, given.parent, True, 64, env), whole)

    def test_windows_load_by_full_path(self):
        added, loaded = [], []

        def loader(kind):
            def make(path):
                loaded.append((kind, path))
                return types.SimpleNamespace(**{name: types.SimpleNamespace() for name in native.PROTOTYPES})
            return make

        saved = (native.sys, native.struct, ctypes.CDLL, getattr(ctypes, "WinDLL", None),
                 getattr(native.os, "add_dll_directory", None))
        dll = self.tmp / "RMX/BIN/hkremote32.dll"
        try:
            ctypes.CDLL, ctypes.WinDLL = loader("CDLL"), loader("WinDLL")
            native.os.add_dll_directory = lambda folder: added.append(folder) or folder
            for bits, kind in ((32, "WinDLL"), (64, "CDLL")):
                added.clear()
                loaded.clear()
                native.sys = types.SimpleNamespace(platform="win32")
                native.struct = types.SimpleNamespace(calcsize=lambda fmt, b=bits: b // 8)
                native.load(str(dll))
                self.assertEqual(loaded, [(kind, str(dll))])
                self.assertEqual(added, [str(dll.parent)])
        finally:
            native.sys, native.struct, ctypes.CDLL = saved[:3]
            if saved[3] is None:
                del ctypes.WinDLL
            else:
                ctypes.WinDLL = saved[3]
            if saved[4] is None:
                del native.os.add_dll_directory
            else:
                native.os.add_dll_directory = saved[4]

    def test_linux_install(self):
        # The install tree: the samples below share/doc, the library in lib/.
        prefix = self.tmp / "usr"
        sample = prefix / "share/doc/tessaril-hk/samples/python"
        shutil.copytree(CHECKOUT / "samples/python", sample,
                        ignore=shutil.ignore_patterns("__pycache__"))
        (prefix / "lib").mkdir(parents=True)
        shutil.copy(LIBRARY, prefix / "lib/libhkremote.so")
        env = {k: v for k, v in os.environ.items() if k not in ("HKAPI_LIBRARY_DIR", "LD_LIBRARY_PATH")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        code = "import hkapi; key = hkapi.HkApi(); print(key.path); print(key.lib.hk_lock_ok())"
        p = subprocess.run([sys.executable, "-c", code], cwd=self.tmp, env=dict(env, PYTHONPATH=str(sample)),
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        path, result = p.stdout.split()
        self.assertEqual(pathlib.Path(path), prefix / "lib/libhkremote.so")
        # Loaded and callable: before a login nothing is sent, and the
        # result says there is no connection.
        self.assertEqual(int(result), hkapi.HK_ERR_NO_CONN)


if __name__ == "__main__":
    unittest.main(verbosity=2)
