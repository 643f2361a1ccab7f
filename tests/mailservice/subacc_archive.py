# Reads or writes the sub-account file with struct, from the byte format:
# big-endian; header text (u32 count of 16-bit units), u32 version, then
# tagged items: "l" u32, "s" u32 count + 16-bit units (low byte kept).
#   read PATH                       -> JSON {"head": hex of 8 bytes, "pairs": [[k, p], ...]}
#   write PATH JSON_PAIRS [COUNT] [CUT] -> file with those pairs (COUNT overrides
#                                        the stored count, CUT drops trailing bytes)
import json
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise ValueError("short file")
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def text():
        (n,) = struct.unpack(">I", take(4))
        units = struct.unpack(">%dH" % n, take(2 * n))
        return bytes(u & 0xFF for u in units).decode("utf-8")

    head = data[:8].hex()
    text()
    struct.unpack(">I", take(4))
    assert take(1) == b"l"
    (count,) = struct.unpack(">I", take(4))
    pairs = []
    for _ in range(count):
        assert take(1) == b"s"
        key = text()
        assert take(1) == b"s"
        pairs.append([key, text()])
    assert pos == len(data), "bytes after the last pair"
    print(json.dumps({"head": head, "pairs": pairs}))


def write(path, pairs, count=None, cut=0):
    def text(s):
        b = s.encode("utf-8")
        units = [(c | 0xFF00) if c >= 0x80 else c for c in b]
        return struct.pack(">I", len(units)) + struct.pack(">%dH" % len(units), *units)

    out = text("") + struct.pack(">I", 1)
    out += b"l" + struct.pack(">I", len(pairs) if count is None else count)
    for k, p in pairs:
        out += b"s" + text(k) + b"s" + text(p)
    if cut:
        out = out[:-cut]
    open(path, "wb").write(out)


if sys.argv[1] == "read":
    read(sys.argv[2])
else:
    write(sys.argv[2], json.loads(sys.argv[3]),
          int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] != "-" else None,
          int(sys.argv[5]) if len(sys.argv) > 5 else 0)
