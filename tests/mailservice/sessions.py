"""Many clients and concurrent logins against the local servers.

cap PORT CLIENTS
    Opens CLIENTS smtplib connections one after the other and holds them;
    prints how many were greeted and the replies of those refused. Then
    closes them all (QUIT) and prints the greeting a new client gets
    (waiting at most a few seconds for the slots to come back).
lock PORT USER PASSWORD
    With poplib: logs in, then logs in a second time while the first
    session is open, QUITs the first and logs in again. Prints each
    outcome, one per line.
refused PORT USER PASSWORD
    With poplib: logs in with a password that is refused; prints the
    refusal and, on a line of its own, the milliseconds from PASS to it
    (rounded down).
held PORT SOURCE SENDER READY GO WHEN RECIPIENT...
    With smtplib from the address SOURCE: greets and names SENDER, names
    each RECIPIENT and prints "<recipient> <reply code>", and, when one
    was taken, sends a short text and prints "data <reply code>". Before
    the recipients (WHEN "rcpt") or before the text ("data") it writes the
    file READY and waits (at most a minute) until the file GO is there, as
    a mail program whose user takes his time.
flood PORT SOURCE CLIENTS SECONDS MAILS DONE SENDER RECIPIENT...
    CLIENTS smtplib clients at once from the address SOURCE, each on one
    connection sending mails from SENDER to every RECIPIENT (the text only
    when one was taken), until SECONDS passed or it sent MAILS; then
    writes the file DONE. Prints, sorted, each recipient's reply code with
    its count ("rcpt <recipient> <code> <n>"), and each reply code to the
    text with its count ("data <code> <n>").
guessers PORT USER PASSWORD CLIENTS PAIRS
    Opens CLIENTS raw connections (the session cap) that each read the
    greeting, write PAIRS pairs of USER and a wrong PASS in one write and
    read nothing more, as a password guesser does. Then the user's mail
    program (poplib) tries to get in, again and again while it is refused
    as busy, for at most two minutes, and logs in with the right password.
    Prints how many guessers were served, the mail program's login, and
    then, for each different course of the guessers' connections, how
    many took it: the first word of every reply after the greeting, then
    EOF when the server closed the connection.
"""
import collections
import os
import poplib
import smtplib
import socket
import sys
import threading
import time


def cap(port, clients):
    held, refused = [], []
    for _ in range(clients):
        try:
            held.append(smtplib.SMTP("127.0.0.1", port, timeout=30))
        except smtplib.SMTPConnectError as e:
            refused.append("%d %s" % (e.smtp_code, e.smtp_error.decode()))
    print("served", len(held))
    print("refused", len(refused), sorted(set(refused)))
    for s in held:
        s.quit()
    deadline = time.monotonic() + 10
    while True:
        try:
            s = smtplib.SMTP("127.0.0.1", port, timeout=30)
            code, _ = s.noop()
            s.quit()
            print("after", code)
            return
        except smtplib.SMTPConnectError as e:
            if time.monotonic() > deadline:
                print("after", e.smtp_code)
                return
            time.sleep(0.05)


def login(port, user, password):
    p = poplib.POP3("127.0.0.1", port, timeout=30)
    p.user(user)
    try:
        p.pass_(password)
    except poplib.error_proto as e:
        p.close()
        return None, e.args[0].decode()
    return p, "ok"


def lock(port, user, password):
    first, outcome = login(port, user, password)
    print("first", outcome)
    second, outcome = login(port, user, password)
    print("second", outcome)
    print("quit", first.quit().decode())
    third, outcome = login(port, user, password)
    print("third", outcome)
    third.quit()


def refused(port, user, password):
    p = poplib.POP3("127.0.0.1", port, timeout=60)
    p.user(user)
    start = time.monotonic()
    try:
        p.pass_(password)
        print("accepted")
    except poplib.error_proto as e:
        took = time.monotonic() - start
        print(e.args[0].decode())
        print(int(took * 1000))
    p.quit()


def guessers(port, user, password, clients, pairs):
    data = b"".join(b"USER %s\r\nPASS guess%d\r\n" % (user.encode(), i) for i in range(pairs))
    held = []
    for _ in range(clients):
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        f = s.makefile("rb")
        if f.readline().startswith(b"+OK"):
            held.append((s, f))
        # As much as the connection takes in one write, without waiting.
        s.setblocking(False)
        try:
            s.send(data)
        except BlockingIOError:
            pass
        s.settimeout(60)
    print("served", len(held))

    deadline = time.monotonic() + 120
    while True:
        try:
            p = poplib.POP3("127.0.0.1", port, timeout=60)
            break
        except (poplib.error_proto, OSError) as e:
            if time.monotonic() > deadline:
                print("mail program refused:", e)
                return
            time.sleep(0.05)
    p.user(user)
    print("mail program", p.pass_(password).decode())
    p.quit()

    courses = collections.Counter()
    for s, f in held:
        words = []
        try:
            while True:
                line = f.readline()
                if not line:
                    words.append("EOF")
                    break
                words.append(line.split()[0].decode())
        except OSError as e:
            words.append(type(e).__name__)
        courses[" ".join(words)] += 1
        s.close()
    for course, n in sorted(courses.items()):
        print(n, course)


def held(port, source, sender, ready, go, when, recipients):
    def pause():
        open(ready, "w").close()
        deadline = time.monotonic() + 60
        while not os.path.exists(go):
            if time.monotonic() > deadline:
                raise SystemExit("never told to go on")
            time.sleep(0.02)

    s = smtplib.SMTP("127.0.0.1", port, timeout=60, source_address=(source, 0))
    s.ehlo("held")
    code, _ = s.mail(sender)
    assert code == 250, code
    if when == "rcpt":
        pause()
    taken = False
    for r in recipients:
        code, _ = s.rcpt(r)
        print(r, code)
        taken = taken or code == 250
    if when == "data":
        pause()
    if taken:
        try:
            code, _ = s.data("Subject: held\r\n\r\nwritten long ago\r\n")
        except smtplib.SMTPResponseException as e:
            code = e.smtp_code
        print("data", code)
    s.quit()


def flood(port, source, clients, seconds, mails, done, sender, recipients):
    counts = collections.Counter()
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def client(n):
        try:
            send(n)
        except Exception as e:
            with lock:
                counts["error %s %s" % (type(e).__name__, e)] += 1

    def send(n):
        s = smtplib.SMTP("127.0.0.1", port, timeout=60, source_address=(source, 0))
        s.ehlo("flood%d" % n)
        for i in range(mails):
            if time.monotonic() > deadline:
                break
            code, _ = s.mail(sender)
            assert code == 250, code
            seen = []
            for r in recipients:
                code, _ = s.rcpt(r)
                seen.append("rcpt %s %d" % (r, code))
            if any(line.endswith(" 250") for line in seen):
                try:
                    code, _ = s.data("Subject: flood %d %d\r\n\r\ntext\r\n" % (n, i))
                except smtplib.SMTPResponseException as e:
                    code = e.smtp_code
                seen.append("data %d" % code)
            else:
                s.rset()
            with lock:
                counts.update(seen)
        s.quit()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    open(done, "w").close()
    for line, n in sorted(counts.items()):
        print(line, n)


if __name__ == "__main__":
    cmd, port = sys.argv[1], int(sys.argv[2])
    if cmd == "cap":
        cap(port, int(sys.argv[3]))
    elif cmd == "refused":
        refused(port, sys.argv[3], sys.argv[4])
    elif cmd == "held":
        held(port, sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7], sys.argv[8:])
    elif cmd == "flood":
        flood(port, sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]), sys.argv[7],
              sys.argv[8], sys.argv[9:])
    elif cmd == "guessers":
        guessers(port, sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    else:
        lock(port, sys.argv[3], sys.argv[4])
