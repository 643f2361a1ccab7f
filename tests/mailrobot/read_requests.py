"""Reads request mails from the outbox with Python's email package.

For each file given, prints one line of tab-separated fields: To, From,
Subject, the body (its trailing line feeds removed) and, for a track body
("Kcart " and hex pairs joined by ":", scrambled with the fixed key), the
plain text it carries. Every field is written with backslash escapes for
anything that is not printable ASCII.
"""
import email
import email.policy
import sys

KEY = b"Qm7#vRt2Lp!Zx9Wk&Nh4Yd*Jc6Bf%Gs1Tq@Ue8Hr^Vw3Mz(Po5Ka)Xi0DlE"


def esc(text):
    return text.encode("unicode_escape", "backslashreplace").decode("ascii")


def track_plain(body):
    if not body.startswith("Kcart "):
        return ""
    hexes = body[6:]
    data = bytes(int(h, 16) for h in hexes.split(":")) if hexes else b""
    return bytes(b ^ KEY[i % len(KEY)] for i, b in enumerate(data)).decode("latin-1")


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    body = (msg.get_payload(decode=True) or b"").decode("latin-1").rstrip("\n")
    fields = [msg.get("To", ""), msg.get("From", ""), msg.get("Subject", ""), body,
              track_plain(body)]
    print("\t".join(esc(str(x)) for x in fields))
