# Reads or writes "conprof.dat" with struct, from its byte format: big-endian;
# u32 header length (0), u32 version (1), "s" "1.0", "i" size 4 count, then
# per profile 17 tagged items ("b" byte, "i" size byte + i32, "l" u32, "s" u32
# count + 16-bit units, the byte sign-extended; the reader keeps the low byte).
#   read PATH          -> JSON list of profiles (texts as Latin-1 code points)
#   write PATH JSON    -> the file for those profiles
import json
import struct
import sys

FIELDS = [("dialoveride", "b"), ("ipdialoverride", "b"), ("leaveopen", "b"), ("persist", "b"),
          ("useifopen", "b"), ("comtimeout", "i"), ("connection", "s"), ("phonenum", "s"),
          ("ipdevpassword", "s"), ("ipdialaddr", "s"), ("ipdialport", "l"), ("attempts", "l"),
          ("password", "s"), ("name", "s"), ("secs", "l"), ("type", "i"), ("username", "s")]


def text(s):
    raw = s.encode("utf-8")
    return struct.pack(">I", len(raw)) + b"".join(struct.pack(">h", b - 256 if b > 127 else b) for b in raw)


def item(kind, value):
    if kind == "b":
        return b"b" + bytes([1 if value else 0])
    if kind == "i":
        return b"i\x04" + struct.pack(">i", value)
    if kind == "l":
        return b"l" + struct.pack(">I", value)
    return b"s" + text(value)


def write(path, profiles):
    out = struct.pack(">II", 0, 1) + item("s", "1.0") + item("i", len(profiles))
    for p in profiles:
        for name, kind in FIELDS:
            out += item(kind, p[name])
    open(path, "wb").write(out)


def read(path):
    data = open(path, "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        chunk = data[pos:pos + n]
        if len(chunk) != n:
            raise ValueError("short file")
        pos += n
        return chunk

    def get(kind):
        assert take(1) == kind.encode()
        if kind == "b":
            return take(1) != b"\x00"
        if kind == "i":
            assert take(1) == b"\x04"
            return struct.unpack(">i", take(4))[0]
        if kind == "l":
            return struct.unpack(">I", take(4))[0]
        (n,) = struct.unpack(">I", take(4))
        return bytes(u & 0xFF for u in struct.unpack(">%dH" % n, take(2 * n))).decode("utf-8")

    assert struct.unpack(">II", take(8)) == (0, 1)
    assert get("s") == "1.0"
    count = get("i")
    profiles = [{name: get(kind) for name, kind in FIELDS} for _ in range(count)]
    assert pos == len(data), "bytes after the last profile"
    return profiles


if sys.argv[1] == "read":
    print(json.dumps(read(sys.argv[2]), sort_keys=True))
else:
    write(sys.argv[2], json.loads(sys.argv[3]))
