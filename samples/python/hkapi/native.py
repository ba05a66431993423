"""The 29 operations of a Tessaril key-access library, declared for ctypes.

The declarations follow hkapi.h argument by argument.  On 32-bit Windows the
libraries use the standard calling convention (WinDLL); everywhere else the
platform's one convention (CDLL).

Texts are UTF-8: the libraries pass text bytes through unchanged, and every
binding of the kit encodes its texts (passwords, ID, batch, osign, login text)
as UTF-8 and reads text outputs as UTF-8, so a password set from one language
matches from any other.  Limits count bytes: a password holds 8 bytes.

Finding the library (find_library): a full path is taken as it is.  A base
name ("hkremote" or "hkhybrid") becomes the platform's file name
(hkremote64.dll, hkremote32.dll, libhkremote.so) and is looked for in the
folder the caller names, then in the folder named by the environment variable
HKAPI_LIBRARY_DIR, then beside this package, then where the kit keeps it
relative to the samples (RMX\\BIN or RMX\\BIN64 of the Windows kit, lib/ of
the Linux install), and last by the system's own search.  Since Python 3.8 a
DLL named without a folder is searched only beside python.exe, in System32
and in folders added with os.add_dll_directory (not on PATH, not in the
current folder), so a found DLL is loaded by its full path.
"""

import ctypes
import os
import struct
import sys

# Result codes, as in hkapi.h.
HK_OK = 1
HK_ERR_RANGE = 0
HK_ERR_NO_KEY = -1
HK_ERR_TIMEOUT = -2
HK_ERR_PASSWORD = -3
HK_ERR_NOT_AVAIL = -4
HK_ERR_WRITE = -5
HK_ERR_REFUSED = -6
HK_ERR_NO_CONN = -9
HK_ERR_NO_ANSWER = -10
HK_ERR_NOT_LOGGED = -11

# The whole sign area on every build: hk_get_sign and hk_set_sign move 75
# bytes through a key server and 76 on a local key.  The sign and flash
# operations with start 0 move the whole area whatever their length says, so
# their buffers hold at least this many bytes.
HK_SIGN_SIZE = 76
# A full osign is 51 bytes; through a key server a terminator follows it, on
# a local key none does.
HK_OSIGN_SIZE = 52
HK_MAX_OUTPUT = 513  # a text output never needs more

# Argument kinds.  Texts and byte buffers both pass as char pointers; the
# names say which is which.
_TEXT = ctypes.c_char_p  # text in: UTF-8 bytes, zero-terminated by ctypes
_TEXT_OUT = ctypes.c_char_p  # text out: a create_string_buffer(HK_MAX_OUTPUT)
_BYTES = ctypes.c_char_p  # bytes in
_BYTES_OUT = ctypes.c_char_p  # bytes out: a create_string_buffer(length)
_INT = ctypes.c_int
_INT_OUT = ctypes.POINTER(ctypes.c_int)

# name: argument types, in the order of hkapi.h.  Every operation returns int.
PROTOTYPES = {
    "hk_login": (_TEXT,),
    "hk_get_model": (_TEXT_OUT,),
    "hk_lock_ok": (),
    "hk_get_id": (_TEXT_OUT, _TEXT),
    "hk_get_batch": (_TEXT_OUT, _TEXT),
    "hk_set_batch": (_TEXT, _TEXT),
    "hk_get_sign": (_BYTES_OUT, _TEXT),
    "hk_set_sign": (_BYTES, _TEXT),
    "hk_read_sign": (_BYTES_OUT, _TEXT, _INT, _INT),
    "hk_write_sign": (_BYTES, _TEXT, _INT, _INT),
    "hk_get_osign": (_TEXT_OUT, _TEXT),
    "hk_set_osign": (_TEXT, _TEXT),
    "hk_read_block": (_BYTES_OUT, _TEXT, _INT, _INT, _INT),
    "hk_write_block": (_BYTES, _TEXT, _INT, _INT, _INT),
    "hk_read_word": (_INT_OUT, _TEXT, _INT, _INT),
    "hk_write_word": (_INT, _TEXT, _INT, _INT),
    "hk_read_flash": (_BYTES_OUT, _INT, _INT),
    "hk_write_flash": (_BYTES, _INT, _INT),
    "hk_do_arithmetic": (_INT_OUT, _INT, _INT, _INT),
    "hk_get_count": (_INT_OUT, _TEXT),
    "hk_set_count": (_INT, _TEXT),
    "hk_inc_count": (_INT, _TEXT),
    "hk_dec_count": (_INT, _TEXT),
    "hk_change_pwd": (_TEXT, _TEXT),
    "hk_change_wpwd": (_TEXT, _TEXT),
    "hk_logout": (),
    "hk_read_eblock": (_BYTES_OUT, _TEXT, _INT, _INT, _INT),
    "hk_write_eblock": (_BYTES, _TEXT, _INT, _INT, _INT),
    "hk_set_ID": (_TEXT, _TEXT),
}

LIBRARY_DIR_VARIABLE = "HKAPI_LIBRARY_DIR"


def _windows():
    return sys.platform == "win32"


def _bits():
    return 8 * struct.calcsize("P")


def library_file(base, windows=None, bits=None):
    """The file name of library `base` ("hkremote" or "hkhybrid") here."""
    windows = _windows() if windows is None else windows
    bits = _bits() if bits is None else bits
    if windows:
        return "%s%d.dll" % (base, bits)
    return "lib" + base + ".so"


def search_folders(folder=None, windows=None, bits=None, environ=None):
    """The folders find_library looks in, in order."""
    windows = _windows() if windows is None else windows
    bits = _bits() if bits is None else bits
    environ = os.environ if environ is None else environ
    package = os.path.dirname(os.path.abspath(__file__))
    sample = os.path.dirname(package)  # EXAMPLES/Python, or samples/python
    folders = []
    if folder:
        folders.append(os.fspath(folder))
    if environ.get(LIBRARY_DIR_VARIABLE):
        folders.append(environ[LIBRARY_DIR_VARIABLE])
    folders += [package, sample]
    if windows:
        # The Windows kit: RMX\EXAMPLES\Python beside RMX\BIN (32-bit) and
        # RMX\BIN64 (64-bit).
        folders.append(os.path.join(sample, "..", "..", "BIN64" if bits == 64 else "BIN"))
    else:
        # The Linux install: <prefix>/share/doc/tessaril-hk/samples/python
        # and <prefix>/lib.
        folders.append(os.path.join(sample, "..", "..", "..", "..", "..", "lib"))
    return [os.path.normpath(f) for f in folders]


def find_library(library="hkremote", folder=None, windows=None, bits=None, environ=None):
    """The path to load for `library`.  A path with a folder in it is taken
    as it is.  A base name ("hkremote") or a file name ("hkremote64.dll") is
    looked for in search_folders(); when it is in none of them, the file name
    alone is left to the system's own search."""
    library = os.fspath(library)
    if os.path.dirname(library):
        return library
    name = library if os.path.splitext(library)[1] else library_file(library, windows, bits)
    for f in search_folders(folder, windows, bits, environ):
        candidate = os.path.join(f, name)
        if os.path.isfile(candidate):
            return os.path.abspath(candidate)
    return name


# Folders added for DLLs stay added while their handles live.
_dll_folders = []


def load(path):
    """Loads the library at `path` (a file name or a full path) and declares
    its 29 operations."""
    path = os.fspath(path)
    if _windows() and os.path.dirname(path) and hasattr(os, "add_dll_directory"):
        # Whatever the DLL itself loads is then found beside it as well.
        _dll_folders.append(os.add_dll_directory(os.path.dirname(os.path.abspath(path))))
    windows32 = _windows() and _bits() == 32
    lib = (ctypes.WinDLL if windows32 else ctypes.CDLL)(path)
    for name, argtypes in PROTOTYPES.items():
        function = getattr(lib, name)
        function.argtypes = list(argtypes)
        function.restype = ctypes.c_int
    return lib
