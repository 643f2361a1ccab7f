# Reads a composed mail with Python's email package and checks that its
# attachment decodes to the original file.
# usage: mime_check.py MAIL ORIGINAL ATTACHMENT_NAME TEXT
import email
import email.policy
import sys

mail_path, original_path, name, text = sys.argv[1:5]
with open(mail_path, 'rb') as f:
    msg = email.message_from_binary_file(f, policy=email.policy.compat32)
with open(original_path, 'rb') as f:
    original = f.read()

problems = []
if msg.get_content_type() != 'multipart/mixed':
    problems.append('type ' + msg.get_content_type())
if msg.defects:
    problems.append('defects %r' % msg.defects)
parts = msg.get_payload()
if len(parts) != 2:
    problems.append('parts %d' % len(parts))
else:
    body, att = parts
    if body.get_content_type() != 'text/plain':
        problems.append('body type ' + body.get_content_type())
    if body.get_payload(decode=True).decode() != text:
        problems.append('body text %r' % body.get_payload())
    if att.get_filename() != name:
        problems.append('filename %r' % att.get_filename())
    if att.get_content_type() != 'application/octet-stream':
        problems.append('attachment type ' + att.get_content_type())
    if att.defects:
        problems.append('attachment defects %r' % att.defects)
    data = att.get_payload(decode=True)
    if data != original:
        problems.append('attachment differs: %d bytes, expected %d' % (len(data), len(original)))
print('ok' if not problems else '; '.join(problems))
