"""The local SMTP server's size bound as smtplib meets it.

sizebound.py PORT BOUND FULL
    BOUND: the bound the server should announce. FULL: whether to send
    mails around it too (only where the bound is small). Prints JSON: the
    SIZE the EHLO reply announced, the replies to MAIL FROM with SIZE=
    above and at the bound, and with FULL the replies to a text of exactly
    the bound and of one byte more (no SIZE declared, read to its end), to
    smtplib's own sendmail of a larger mail (which declares SIZE), and
    whether the session still answers after each refusal.
"""
import json
import smtplib
import sys


def text_of(size):
    """A mail whose stored text (line feeds only) has exactly `size` bytes."""
    head = "Subject: edge\n\n"
    rest = size - len(head)
    lines, last = divmod(rest, 100)
    body = ("x" * 99 + "\n") * lines
    if last:
        body += "y" * (last - 1) + "\n"
    return head + body


def code_of(call):
    try:
        return call()[0]
    except smtplib.SMTPResponseException as e:
        return e.smtp_code


def main(port, bound, full):
    out = {}
    to = ["bob@ship.example", "far@far.example"]
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        s.ehlo("crew.example")
        out["size"] = s.esmtp_features.get("size")
        out["declared_above"] = code_of(lambda: s.mail("anna@ship.example", ["SIZE=%d" % (bound + 1)]))
        out["rset1"] = s.rset()[0]
        out["declared_at"] = code_of(lambda: s.mail("anna@ship.example", ["SIZE=%d" % bound]))
        out["rset2"] = s.rset()[0]
        if full:
            for name, size in (("over", bound + 1), ("at", bound)):
                s.mail("anna@ship.example")
                for r in to:
                    s.rcpt(r)
                out[name] = code_of(lambda: s.data(text_of(size)))
                out[name + "_noop"] = s.noop()[0]
            try:
                s.sendmail("anna@ship.example", to, text_of(2 * bound))
                out["sendmail"] = 250
            except smtplib.SMTPSenderRefused as e:
                out["sendmail"] = e.smtp_code
            out["sendmail_noop"] = s.noop()[0]
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1")
