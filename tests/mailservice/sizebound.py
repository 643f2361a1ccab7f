"""The local SMTP server's size bound as smtplib meets it.

sizebound.py PORT BOUND FULL
    BOUND: the bound of a mail's size as sent (each line ending in CR LF).
    FULL: whether to send mails around it too (only where the bound is
    small), and one byte over with a blank ending a line ("blank"). Prints JSON: the SIZE the EHLO reply announced, the replies to
    MAIL FROM with SIZE= one above and at the bound, and with FULL, for
    texts of exactly the bound as sent and of one byte more, each sent
    without a declared size (MAIL FROM, then DATA) and by smtplib's own
    sendmail (which declares its size as sent): the reply, where it came
    ("mail" for MAIL FROM, "data" after the text, "" when taken), and
    whether the session still answers after it; and the size of the text
    at the bound as stored (line feeds only).
"""
import json
import smtplib
import sys


def text_of(size):
    """A mail of exactly `size` bytes as sent (each line end a CR LF), its
    lines ending in a line feed alone as smtplib takes them."""
    head = "Subject: edge\n\n"
    rest = size - len(head) - 2
    lines, last = divmod(rest, 100)
    if last == 1:  # no line is one byte long as sent
        lines, last = lines - 1, last + 100
    body = ("x" * 98 + "\n") * lines
    if last:
        body += "y" * (last - 2) + "\n"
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
            out["at_stored"] = len(text_of(bound))
            # One byte over with a blank at the end of a line, which the
            # stored text drops but the client sends.
            over = text_of(bound + 1)
            first = over.index("\n", len("Subject: edge\n\n"))
            blanks = over[:first - 1] + " " + over[first:]
            for name, text in (("at", text_of(bound)), ("over", text_of(bound + 1)), ("blank", blanks)):
                # Not declared: the size is known as the text comes.
                s.mail("anna@ship.example")
                for r in to:
                    s.rcpt(r)
                code = code_of(lambda: s.data(text))
                out[name] = [code, "" if code == 250 else "data", s.noop()[0]]
                # Declared by smtplib, as sent.
                try:
                    s.sendmail("anna@ship.example", to, text)
                    sent = [250, ""]
                except smtplib.SMTPSenderRefused as e:
                    sent = [e.smtp_code, "mail"]
                except smtplib.SMTPDataError as e:
                    sent = [e.smtp_code, "data"]
                out[name + "_declared"] = sent + [s.noop()[0]]
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1")
