#!/usr/bin/env python3
"""Simulator of the provider's mail gateway server, for the tests.

Listens on 127.0.0.1 only (port 0 picks a free one, written to DATA/port).
No greeting. Line protocol: the client sends CR LF lines, the server answers
LF lines. Accounts come from DATA/accounts ("user password" per line).

Commands:
  login <user> <password> m<version> <type> <flag>
        two reply lines: the status line ("chk ..." or --status) and "OK",
        or a line holding "ERROR" for a wrong password
  BYE   one reply line "BYE"
  hrtb  counted, no reply
  xini  "<length>" and "OK", then the bzip2 bytes of DATA/Net.Ini
  wp <n>, then n times "send <name> <length>" and the bytes
        each file must decompress (Python's bz2); stored under
        DATA/store/<account>/<name>; replies "OK" "OK", or a line with
        "ERROR" when a file was bad
  get <n>
        lists the mail waiting in DATA/mail/<identity>/ ("<name>.bz2 <size>"
        lines, then an empty line), then sends it in windows of n files
        (0: all); a window's files go only after the client's "ACK"
  xsend <name> <length> <resume>
        the upload batch (or, with resume 1, the rest of it after the bytes
        already held); once whole it must decompress and parse into records,
        which are stored under DATA/batches/<account>/NNN/; replies "ACK"
        "OK", or an ERROR line
  xget <offset>
        "server.x.bz2 <size> <count>" (count -1 continues an earlier
        download), a free line, then the bytes of the identity's download
        batch from the offset; the batch goes only after "ACK" or an
        "xack" naming its sum
  xack <sum>, xsvrrst
  rcpw <dealer> <account>                 "ACK ..." for a known account, else "NACK ..."
  chpw <dealer> <account> <old>@@@@@@<new>@@@@@@
        passwords scrambled with --scramble-key; "ACK ..." when the old one
        is right, else an ERROR line. Requests are recorded, unscrambled, in
        DATA/requests.
Status line of a good login: --status, or
"chk <pending download> <upload bytes held> <waiting> <last upload sum> <Net.Ini sum>".
State across connections lives in DATA/state/ (partial uploads, pending downloads).

Records, in DATA:
  transcript/NNN.up, transcript/NNN.down   the exact bytes of connection NNN
  stats                                    "connections N", "closed N"
                                           (connections ended), "hrtb N",
                                           "logins user,user", "commands ..."
  stored                                   a line "<account> <name> <bytes>" for
                                           every file the server took, each
                                           time it took it: an upload window
                                           answered OK (the name without
                                           ".bz2", the bytes unpacked) or a
                                           record of a whole upload batch

Fault switches:
  --refuse-logins       every login gets an ERROR line
  --silent              read everything, answer nothing
  --one-line            answer a login with its first line only
  --close-after-up N    close a connection once N bytes came from the client
  --close-after-down N  close a connection once N bytes went to the client
  --delay S             wait S seconds before each reply
  --long-line           answer a login with a first line of 1200 bytes
  --bye-reply TEXT      the reply line to "BYE" (default "BYE")
  --cut-after-logins N  close the connection right after the reply to each
                        of the first N good logins
  --refuse-identity K   refuse the K-th login (1 = first) of the run
  --refuse-first N      refuse the first N logins of the run
  --corrupt-file N      send garbage for the N-th listed file (1 = first)
  --corrupt-files N-M   send garbage for the N-th to the M-th listed files,
                        each file's garbage its own
  --truncate-file N     close the connection halfway through the N-th file
  --plain-file N        send the N-th listed file as it is, not compressed
  --list-names A,B,...  list the waiting mail under these names, in order
  --rename-listed N     list the N-th waiting file under a new name at each
                        listing ("<file>-<k>.bz2", k counting the listings)
  --bomb-file N         send for the N-th listed file 401 bytes of bzip2
                        that decompress to 500 MB (message-bomb-500MB.bz2)
  --endless-listing     after the waiting mail, list made-up files without
                        end (until the client goes)
  --listed-size N       list the first waiting file with this size
  --lose-get-ack N      take the first N "ACK"s of "get" windows as never
                        come: close the connection and keep the files
  --corrupt-xini        send garbage for the connection table
  --xini-table FILE     serve the table in FILE (compressed here) instead of
                        DATA/Net.Ini; the status line carries its sum
  --xini-block FILE     send the bytes of FILE as the compressed table, as
                        they stand; the status line carries their sum
  --xini-repeat-key     serve the table with its first section named again
                        at its end, holding that section's first entry again
                        (a repeated section and key); the status line
                        carries the sum of the table so served
  --refuse-upload       answer every upload window with an ERROR line
  --cut-upload-at N     close once N bytes of an upload batch arrived
  --lose-upload-ack     store a whole upload batch, then close without reply
  --cut-download-at N   break off a download batch after N bytes of it
  --cut-mode MODE       how it breaks off: close (default), reset (the
                        connection is reset), silent (nothing more is sent,
                        the connection stays open until the client leaves)
                        or kill (the simulator dies at once)
  --download-batch FILE send the bytes of FILE as every download batch
                        (the count is that of the waiting mail)
  --ignore-ack          keep a download batch after the client's "ACK"
  --bad-sizes           index sizes that do not add up to the payload
  --index-names A,B,..  the names written into the download index
  --index-off-by N      the first size of the download index is off by N
                        bytes (1 or -1 is enough to mismatch the messages)
  --off-by-name NAME    with --index-off-by, the size of the waiting mail
                        NAME is off, wherever it stands, not the first one's
  --new-mail-at-xget    mail keeps arriving: before each "xget 0" builds the
                        batch anew from all waiting mail, one new mail
                        ("new-NNN", subject "new NNN") joins the identity's
                        waiting mail
  --rebuild-pending     mail keeps arriving while a download batch waits:
                        at each login of an identity whose batch was not
                        acknowledged, one new mail ("new-NNN") joins its
                        waiting mail and the batch is built anew from all
                        of it; a resumed "xget" gets the new batch's bytes
                        from its offset
  --filling-mail MB     every waiting message grows by MB megabytes of body
                        lines as it is sent, which compress to almost
                        nothing: the disk-filling listing ("get") and batch
                        ("xget")
  --rate BITS           shape both directions to BITS bit/s
  --password-reply TEXT the reply line to every password request
  --scramble-key KEY    the key that unscrambles the passwords of "chpw"
  --rtt S               add S seconds before each reply
  --drip S              answer as usual, but send every block of mail (a
                        download batch, a listed file, the connection
                        table) one byte every S seconds
  --drip-up S           take every uploaded block 1024 bytes every S
                        seconds, through a small receive buffer
  --drip-listing S      send the listing of "get" one byte every S seconds
Every wait is bounded (--idle seconds without a byte ends a connection).
"""
import argparse
import bz2
import os
import signal
import socket
import struct
import sys
import threading
import time


class Connection:
    def __init__(self, sim, sock, number):
        self.sim = sim
        self.sock = sock
        self.number = number
        self.up = 0
        self.down = 0
        self.closed = False
        base = os.path.join(sim.data, "transcript", "%03d" % number)
        self.up_file = open(base + ".up", "wb")
        self.down_file = open(base + ".down", "wb")
        self.pending = b""
        self.user = None

    # --- bytes each way, with the cut switches
    def recv(self, n=4096):
        opts = self.sim.opts
        if opts.close_after_up is not None:
            n = min(n, opts.close_after_up - self.up)
            if n <= 0:
                raise EOFError("cut after %d bytes up" % self.up)
        data = self.sock.recv(n)
        if not data:
            raise EOFError("client closed")
        if opts.rate:
            time.sleep(len(data) * 8.0 / opts.rate)
        self.up += len(data)
        self.up_file.write(data)
        self.up_file.flush()
        return data

    def send(self, data):
        opts = self.sim.opts
        if opts.silent:
            return
        if opts.delay:
            time.sleep(opts.delay)
        if opts.rtt and data.endswith(b"\n") and len(data) < 1200:
            time.sleep(opts.rtt)
        if opts.close_after_down is not None:
            room = opts.close_after_down - self.down
            if room < len(data):
                data = data[:max(room, 0)]
                self._send_raw(data)
                raise EOFError("cut after %d bytes down" % self.down)
        self._send_raw(data)

    def _send_raw(self, data):
        rate = self.sim.opts.rate
        if rate and len(data) > 512:
            for at in range(0, len(data), 512):
                self._send_raw(data[at:at + 512])
            return
        if rate and data:
            time.sleep(len(data) * 8.0 / rate)
        if data:
            # Recorded first: the client may look at the record as soon as
            # it has the bytes.
            self.down_file.write(data)
            self.down_file.flush()
            self.down += len(data)
            self.sock.sendall(data)

    def send_block(self, data):
        """A block of mail: with --drip, one byte at a time."""
        self.drip(data, self.sim.opts.drip)

    def drip(self, data, seconds):
        """The bytes one at a time, `seconds` apart (0: at once)."""
        if not seconds:
            self.send(data)
            return
        for at in range(len(data)):
            time.sleep(seconds)
            self.send(data[at:at + 1])

    def line(self, text):
        self.send(text.encode("latin-1") + b"\n")

    def read_line(self):
        while b"\n" not in self.pending:
            if len(self.pending) > 65536:
                raise EOFError("line too long")
            self.pending += self.recv()
        line, _, self.pending = self.pending.partition(b"\n")
        return line.rstrip(b"\r").decode("latin-1")

    def read_block(self, n):
        while len(self.pending) < n:
            want = min(65536, n - len(self.pending))
            if self.sim.opts.drip_up:
                time.sleep(self.sim.opts.drip_up)
                want = min(want, 1024)
            self.pending += self.recv(want)
        block, self.pending = self.pending[:n], self.pending[n:]
        return block

    def close(self):
        for f in (self.up_file, self.down_file):
            f.close()
        try:
            self.sock.close()
        except OSError:
            pass


class Simulator:
    def __init__(self, opts):
        self.opts = opts
        self.data = opts.data
        os.makedirs(os.path.join(self.data, "transcript"), exist_ok=True)
        self.lock = threading.Lock()
        self.connections = 0
        self.hrtb = 0
        self.closed_count = 0
        self.logins = []
        self.commands = []
        self.cuts = 0
        self.lost_acks = 0
        self.accounts = self.read_accounts()
        self.login_count = 0
        self.handlers = {"login": self.cmd_login, "BYE": self.cmd_bye, "hrtb": self.cmd_hrtb,
                         "xini": self.cmd_xini, "wp": self.cmd_wp, "get": self.cmd_get,
                         "xsend": self.cmd_xsend, "xget": self.cmd_xget, "xack": self.cmd_xack,
                         "xsvrrst": self.cmd_xsvrrst, "ACK": self.cmd_ack,
                         "rcpw": self.cmd_rcpw, "chpw": self.cmd_chpw}
        os.makedirs(os.path.join(self.data, "state"), exist_ok=True)

    def read_accounts(self):
        accounts = {}
        path = os.path.join(self.data, "accounts")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for row in f:
                    parts = row.split()
                    if len(parts) >= 2:
                        accounts[parts[0]] = parts[1]
        return accounts

    def note_stored(self, user, taken):
        """Appends a line per file taken: (name, byte count)."""
        with self.lock:
            with open(os.path.join(self.data, "stored"), "a", encoding="utf-8", errors="surrogateescape") as f:
                for name, size in taken:
                    f.write("%s %s %d\n" % (user, name, size))

    def write_stats(self):
        with self.lock:
            text = "connections %d\nclosed %d\nhrtb %d\nlogins %s\ncommands %s\n" % (
                self.connections, self.closed_count, self.hrtb, ",".join(self.logins), ",".join(self.commands))
            tmp = os.path.join(self.data, "stats.tmp")
            with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(text)
            os.replace(tmp, os.path.join(self.data, "stats"))

    # --- commands
    def cmd_login(self, conn, words):
        if len(words) < 6:
            conn.line("ERROR bad login")
            conn.line("OK")
            return
        # The line is read byte for byte; names and passwords are UTF-8 text,
        # as in the accounts file.
        user, password = (w.encode("latin-1").decode("utf-8", "surrogateescape") for w in words[1:3])
        with self.lock:
            self.logins.append(user)
            self.login_count += 1
            number = self.login_count
        ok = not self.opts.refuse_logins and self.accounts.get(user) == password
        if self.opts.refuse_identity == number:
            ok = False
        if self.opts.refuse_first and number <= self.opts.refuse_first:
            ok = False
        if self.opts.long_line:
            conn.line("chk " + "9" * 1196)
            conn.line("OK")
            return
        if not ok:
            conn.line("ERROR invalid login")
            if not self.opts.one_line:
                conn.line("OK")
            return
        conn.user = user
        if self.opts.rebuild_pending and self.read_state(user.lower(), "pending") is not None:
            self.rebuild_pending(user.lower())
        conn.line(self.opts.status if self.opts.status is not None else self.status_line(user.lower()))
        if not self.opts.one_line:
            conn.line("OK")
        with self.lock:
            cut = self.cuts < self.opts.cut_after_logins
            if cut:
                self.cuts += 1
        if cut:
            raise EOFError("cut after login")

    # --- state
    @staticmethod
    def folded_sum16(data):
        s = sum(data) & 0xFFFFFFFF
        t = (s & 0xFFFF) + (s >> 16)
        return (t & 0xFFFF) + (t >> 16)

    def net_ini(self):
        path = self.opts.xini_block or self.opts.xini_table or os.path.join(self.data, "Net.Ini")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            table = f.read()
        if self.opts.xini_repeat_key and not self.opts.xini_block:
            table = self.repeat_first_entry(table)
        return table

    @staticmethod
    def repeat_first_entry(table):
        lines = table.splitlines()
        for at, row in enumerate(lines):
            if row.startswith(b"["):
                entry = next((e for e in lines[at + 1:] if b"=" in e and not e.startswith(b"[")), None)
                if entry is not None:
                    return table.rstrip(b"\n") + b"\n" + row + b"\n" + entry + b"\n"
        return table

    def waiting(self, user):
        folder = os.path.join(self.data, "mail", user)
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))

    def state_path(self, user, name):
        return os.path.join(self.data, "state", "%s.%s" % (user, name))

    def read_state(self, user, name, default=None):
        path = self.state_path(user, name)
        if not os.path.exists(path):
            return default
        with open(path, "rb") as f:
            return f.read()

    def write_state(self, user, name, data):
        path = self.state_path(user, name)
        if data is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)

    def status_line(self, user):
        table = self.net_ini()
        table_sum = self.folded_sum16(table) if table is not None else 0
        pending = 1 if self.read_state(user, "pending") is not None else 0
        held = len(self.read_state(user, "upload", b""))
        last = int(self.read_state(user, "lastsum", b"0"))
        return "chk %d %d %d %d %d" % (pending, held, len(self.waiting(user)), last, table_sum)

    # --- block-restart upload
    def cmd_xsend(self, conn, words):
        user = (conn.user or "-").lower()
        length, resume = int(words[2]), int(words[3]) if len(words) > 3 else 0
        held = self.read_state(user, "upload", b"") if resume else b""
        got = b""
        try:
            while len(got) < length:
                want = min(65536, length - len(got))
                if self.opts.cut_upload_at is not None:
                    want = min(want, self.opts.cut_upload_at - len(held) - len(got))
                    if want <= 0:
                        raise EOFError("cut upload")
                got += conn.read_block(want)
        finally:
            self.write_state(user, "upload", held + got)
        batch = held + got
        try:
            records = self.parse_upload(bz2.decompress(batch))
        except (OSError, ValueError, EOFError) as e:
            self.write_state(user, "upload", None)
            conn.line("ERROR bad batch: %s" % e)
            conn.line("OK")
            return
        folder = os.path.join(self.data, "batches", user)
        os.makedirs(folder, exist_ok=True)
        number = len(os.listdir(folder)) + 1
        target = os.path.join(folder, "%03d" % number)
        os.makedirs(target)
        with open(os.path.join(target, "client.x.bz2"), "wb") as f:
            f.write(batch)
        for index, (header, data) in enumerate(records):
            with open(os.path.join(target, "%03d.header" % index), "wb") as f:
                f.write(header)
            with open(os.path.join(target, "%03d.data" % index), "wb") as f:
                f.write(data)
        self.write_state(user, "upload", None)
        self.write_state(user, "lastsum", b"%d" % self.folded_sum16(batch))
        self.note_stored(user, [(header.split(b" ")[0].decode("utf-8", "surrogateescape"), len(data))
                                for header, data in records if b" fetch " not in header])
        if self.opts.lose_upload_ack:
            raise EOFError("lost ack")
        conn.line("ACK")
        conn.line("OK")

    @staticmethod
    def parse_upload(raw):
        records = []
        at = 0
        while at < len(raw):
            end = raw.index(b"\n", at)
            header = raw[at:end]
            fields = header.split(b" ")
            size = int(fields[1]) if b" fetch " not in header else int(fields[1])
            data = raw[end + 1:end + 1 + size]
            if len(data) != size:
                raise ValueError("record %r runs past the batch" % header)
            records.append((header, data))
            at = end + 1 + size
        return records

    def filled(self, mail):
        """A waiting message as sent: grown by --filling-mail megabytes."""
        if not self.opts.filling_mail:
            return mail
        return mail + (b"x" * 1023 + b"\n") * (self.opts.filling_mail * 1024)

    # --- block-restart download
    def build_download(self, user):
        names = self.waiting(user)
        if self.opts.download_batch:
            with open(self.opts.download_batch, "rb") as f:
                return names, f.read()
        folder = os.path.join(self.data, "mail", user)
        listed = self.opts.index_names.split(",") if self.opts.index_names else []
        index, payload = b"", b""
        for i, n in enumerate(names):
            with open(os.path.join(folder, n), "rb") as f:
                body = self.filled(f.read())
            size = len(body) + (7 if self.opts.bad_sizes and i == 0 else 0)
            if self.opts.index_off_by and (n == self.opts.off_by_name if self.opts.off_by_name else i == 0):
                size += self.opts.index_off_by
            name = listed[i] if i < len(listed) else n
            index += b"%s %d\n" % (name.encode(), size)
            payload += body
        raw = index + b"\n" + payload
        packed = bz2.compress(raw, 9)
        if self.opts.corrupt_file:
            cut = len(packed) // 2
            packed = packed[:cut] + bytes((b ^ 0x55) for b in packed[cut:cut + 16]) + packed[cut + 16:]
        if self.opts.truncate_file:
            packed = packed[:len(packed) * 2 // 3]
        return names, packed

    def arrive(self, user):
        number = int(self.read_state(user, "arrivals", b"0")) + 1
        self.write_state(user, "arrivals", b"%d" % number)
        folder = os.path.join(self.data, "mail", user)
        os.makedirs(folder, exist_ok=True)
        text = "From: arrival%03d@far.example\nTo: %s@ship.example\nSubject: new %03d\n\nArrived %03d\n" % (
            number, user, number, number)
        with open(os.path.join(folder, "new-%03d" % number), "w") as f:
            f.write(text)

    def rebuild_pending(self, user):
        """New mail joins a batch that waits: the batch is built anew from
        all the waiting mail, as it would be for "xget 0"."""
        self.arrive(user)
        names, packed = self.build_download(user)
        self.write_state(user, "pending", packed)
        self.write_state(user, "pending_names", "\n".join(names).encode())

    def drop_pending(self, user):
        listed = self.read_state(user, "pending_names", b"")
        for n in listed.decode().split("\n"):
            path = os.path.join(self.data, "mail", user, n)
            if n and os.path.exists(path):
                os.remove(path)
        self.write_state(user, "pending", None)
        self.write_state(user, "pending_names", None)

    def cmd_xget(self, conn, words):
        user = (conn.user or "-").lower()
        offset = int(words[1]) if len(words) > 1 else 0
        packed = self.read_state(user, "pending")
        count = -1
        if packed is None or offset == 0:
            if self.opts.new_mail_at_xget:
                self.arrive(user)
            names, packed = self.build_download(user)
            count = len(names)
            if count == 0:
                conn.line("server.x.bz2 0 0")
                conn.line("no mail")
                return
            self.write_state(user, "pending", packed)
            self.write_state(user, "pending_names", "\n".join(names).encode())
        rest = packed[offset:]
        conn.line("server.x.bz2 %d %d" % (len(rest), count))
        conn.line("batch follows")
        if self.opts.cut_download_at is not None and self.opts.cut_download_at < len(rest):
            conn.send(rest[:self.opts.cut_download_at])
            self.break_off(conn)
        conn.send_block(rest)
        conn.expect_ack = True

    def wait_until_read(self, conn):
        """Waits (up to --idle) until every byte sent has left this end and
        the client has read it, as the kernel's table of TCP sockets shows
        (send queue here and receive queue there both empty)."""
        here = conn.sock.getsockname()[1]
        there = conn.sock.getpeername()[1]
        deadline = time.time() + self.opts.idle
        while time.time() < deadline:
            queues = {}
            with open("/proc/net/tcp") as f:
                next(f)
                for row in f:
                    fields = row.split()
                    local, remote = int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)
                    tx, rx = (int(v, 16) for v in fields[4].split(":"))
                    queues[(local, remote)] = (tx, rx)
            if queues.get((here, there), (1, 1))[0] == 0 and queues.get((there, here), (1, 1))[1] == 0:
                return
            time.sleep(0.005)

    def break_off(self, conn):
        mode = self.opts.cut_mode
        if mode == "kill":
            os.kill(os.getpid(), signal.SIGKILL)
        if mode == "reset":
            # A reset drops what the client has not read yet: wait until it
            # has read every byte sent, so the cut is at a known byte.
            self.wait_until_read(conn)
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif mode == "silent":
            # Bounded by --idle, like every wait.
            try:
                while conn.sock.recv(4096):
                    pass
            except OSError:
                pass
        raise EOFError("download broken off (%s)" % mode)

    def cmd_xack(self, conn, words):
        user = (conn.user or "-").lower()
        packed = self.read_state(user, "pending")
        if packed is not None and len(words) > 1 and int(words[1]) == self.folded_sum16(packed):
            self.drop_pending(user)

    def cmd_xsvrrst(self, conn, words):
        conn.line("OK reset")

    def cmd_ack(self, conn, words):
        user = (conn.user or "-").lower()
        if self.opts.ignore_ack:
            return
        if self.read_state(user, "pending") is not None:
            self.drop_pending(user)

    def cmd_xini(self, conn, words):
        table = self.net_ini() or b""
        packed = table if self.opts.xini_block else bz2.compress(table, 9)
        if self.opts.corrupt_xini:
            packed = b"BZh9" + b"\x00" * max(0, len(packed) - 4)
        conn.line("%d" % len(packed))
        conn.line("OK")
        conn.send_block(packed)

    def cmd_wp(self, conn, words):
        count = int(words[1]) if len(words) > 1 else 0
        bad = []
        taken = []
        for _ in range(count):
            line = conn.read_line().split(" ")
            if len(line) != 3 or line[0] != "send":
                bad.append("bad send line")
                continue
            name, length = line[1], int(line[2])
            block = conn.read_block(length)
            try:
                unpacked = len(bz2.decompress(block))
                taken.append((os.path.basename(name)[:-4] if name.endswith(".bz2") else os.path.basename(name),
                              unpacked))
            except (OSError, ValueError, EOFError):
                bad.append(name)
            store = os.path.join(self.data, "store", (conn.user or "-").lower())
            os.makedirs(store, exist_ok=True)
            with open(os.path.join(store, os.path.basename(name)), "wb") as f:
                f.write(block)
        if self.opts.refuse_upload:
            bad.append("refused")
        if bad:
            conn.line("ERROR bad file %s" % ",".join(bad))
        else:
            self.note_stored((conn.user or "-").lower(), taken)
            conn.line("OK")
        conn.line("OK")

    def cmd_get(self, conn, words):
        window = int(words[1]) if len(words) > 1 else 1
        user = (conn.user or "-").lower()
        folder = os.path.join(self.data, "mail", user)
        files = self.waiting(user)
        names = self.opts.list_names.split(",") if self.opts.list_names else []
        entries = []
        for i, f in enumerate(files):
            with open(os.path.join(folder, f), "rb") as fh:
                packed = bz2.compress(self.filled(fh.read()), 9)
            if self.opts.plain_file == i + 1:
                with open(os.path.join(folder, f), "rb") as fh:
                    packed = self.filled(fh.read())
            if self.opts.corrupt_file == i + 1:
                packed = b"BZh9" + bytes((x * 7 + 3) & 0xFF for x in range(len(packed) - 4))
            if self.opts.corrupt_files and self.opts.corrupt_files[0] <= i + 1 <= self.opts.corrupt_files[1]:
                packed = b"BZh9" + b"bad file %d " % (i + 1) + bytes((x * 7 + 3) & 0xFF for x in range(len(packed)))
            if self.opts.bomb_file == i + 1:
                bomb = os.path.join(os.path.dirname(os.path.abspath(__file__)), "message-bomb-500MB.bz2")
                with open(bomb, "rb") as fh:
                    packed = fh.read()
            listed = names[i] if i < len(names) else f + ".bz2"
            if self.opts.rename_listed == i + 1:
                number = int(self.read_state(user, "listings", b"0")) + 1
                self.write_state(user, "listings", b"%d" % number)
                listed = "%s-%d.bz2" % (f, number)
            entries.append((f, listed, packed))
        def listing(text):
            conn.drip(text.encode("latin-1") + b"\n", self.opts.drip_listing)

        for i, (_, listed, packed) in enumerate(entries):
            size = self.opts.listed_size if i == 0 and self.opts.listed_size is not None else len(packed)
            listing("%s %d" % (listed, size))
        if self.opts.endless_listing:
            n = 0
            while True:
                n += 1
                listing("endless%09d.bz2 %d" % (n, 100 + n % 900))
        listing("")
        if window <= 0:
            window = max(1, len(entries))
        for start in range(0, len(entries), window):
            part = entries[start:start + window]
            for index, (_, _, packed) in enumerate(part):
                if self.opts.truncate_file == start + index + 1:
                    conn.send(packed[:len(packed) // 2])
                    raise EOFError("truncated")
                conn.send_block(packed)
            reply = conn.read_line()
            if reply != "ACK":
                return
            with self.lock:
                lose = self.lost_acks < self.opts.lose_get_ack
                if lose:
                    self.lost_acks += 1
            if lose:
                raise EOFError("lost ACK")
            for f, _, _ in part:
                os.remove(os.path.join(folder, f))

    # --- password requests (no login before them)
    def descramble(self, data):
        key = self.opts.scramble_key.encode("latin-1")
        return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))

    def record_request(self, text):
        with self.lock:
            with open(os.path.join(self.data, "requests"), "ab") as f:
                f.write(text + b"\n")

    def cmd_rcpw(self, conn, words):
        dealer, account = words[1], words[2]
        self.record_request(("rcpw %s %s" % (dealer, account)).encode("latin-1"))
        if self.opts.password_reply:
            conn.line(self.opts.password_reply)
        elif account in self.accounts:
            conn.line("ACK password mailed")
        else:
            conn.line("NACK unknown account")

    def cmd_chpw(self, conn, words):
        # The passwords are raw bytes: split the line by its markers.
        raw = " ".join(words[3:]).encode("latin-1")
        parts = raw.split(b"@@@@@@")
        old, new = self.descramble(parts[0]), self.descramble(parts[1] if len(parts) > 1 else b"")
        dealer, account = words[1], words[2]
        self.record_request(b"chpw " + dealer.encode() + b" " + account.encode() + b" " + old + b" " + new)
        if self.opts.password_reply:
            conn.line(self.opts.password_reply)
        elif self.accounts.get(account, "").encode("latin-1") == old:
            self.accounts[account] = new.decode("latin-1")
            conn.line("ACK changed")
        else:
            conn.line("ERROR wrong password")

    def cmd_bye(self, conn, words):
        conn.line(self.opts.bye_reply)
        raise EOFError("bye")

    def cmd_hrtb(self, conn, words):
        with self.lock:
            self.hrtb += 1

    def serve(self, sock, number):
        conn = Connection(self, sock, number)
        sock.settimeout(self.opts.idle)
        try:
            while True:
                text = conn.read_line()
                words = text.split(" ")
                with self.lock:
                    self.commands.append(words[0])
                self.write_stats()
                if self.opts.silent:
                    continue
                handler = self.handlers.get(words[0])
                if handler is None:
                    conn.line("ERROR unknown command")
                    continue
                handler(conn, words)
                self.write_stats()
        except (EOFError, OSError, socket.timeout):
            pass
        finally:
            conn.close()
            with self.lock:
                self.closed_count += 1
            self.write_stats()

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.opts.drip_up:
            # Small, so that the client's writes wait for what is read.
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        listener.bind(("127.0.0.1", self.opts.port))
        listener.listen(16)
        self.write_stats()
        tmp = os.path.join(self.data, "port.tmp")
        with open(tmp, "w") as f:
            f.write(str(listener.getsockname()[1]))
        os.replace(tmp, os.path.join(self.data, "port"))
        deadline = time.time() + self.opts.lifetime
        listener.settimeout(1.0)
        while time.time() < deadline:
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            with self.lock:
                self.connections += 1
                number = self.connections
            self.write_stats()
            threading.Thread(target=self.serve, args=(sock, number), daemon=True).start()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", required=True, help="folder of accounts, transcripts and stats")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--status", help="first reply line of a good login")
    p.add_argument("--refuse-logins", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--one-line", action="store_true")
    p.add_argument("--close-after-up", type=int)
    p.add_argument("--close-after-down", type=int)
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--long-line", action="store_true")
    p.add_argument("--bye-reply", default="BYE")
    p.add_argument("--cut-after-logins", type=int, default=0)
    p.add_argument("--refuse-identity", type=int)
    p.add_argument("--refuse-first", type=int)
    p.add_argument("--corrupt-file", type=int)
    p.add_argument("--corrupt-files", type=lambda text: tuple(int(n) for n in text.split("-", 1)))
    p.add_argument("--truncate-file", type=int)
    p.add_argument("--list-names")
    p.add_argument("--rename-listed", type=int, help="list file N under a new name at every listing")
    p.add_argument("--bomb-file", type=int)
    p.add_argument("--plain-file", type=int)
    p.add_argument("--endless-listing", action="store_true")
    p.add_argument("--listed-size", type=int)
    p.add_argument("--lose-get-ack", type=int, default=0)
    p.add_argument("--corrupt-xini", action="store_true")
    p.add_argument("--xini-table")
    p.add_argument("--xini-block")
    p.add_argument("--xini-repeat-key", action="store_true")
    p.add_argument("--refuse-upload", action="store_true")
    p.add_argument("--cut-upload-at", type=int)
    p.add_argument("--lose-upload-ack", action="store_true")
    p.add_argument("--cut-download-at", type=int)
    p.add_argument("--cut-mode", choices=("close", "reset", "silent", "kill"), default="close")
    p.add_argument("--download-batch")
    p.add_argument("--ignore-ack", action="store_true")
    p.add_argument("--bad-sizes", action="store_true")
    p.add_argument("--index-names")
    p.add_argument("--index-off-by", type=int, default=0)
    p.add_argument("--off-by-name")
    p.add_argument("--new-mail-at-xget", action="store_true")
    p.add_argument("--rebuild-pending", action="store_true")
    p.add_argument("--filling-mail", type=int, default=0)
    p.add_argument("--rate", type=float, default=0.0)
    p.add_argument("--password-reply")
    p.add_argument("--scramble-key", default="Qm7#vRt2Lp!Zx9Wk&Nh4Yd*Jc6Bf%Gs1Tq@Ue8Hr^Vw3Mz(Po5Ka)Xi0DlE")
    p.add_argument("--rtt", type=float, default=0.0)
    p.add_argument("--drip", type=float, default=0.0)
    p.add_argument("--drip-up", type=float, default=0.0)
    p.add_argument("--drip-listing", type=float, default=0.0)
    p.add_argument("--idle", type=float, default=30.0, help="seconds a connection may stay silent")
    p.add_argument("--lifetime", type=float, default=600.0, help="seconds before the simulator ends itself")
    opts = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    Simulator(opts).run()


if __name__ == "__main__":
    main()
