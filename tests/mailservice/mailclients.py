"""Real mail clients against the local servers.

send PORT FROM SUBJECT BODYFILE TO... [--bcc ADDR...]
    Sends one message with smtplib (To and Cc headers from the TO list,
    "cc:" prefixed addresses go to Cc, --bcc addresses only to RCPT).
fetch PORT USER PASSWORD
    With poplib: STAT, LIST, RETR of every message, DELE of every message,
    QUIT. Prints JSON: stat, list sizes, the octets RETR received and each
    message's Subject and body.
parse FILE [SKIP_FIRST_LINE]
    Parses a stored mail file with the email package and prints JSON.
"""
import email
import email.policy
import json
import poplib
import smtplib
import sys
from email.message import EmailMessage


def send(port, sender, subject, bodyfile, rest):
    to, cc, bcc = [], [], []
    mode = None
    for a in rest:
        if a == "--bcc":
            mode = "bcc"
        elif mode == "bcc":
            bcc.append(a)
        elif a.startswith("cc:"):
            cc.append(a[3:])
        else:
            to.append(a)
    msg = EmailMessage()
    msg["From"] = sender
    msg["To"] = ", ".join(to)
    if cc:
        msg["Cc"] = ", ".join(cc)
    msg["Subject"] = subject
    with open(bodyfile, encoding="utf-8") as f:
        msg.set_content(f.read())
    with smtplib.SMTP("127.0.0.1", int(port), timeout=30) as s:
        refused = s.send_message(msg, from_addr=sender, to_addrs=to + cc + bcc)
    print(json.dumps({"refused": list(refused)}))


def fetch(port, user, password):
    p = poplib.POP3("127.0.0.1", int(port), timeout=30)
    p.user(user)
    p.pass_(password)
    count, total = p.stat()
    resp, lines, _ = p.list()
    sizes = [int(l.split()[1]) for l in lines]
    messages = []
    for i in range(1, count + 1):
        resp, body, octets = p.retr(i)
        m = email.message_from_bytes(b"\n".join(body) + b"\n", policy=email.policy.default)
        messages.append({
            "octets": octets,
            "subject": m["Subject"],
            "to": m["To"],
            "bcc": m["Bcc"],
            "body": m.get_content(),
        })
    for i in range(1, count + 1):
        p.dele(i)
    p.quit()
    print(json.dumps({"stat": [count, total], "sizes": sizes, "messages": messages}))


def parse(path, skip_first=False):
    with open(path, "rb") as f:
        data = f.read()
    first = ""
    if skip_first:
        first, data = data.split(b"\n", 1)
        first = first.decode()
    m = email.message_from_bytes(data, policy=email.policy.default)
    print(json.dumps({"first": first, "subject": m["Subject"], "to": m["To"], "cc": m["Cc"],
                      "bcc": m["Bcc"], "body": m.get_content()}))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "send":
        send(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
    elif cmd == "fetch":
        fetch(*sys.argv[2:5])
    elif cmd == "parse":
        parse(sys.argv[2], len(sys.argv) > 3)
