"""Reads a composed mail with Python's email package.

  read_mime.py <mail file> [<folder>]

Prints one line per finding, tab-separated, with backslash escapes for
anything that is not printable ASCII:
  header  <name>  <value>          each header of the mail, in order
  defects <count>                  parsing defects of the whole mail
  part    <content type>  <filename or "-">  <payload>
                                   each leaf part; a text part's payload is
                                   its text, an attachment's payload is its
                                   size in bytes, and the bytes are written
                                   to <folder>/<index> when a folder is given
"""
import email
import email.policy
import sys


def esc(text):
    return str(text).encode("unicode_escape", "backslashreplace").decode("ascii")


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = sys.argv[2] if len(sys.argv) > 2 else None
    for name, value in msg.items():
        print("header\t%s\t%s" % (esc(name), esc(value)))
    defects = list(msg.defects)
    for part in msg.walk():
        defects += list(part.defects)
    print("defects\t%d" % len(defects))
    index = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        filename = part.get_filename()
        data = part.get_payload(decode=True) or b""
        if filename is None:
            payload = data.decode("utf-8", "replace")
        else:
            payload = len(data)
            if out:
                with open("%s/%d" % (out, index), "wb") as f:
                    f.write(data)
        print("part\t%s\t%s\t%s" % (esc(part.get_content_type()),
                                    esc(filename if filename is not None else "-"),
                                    esc(payload)))
        index += 1


if __name__ == "__main__":
    main()
