"""Reads a private data file (typed archive) with struct alone and prints
the header, the version and one line per item, so that a test can compare
what the program wrote with an independent reading of the format."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise SystemExit("short item at offset %d" % pos)
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def u32():
        return struct.unpack(">I", take(4))[0]

    def text():
        n = u32()
        units = struct.unpack(">%dH" % n, take(2 * n))
        for u in units:
            if (u >> 8) not in (0x00, 0xFF) or ((u >> 8) == 0xFF) != bool(u & 0x80):
                raise SystemExit("unit %04x is not a sign-extended byte" % u)
        return bytes(u & 0xFF for u in units).hex()

    out = ["header " + text(), "version %d" % u32()]
    while pos < len(data):
        tag = chr(take(1)[0])
        if tag == "c":
            out.append("c %d" % take(1)[0])
        elif tag == "w":
            out.append("w %d" % struct.unpack(">H", take(2))[0])
        elif tag == "l":
            out.append("l %d" % u32())
        elif tag == "q":
            out.append("q %d" % struct.unpack(">Q", take(8))[0])
        elif tag == "i":
            size = take(1)[0]
            fmt = {1: ">b", 2: ">h", 4: ">i", 8: ">q"}[size]
            out.append("i%d %d" % (size, struct.unpack(fmt, take(size))[0]))
        elif tag == "d":
            se, mant = struct.unpack(">HQ", take(10))
            sign = -1.0 if se & 0x8000 else 1.0
            exp = se & 0x7FFF
            value = 0.0 if exp == 0 and mant == 0 else sign * mant * 2.0 ** (exp - 16383 - 63)
            out.append("d %r" % (sign * abs(value)))
        elif tag == "b":
            out.append("b %d" % take(1)[0])
        elif tag == "s":
            out.append("s " + text())
        elif tag == "a":
            out.append("a " + ",".join(text() for _ in range(u32())))
        elif tag == "r":
            out.append("r " + take(u32()).hex())
        elif tag in "<>":
            out.append(tag)
        else:
            raise SystemExit("unknown tag %r at offset %d" % (tag, pos - 1))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
