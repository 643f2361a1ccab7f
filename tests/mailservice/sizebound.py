"""The local SMTP server's size bound as smtplib meets it.

sizebound.py PORT BOUND FULL
    BOUND: the bound of a mail's text as stored (line feeds only). FULL:
    whether to send mails around it too (only where the bound is small).
    Prints JSON: the SIZE the EHLO reply announced, the replies to MAIL
    FROM with SIZE= above and at the most a mail within the bound may
    declare as sent (twice the bound: a text of empty lines, each CR LF
    become a line feed), and with FULL, for texts of exactly the bound, one
    byte more and twice the bound, each sent without a declared size
    (MAIL FROM, then DATA) and by smtplib's own sendmail (which declares
    the size as sent, CR LF line ends counted): the reply, where it came
    ("mail" for MAIL FROM, "data" after the text, "" when taken), and
    whether the session still answers after it.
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
    most = 2 * bound
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as s:
        s.ehlo("crew.example")
        out["size"] = s.esmtp_features.get("size")
        out["declared_above"] = code_of(lambda: s.mail("anna@ship.example", ["SIZE=%d" % (most + 1)]))
        out["rset1"] = s.rset()[0]
        out["declared_at"] = code_of(lambda: s.mail("anna@ship.example", ["SIZE=%d" % most]))
        out["rset2"] = s.rset()[0]
        if full:
            rows = (("at", bound), ("over", bound + 1), ("double", 2 * bound))
            for name, size in rows:
                text = text_of(size)
                # Not declared: the size is known once the text has come.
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
