"""Checks a rejection notice with Python's email package.

notice_check.py NOTICE ORIGINAL REASON_SNIPPET...
The notice must be a multipart/report (report-type delivery-status) with a
text/plain part and a message/rfc822 part; its Subject is "Rejected - "
and the original's Subject, its Date the original's Date, it goes back to
the original's sender, the text part holds every snippet given, and the
attached message has the original's Subject and body. Prints "ok" or the
first difference (exit status 1).
"""
import email
import email.policy
import sys


def fail(text):
    print(text)
    sys.exit(1)


def load(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.compat32)


notice = load(sys.argv[1])
original = load(sys.argv[2])
if notice.get_content_type() != "multipart/report":
    fail("type " + notice.get_content_type())
if notice.get_param("report-type") != "delivery-status":
    fail("report-type " + str(notice.get_param("report-type")))
if notice.defects:
    fail("defects " + repr(notice.defects))
parts = notice.get_payload()
types = [p.get_content_type() for p in parts]
if types != ["text/plain", "message/rfc822"]:
    fail("parts " + repr(types))
if notice["Subject"] != "Rejected - " + str(original["Subject"]):
    fail("subject " + repr(notice["Subject"]))
if notice["Date"] != original["Date"]:
    fail("date " + repr(notice["Date"]))
if notice["To"] != original["From"] or notice["From"] != original["From"]:
    fail("addresses " + repr((notice["From"], notice["To"])))
text = parts[0].get_payload()
for snippet in sys.argv[3:]:
    if snippet not in text:
        fail("missing " + repr(snippet) + " in " + repr(text))
attached = parts[1].get_payload()[0]
if attached["Subject"] != original["Subject"]:
    fail("attached subject " + repr(attached["Subject"]))
want = original.get_payload()
got = attached.get_payload()
if isinstance(want, list):
    want = [p.get_payload() for p in want]
    got = [p.get_payload() for p in got]
else:
    want = want.rstrip("\n")
    got = got.rstrip("\n")
if want != got:
    fail("attached body differs")
print("ok")
