"""Collects every message of a mailbox from the local POP3 server with
poplib and writes each one, as received, into OUTDIR/<n>.eml.

pop_fetch.py PORT USER PASSWORD OUTDIR
Prints the number of messages fetched."""
import os
import poplib
import sys

port, user, password, outdir = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
box = poplib.POP3("127.0.0.1", port, timeout=30)
box.user(user)
box.pass_(password)
count, _ = box.stat()
for i in range(1, count + 1):
    _, lines, _ = box.retr(i)
    with open(os.path.join(outdir, "%d.eml" % i), "wb") as f:
        f.write(b"\n".join(lines) + b"\n")
box.quit()
print(count)
