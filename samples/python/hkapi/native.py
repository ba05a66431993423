"""The 29 operations of a Tessaril key-access library, declared for ctypes.

The declarations follow hkapi.h argument by argument.  On 32-bit Windows the
libraries use the standard calling convention (WinDLL); everywhere else the
platform's one convention (CDLL).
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

HK_SIGN_SIZE = 75  # bytes of hk_get_sign / hk_set_sign
HK_MAX_OUTPUT = 513  # a text output never needs more

# Argument kinds.  Texts and byte buffers both pass as char pointers; the
# names say which is which.
_TEXT = ctypes.c_char_p  # text in: bytes, zero-terminated by ctypes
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


def library_file(base):
    """The file name of library `base` ("hkremote" or "hkhybrid") here."""
    if sys.platform == "win32":
        return base + ("64" if struct.calcsize("P") == 8 else "32") + ".dll"
    return "lib" + base + ".so"


def load(path):
    """Loads the library at `path` (a file name or a full path) and declares
    its 29 operations."""
    windows32 = sys.platform == "win32" and struct.calcsize("P") == 4
    lib = (ctypes.WinDLL if windows32 else ctypes.CDLL)(os.fspath(path))
    for name, argtypes in PROTOTYPES.items():
        function = getattr(lib, name)
        function.argtypes = list(argtypes)
        function.restype = ctypes.c_int
    return lib
