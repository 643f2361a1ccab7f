"""Builds a MIME mail with Python's email package.

  build_mail.py <out> [<attachment name> <file with its bytes>] ...
"""
import sys
from email.message import EmailMessage
from email import policy


def main():
    out = sys.argv[1]
    msg = EmailMessage()
    msg["From"] = "robot@provider.example"
    msg["To"] = "crew+photos@boat.example"
    msg["Subject"] = "files"
    msg.set_content("Files attached.\n")
    args = sys.argv[2:]
    for name, path in zip(args[0::2], args[1::2]):
        with open(path, "rb") as f:
            data = f.read()
        msg.add_attachment(data, maintype="application", subtype="octet-stream",
                           filename=name)
    with open(out, "wb") as f:
        f.write(msg.as_bytes(policy=policy.default.clone(linesep="\n")))


if __name__ == "__main__":
    main()
