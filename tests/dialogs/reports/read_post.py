"""Reads a post or request mail written into the outbox.

  read_post.py <mail file> [<scramble key>]

Prints one JSON object: the To, From and Subject headers, the parsing
defects, and each leaf part: its content type, file name, and either its
text or, for a JPEG, the width and height from its frame header (read with
struct). With a key, a "Kcart " body is decoded too: the hexadecimal pairs
combined byte by byte with the key by exclusive or ("track").
"""
import email
import email.policy
import json
import struct
import sys


def jpeg_size(data):
    if data[:2] != b"\xff\xd8":
        return None
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return None
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return [width, height]
        i += 2 + length
    return None


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = {"to": msg["To"], "from": msg["From"], "subject": msg["Subject"], "parts": []}
    defects = list(msg.defects)
    for part in msg.walk():
        defects += list(part.defects)
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        entry = {"type": part.get_content_type(), "filename": part.get_filename()}
        if part.get_filename() is None:
            entry["text"] = data.decode("utf-8")
        else:
            entry["jpeg"] = jpeg_size(data)
            entry["bytes"] = len(data)
        out["parts"].append(entry)
    out["defects"] = len(defects)
    if len(sys.argv) > 2 and not msg.is_multipart():
        body = msg.get_content().strip()
        if body.startswith("Kcart "):
            key = sys.argv[2].encode("latin-1")
            raw = bytes(int(h, 16) for h in body[6:].split(":"))
            out["track"] = bytes(b ^ key[i % len(key)] for i, b in enumerate(raw)).decode("utf-8")
        out["body"] = body
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main()
