#!/usr/bin/env python3
"""Tessaril key access from Python: log in, read the key's model, ID and
counter, write a data block and read it back, show what a wrong password
gives, log out.

    python3 sample.py [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT [LIBRARY]]]]

An argument that is given counts, the empty one "" too: a fresh key's
passwords are empty, and so are the defaults below.  Texts go to the library
as UTF-8.
"""

import sys

import hkapi

# The key-access library: "hkremote" (network library: the key sits at a key
# server) or "hkhybrid" (key server first, else a key on this machine).  A
# full path works too.  The file name follows the platform: hkremote64.dll,
# hkremote32.dll or libhkremote.so; where it is looked for: README.txt.
LIBRARY = "hkremote"

LOGIN_TEXT = "sample"
READ_PASSWORD = ""  # a fresh key's passwords are empty
WRITE_PASSWORD = ""
WRONG_PASSWORD = "not-it"  # shows the result of a wrong password

BLOCK = 2  # data block 2, bytes 1..100
BLOCK_TEXT = b"Tessaril sample"


def main(argv):
    defaults = [READ_PASSWORD, WRITE_PASSWORD, LOGIN_TEXT, LIBRARY]
    read_pw, write_pw, login_text, library = argv[1:5] + defaults[len(argv[1:5]):]
    try:
        key = hkapi.HkApi(library)
    except OSError as e:
        print("cannot load the library: %s" % e)
        return 3

    try:
        key.login(login_text)
    except hkapi.HkError as e:
        # No key server answered (network library), or neither a server nor a
        # key on this machine (hybrid library).
        print("login: " + hkapi.meaning(e.code))
        return 1
    print("login: " + hkapi.meaning(hkapi.HK_OK))

    status = 0
    try:
        print("model: " + key.get_model())
        print("id: " + key.get_id(read_pw))
        print("counter: %d" % key.get_count(read_pw))
        key.write_block(BLOCK_TEXT, write_pw, BLOCK, 1)
        print("block written: %d bytes" % len(BLOCK_TEXT))
        data = key.read_block(read_pw, BLOCK, 1, len(BLOCK_TEXT))
        print("block read: " + data.decode("utf-8", errors="replace"))
        try:
            key.get_id(WRONG_PASSWORD)
            print("wrong password: accepted")
            status = 1
        except hkapi.HkError as e:
            print("wrong password: " + hkapi.meaning(e.code))
    except hkapi.HkError as e:
        print("%s: %s" % (e.operation, hkapi.meaning(e.code)))
        status = 1

    try:
        key.logout()
        print("logout: " + hkapi.meaning(hkapi.HK_OK))
    except hkapi.HkError as e:
        print("logout: " + hkapi.meaning(e.code))
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
