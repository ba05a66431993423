"""The key server's request and reply records, as far as the install tests
speak them: a request with a command, login text or data, password and
value; and reading a whole reply."""

import struct

REQUEST, REPLY = 565, 533


def request(command, data=b"", password=b"", value=0):
    r = bytearray(REQUEST)
    struct.pack_into("<i", r, 4, command)
    struct.pack_into("<i", r, 545, value)
    r[8:8 + len(password)] = password
    r[17:17 + len(data)] = data
    return bytes(r)


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return None
        data += part
    return data
