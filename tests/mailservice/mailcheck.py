# Parses each mail file given with Python's email package and prints one
# JSON object per file: From, To, Subject, whether Date parses, the body.
import json
import sys
from email import policy
from email.parser import BytesParser
from email.utils import parsedate_to_datetime

out = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        msg = BytesParser(policy=policy.compat32).parse(f)
    date_ok = parsedate_to_datetime(msg["Date"]) is not None
    out.append({"from": msg["From"], "to": msg["To"], "subject": msg["Subject"],
                "mailer": msg["X-Mailer"], "date_ok": date_ok,
                "body": msg.get_payload()})
print(json.dumps(out))
