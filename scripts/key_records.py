"""The key server's request and reply records as the project's Python tests
and probes speak them: a request with a command, login text or data,
password, value and flash range; and reading a whole reply."""

import struct

REQUEST, REPLY = 565, 533


def request(command, data=b"", password=b"", value=0, start=0, length=0):
    r = bytearray(REQUEST)
    struct.pack_into("<i", r, 4, command)
    r[8:8 + len(password)] = password
    r[17:17 + len(data)] = data
    struct.pack_into("<i", r, 545, value)
    struct.pack_into("<i", r, 553, start)
    struct.pack_into("<i", r, 557, length)
    return bytes(r)


def read_exactly(sock, n):
    """`n` bytes from `sock`, or None when it closes first."""
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def result(reply):
    """The result code of a reply record."""
    return struct.unpack_from("<i", reply, 4)[0]
