"""Independent reader and writer of the private store files, written with
struct from the byte format (big-endian, tagged items, texts as 16-bit units).

  stores.py dump <file>              -> JSON list of [tag, value] items (after
                                        checking the 8-byte preamble)
  stores.py check <file> <json>      -> "OK" when the items equal the JSON
                                        list, else what differs
  stores.py write <file> <json>      -> writes items [[tag, value], ...]
"""
import json
import struct
import sys


def read_items(data):
    n, = struct.unpack_from(">I", data, 0)
    pos = 4 + 2 * n
    version, = struct.unpack_from(">I", data, pos)
    pos += 4
    header = data[4:4 + 2 * n]
    items = []
    while pos < len(data):
        tag = chr(data[pos])
        pos += 1
        if tag == "l":
            v, = struct.unpack_from(">I", data, pos)
            pos += 4
        elif tag == "i":
            size = data[pos]
            assert size == 4, size
            v, = struct.unpack_from(">i", data, pos + 1)
            pos += 5
        elif tag == "b":
            v = data[pos] != 0
            pos += 1
        elif tag == "s":
            count, = struct.unpack_from(">I", data, pos)
            pos += 4
            units = struct.unpack_from(">%dH" % count, data, pos)
            pos += 2 * count
            v = bytes(u & 0xFF for u in units).decode("utf-8")
        else:
            raise ValueError("unexpected tag %r at %d" % (tag, pos - 1))
        items.append([tag, v])
    return {"header": header.hex(), "version": version, "items": items}


def write_items(items):
    out = bytearray(struct.pack(">II", 0, 1))
    for tag, v in items:
        out += tag.encode()
        if tag == "l":
            out += struct.pack(">I", v)
        elif tag == "i":
            out += struct.pack(">Bi", 4, v)
        elif tag == "b":
            out += bytes([1 if v else 0])
        elif tag == "s":
            raw = v.encode("utf-8")
            out += struct.pack(">I", len(raw))
            for b in raw:
                out += struct.pack(">h", b if b < 0x80 else b - 0x100)
        else:
            raise ValueError(tag)
    return bytes(out)


def main():
    if sys.argv[1] == "dump":
        with open(sys.argv[2], "rb") as f:
            print(json.dumps(read_items(f.read())))
    elif sys.argv[1] == "check":
        with open(sys.argv[2], "rb") as f:
            got = read_items(f.read())
        want = json.loads(sys.argv[3])
        if got["header"] != "" or got["version"] != 1:
            print("preamble", got["header"], got["version"])
        elif got["items"] != want:
            print("got  ", json.dumps(got["items"]))
            print("want ", json.dumps(want))
        else:
            print("OK")
    elif sys.argv[1] == "write":
        with open(sys.argv[2], "wb") as f:
            f.write(write_items(json.loads(sys.argv[3])))


if __name__ == "__main__":
    main()
