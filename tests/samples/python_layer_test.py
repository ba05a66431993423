#!/usr/bin/env python3
"""The Python binding's own layer against hkserver with a virtual key: the
methods return str, bytes and int as the key holds them, and a result other
than 1 raises HkError carrying that code.

    python_layer_test.py --root CHECKOUT --net 127.X.Y --host N --server HKSERVER --hkvkey HKVKEY --library LIB
"""

import argparse
import os
import pathlib
import shutil
import sys
import tempfile

import sample_test as st


def expect_error(code, operation, call, *args):
    try:
        call(*args)
    except st.hkapi.HkError as e:
        if (e.code, e.operation) != (code, operation):
            raise AssertionError("%s raised %s (code %d), expected %s with %d" %
                                 (call.__name__, e.operation, e.code, operation, code))
        return
    raise AssertionError("%s raised nothing, expected HkError %d" % (call.__name__, code))


def equal(what, got, want):
    if got != want or type(got) is not type(want):
        raise AssertionError("%s: %r, expected %r" % (what, got, want))


def main():
    ap = argparse.ArgumentParser()
    st.common_arguments(ap)
    a = ap.parse_args()
    sys.path.insert(0, str(a.root / "samples/python"))
    sys.dont_write_bytecode = True  # nothing lands in samples/
    import hkapi
    st.hkapi = hkapi

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-pylayer-"))
    key = None
    try:
        home, documents = st.native_documents(tmp)
        os.environ.update(home)
        key = st.ServedKey(a, tmp, documents)
        key.start()
        hk = hkapi.HkApi(a.library)
        hk.login(st.LOGIN_TEXT)
        equal("get_model", hk.get_model(), st.MODEL_NAME)
        equal("get_id", hk.get_id(st.READ_PW), st.KEY_ID)
        equal("get_count", hk.get_count(st.READ_PW), int(st.COUNTER))
        # Bytes come back whole, zero bytes included.
        data = b"\x00\x01\xfe\xff\x00sample\x00"
        hk.write_block(data, st.WRITE_PW, 2, 10)
        equal("read_block", hk.read_block(st.READ_PW, 2, 10, len(data)), data)
        # 76 bytes whatever the path; a key server moves the first 75.
        hk.set_sign(b"\x07sig", st.WRITE_PW)
        equal("get_sign", hk.get_sign(st.READ_PW), b"\x07sig".ljust(76, b"\x00"))
        # Texts are UTF-8 both ways: a full 51-byte osign comes back whole.
        osign = "ä" * 25 + "Z"
        hk.set_osign(osign, st.WRITE_PW)
        equal("get_osign", hk.get_osign(st.READ_PW), osign)
        hk.set_batch("€-1", st.WRITE_PW)
        equal("get_batch", hk.get_batch(st.READ_PW), "€-1")
        hk.inc_count(5, st.WRITE_PW)
        equal("get_count after inc_count", hk.get_count(st.READ_PW), int(st.COUNTER) + 5)
        # The code of each failure travels in the exception.
        expect_error(hkapi.HK_ERR_PASSWORD, "hk_get_id", hk.get_id, "not-it")
        expect_error(hkapi.HK_ERR_PASSWORD, "hk_write_block", hk.write_block, b"x", st.READ_PW, 1, 1)
        expect_error(hkapi.HK_ERR_RANGE, "hk_read_block", hk.read_block, st.READ_PW, 9, 1, 4)
        hk.logout()
        expect_error(hkapi.HK_ERR_NO_CONN, "hk_get_model", hk.get_model)
        key.stop()
        expect_error(hkapi.HK_ERR_NO_CONN, "hk_login", hk.login, st.LOGIN_TEXT)
        equal("meaning", hkapi.meaning(-10), "-10 no answer from the key server")
    finally:
        if key:
            key.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print("python layer: ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
