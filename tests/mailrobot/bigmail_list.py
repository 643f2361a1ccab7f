"""Reads or writes the large-message list "xmailbot.dat" with struct.

read PATH: prints "count N" and, per entry, one line: the seconds value
  (unsigned, decimal) and the seven texts, tab-separated, each text with
  backslash escapes for anything that is not printable ASCII. Fails when
  the file has bytes left over or the header is not the empty one with
  version 1.
write PATH COUNT SECONDS,ID,IDPART,TO,FROM,SIZE,DATE,SUBJECT ...: writes a
  list whose count item says COUNT, followed by the entries given (fields
  comma-separated, texts as Latin-1 bytes).
"""
import struct
import sys


def read_text(data, pos):
    (n,) = struct.unpack_from(">I", data, pos)
    pos += 4
    units = struct.unpack_from(">%dH" % n, data, pos)
    pos += 2 * n
    for u in units:
        assert (u >> 8) in (0, 0xFF) and ((u >> 8) == 0) == (u < 0x80), hex(u)
    return bytes(u & 0xFF for u in units), pos


def esc(b):
    return b.decode("latin-1").encode("unicode_escape").decode("ascii")


def read(path):
    data = open(path, "rb").read()
    hlen, version = struct.unpack_from(">II", data, 0)
    assert hlen == 0 and version == 1, (hlen, version)
    pos = 8
    tag, size, count = struct.unpack_from(">cBi", data, pos)
    assert tag == b"i" and size == 4
    pos += 6
    print("count", count)
    for _ in range(count):
        tag, seconds = struct.unpack_from(">cI", data, pos)
        assert tag == b"l"
        pos += 5
        texts = []
        for _ in range(7):
            assert data[pos:pos + 1] == b"s"
            text, pos = read_text(data, pos + 1)
            texts.append(esc(text))
        print("\t".join([str(seconds)] + texts))
    assert pos == len(data), "bytes left over"


def text_item(b):
    units = [c if c < 0x80 else 0xFF00 | c for c in b]
    return b"s" + struct.pack(">I%dH" % len(units), len(units), *units)


def write(path, count, entries):
    out = struct.pack(">II", 0, 1) + b"i" + struct.pack(">Bi", 4, count)
    for e in entries:
        fields = e.split(",")
        out += b"l" + struct.pack(">I", int(fields[0]))
        for f in fields[1:8]:
            out += text_item(f.encode("latin-1"))
    open(path, "wb").write(out)


if sys.argv[1] == "read":
    read(sys.argv[2])
else:
    write(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
