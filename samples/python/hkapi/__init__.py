"""Tessaril key access from Python.

    import hkapi
    key = hkapi.HkApi("hkremote")          # or "hkhybrid", or a full path
    key.login("myapp")
    print(key.get_model(), key.get_count("read-pw"))
    key.logout()

Every method returns the operation's output (text as str, bytes as bytes,
integers as int, nothing for the rest) and raises HkError carrying the
library's result code when the result is not 1.  `HkApi.lib` gives the raw
ctypes functions (hkapi.native) for calls that want the result code itself.

Texts go to the library as UTF-8 and come back from it as UTF-8 (bytes that
are not UTF-8 read as U+FFFD); limits count bytes, so a password holds 8
bytes: "geheim12", or "pä€" and two more.  An empty text is a text like any
other: a fresh key's passwords are empty.

Where the library is found: hkapi.native.find_library.
"""

import ctypes

from . import native
from .native import *  # noqa: F401,F403 (result codes and sizes)

# The meaning of each result code, worded as hkcli prints it.
MEANINGS = {
    native.HK_OK: "success",
    native.HK_ERR_RANGE: "argument out of range, or not served for this key",
    native.HK_ERR_NO_KEY: "no key found",
    native.HK_ERR_TIMEOUT: "the key did not answer",
    native.HK_ERR_PASSWORD: "wrong password",
    native.HK_ERR_NOT_AVAIL: "not available on this key",
    native.HK_ERR_WRITE: "writing to the key failed",
    native.HK_ERR_REFUSED: "refused by the key server",
    native.HK_ERR_NO_CONN: "no connection to the key server",
    native.HK_ERR_NO_ANSWER: "no answer from the key server",
    native.HK_ERR_NOT_LOGGED: "not logged in",
}


def meaning(code):
    """"-3 wrong password" and the like."""
    return "%d %s" % (code, MEANINGS.get(code, "result of the key server"))


class HkError(Exception):
    """A key operation returned `code` (not 1)."""

    def __init__(self, operation, code):
        super().__init__("%s: %s" % (operation, meaning(code)))
        self.operation = operation
        self.code = code


def _text(value):
    # Every binding of the kit sends its texts as UTF-8.
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def _decode(raw):
    # The text up to its terminator; a full osign on a local key has none.
    return raw.split(b"\0", 1)[0].decode("utf-8", errors="replace")


class HkApi:
    """One key-access library.  Call login() first and logout() last, from
    one thread."""

    def __init__(self, library="hkremote", folder=None):
        """`library`: "hkremote" or "hkhybrid" (the file name follows the
        platform), or the path of the library file.  `folder`: where to look
        first for it (see hkapi.native.find_library)."""
        self.path = native.find_library(library, folder)
        self.lib = native.load(self.path)

    def _call(self, name, *args):
        code = getattr(self.lib, name)(*args)
        if code != native.HK_OK:
            raise HkError(name, code)

    def _text_out(self, name, *args, size=native.HK_MAX_OUTPUT):
        out = ctypes.create_string_buffer(size)
        self._call(name, out, *args)
        return _decode(out.raw)

    def _bytes_out(self, name, count, *args, least=1):
        # `least`: what the library may write whatever `count` says.
        out = ctypes.create_string_buffer(max(count, least, 1))
        self._call(name, out, *args)
        return out.raw[: max(count, 0)]

    @staticmethod
    def _whole_area(data):
        # The sign and flash writes with start 0 take a whole area from the
        # buffer, whatever the length says: the bytes, then zeros.
        return data.ljust(native.HK_SIGN_SIZE, b"\0")

    def _int_out(self, name, *args):
        value = ctypes.c_int(0)
        self._call(name, ctypes.byref(value), *args)
        return value.value

    def login(self, login_text=""):
        self._call("hk_login", _text(login_text))

    def logout(self):
        self._call("hk_logout")

    def lock_ok(self):
        """True when the key is there; False for the result "no key found"."""
        try:
            self._call("hk_lock_ok")
        except HkError as e:
            if e.code == native.HK_ERR_NO_KEY:
                return False
            raise
        return True

    def get_model(self):
        return self._text_out("hk_get_model")

    def get_id(self, password):
        return self._text_out("hk_get_id", _text(password))

    def set_id(self, key_id, password):
        self._call("hk_set_ID", _text(key_id), _text(password))

    def get_batch(self, password):
        return self._text_out("hk_get_batch", _text(password))

    def set_batch(self, batch, password):
        self._call("hk_set_batch", _text(batch), _text(password))

    def get_osign(self, password):
        """The osign text: at most 51 bytes.  A full osign has no terminator
        on a local key, so it ends at its first zero byte or after 51."""
        return self._text_out("hk_get_osign", _text(password), size=native.HK_OSIGN_SIZE)

    def set_osign(self, osign, password):
        self._call("hk_set_osign", _text(osign), _text(password))

    def get_sign(self, password):
        """76 bytes: the whole sign area of a local configured key; through a
        key server, and on a key with a 75-byte sign area, the 76th is 0."""
        return self._bytes_out("hk_get_sign", native.HK_SIGN_SIZE, _text(password))

    def set_sign(self, sign, password):
        """`sign` is padded with zero bytes to 76 (or cut there); a key server
        takes the first 75, a local key all 76 (75 with a 75-byte area)."""
        data = bytes(sign).ljust(native.HK_SIGN_SIZE, b"\0")[: native.HK_SIGN_SIZE]
        self._call("hk_set_sign", data, _text(password))

    def read_sign(self, password, start, length):
        """`length` bytes from position `start` (1 is the first).  Start 0
        reads the area from its first byte: a local key then moves the whole
        area, and the first `length` bytes of it are returned."""
        return self._bytes_out("hk_read_sign", length, _text(password), start, length, least=native.HK_SIGN_SIZE)

    def write_sign(self, data, password, start):
        """Writes `data` from position `start`.  Start 0 writes from the
        first byte: a local key then takes the whole area, `data` followed by
        zeros."""
        data = bytes(data)
        self._call("hk_write_sign", self._whole_area(data), _text(password), start, len(data))

    def read_block(self, password, block, start, length):
        return self._bytes_out("hk_read_block", length, _text(password), block, start, length)

    def write_block(self, data, password, block, start):
        data = bytes(data)
        self._call("hk_write_block", data, _text(password), block, start, len(data))

    def read_eblock(self, password, block, start, length):
        return self._bytes_out("hk_read_eblock", length, _text(password), block, start, length)

    def write_eblock(self, data, password, block, start):
        data = bytes(data)
        self._call("hk_write_eblock", data, _text(password), block, start, len(data))

    def read_word(self, password, bank, index):
        return self._int_out("hk_read_word", _text(password), bank, index)

    def write_word(self, value, password, bank, index):
        self._call("hk_write_word", value, _text(password), bank, index)

    def read_flash(self, start, length):
        """As read_sign, for the 76-byte flash area."""
        return self._bytes_out("hk_read_flash", length, start, length, least=native.HK_SIGN_SIZE)

    def write_flash(self, data, start):
        """As write_sign, for the 76-byte flash area."""
        data = bytes(data)
        self._call("hk_write_flash", self._whole_area(data), start, len(data))

    def do_arithmetic(self, value1, value2, selector):
        return self._int_out("hk_do_arithmetic", value1, value2, selector)

    def get_count(self, password):
        return self._int_out("hk_get_count", _text(password))

    def set_count(self, count, password):
        self._call("hk_set_count", count, _text(password))

    def inc_count(self, amount, password):
        self._call("hk_inc_count", amount, _text(password))

    def dec_count(self, amount, password):
        self._call("hk_dec_count", amount, _text(password))

    def change_pwd(self, new_password, password):
        self._call("hk_change_pwd", _text(new_password), _text(password))

    def change_wpwd(self, new_password, password):
        self._call("hk_change_wpwd", _text(new_password), _text(password))
