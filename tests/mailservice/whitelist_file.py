"""Reads or writes the outgoing whitelist "xmailfilt.dat" with struct.

read PATH: prints the count and then each expression on its own line
  (backslash escapes for anything that is not printable ASCII); fails when
  the header is not the empty one with version 1 or bytes are left over.
write PATH COUNT EXPR...: writes a file whose count item says COUNT,
  followed by the expressions given (as UTF-8 bytes, each byte one
  sign-extended 16-bit unit).
"""
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    hlen, version = struct.unpack_from(">II", data, 0)
    assert hlen == 0 and version == 1, (hlen, version)
    tag, size, count = struct.unpack_from(">cBi", data, 8)
    assert tag == b"i" and size == 4
    pos = 14
    print(count)
    for _ in range(count):
        assert data[pos:pos + 1] == b"s"
        (n,) = struct.unpack_from(">I", data, pos + 1)
        units = struct.unpack_from(">%dH" % n, data, pos + 5)
        pos += 5 + 2 * n
        for u in units:
            assert ((u >> 8) == 0) == (u < 0x80) and (u >> 8) in (0, 0xFF), hex(u)
        text = bytes(u & 0xFF for u in units)
        print(text.decode("latin-1").encode("unicode_escape").decode("ascii"))
    assert pos == len(data), "bytes left over"


def write(path, count, expressions):
    out = struct.pack(">II", 0, 1) + b"i" + struct.pack(">Bi", 4, count)
    for e in expressions:
        units = [c if c < 0x80 else 0xFF00 | c for c in e.encode("utf-8")]
        out += b"s" + struct.pack(">I%dH" % len(units), len(units), *units)
    open(path, "wb").write(out)


if sys.argv[1] == "read":
    read(sys.argv[2])
else:
    write(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
