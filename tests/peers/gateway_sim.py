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

Records, in DATA:
  transcript/NNN.up, transcript/NNN.down   the exact bytes of connection NNN
  stats                                    "connections N", "hrtb N",
                                           "logins user,user", "commands ..."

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
Every wait is bounded (--idle seconds without a byte ends a connection).
"""
import argparse
import os
import signal
import socket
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
        if opts.close_after_down is not None:
            room = opts.close_after_down - self.down
            if room < len(data):
                data = data[:max(room, 0)]
                self._send_raw(data)
                raise EOFError("cut after %d bytes down" % self.down)
        self._send_raw(data)

    def _send_raw(self, data):
        # Recorded before it goes out: a client that has read it may look
        # at the transcript at once.
        if data:
            self.down_file.write(data)
            self.down_file.flush()
            self.down += len(data)
            self.sock.sendall(data)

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
            self.pending += self.recv(min(65536, n - len(self.pending)))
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
        self.logins = []
        self.commands = []
        self.cuts = 0
        self.accounts = self.read_accounts()
        self.handlers = {"login": self.cmd_login, "BYE": self.cmd_bye, "hrtb": self.cmd_hrtb}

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

    def write_stats(self):
        with self.lock:
            text = "connections %d\nhrtb %d\nlogins %s\ncommands %s\n" % (
                self.connections, self.hrtb, ",".join(self.logins), ",".join(self.commands))
            tmp = os.path.join(self.data, "stats.tmp")
            with open(tmp, "w") as f:
                f.write(text)
            os.replace(tmp, os.path.join(self.data, "stats"))

    # --- commands
    def cmd_login(self, conn, words):
        if len(words) < 6:
            conn.line("ERROR bad login")
            conn.line("OK")
            return
        user, password = words[1], words[2]
        with self.lock:
            self.logins.append(user)
        ok = not self.opts.refuse_logins and self.accounts.get(user) == password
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
        conn.line(self.opts.status)
        if not self.opts.one_line:
            conn.line("OK")
        with self.lock:
            cut = self.cuts < self.opts.cut_after_logins
            if cut:
                self.cuts += 1
        if cut:
            raise EOFError("cut after login")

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
            self.write_stats()

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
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
    p.add_argument("--status", default="chk 0 0 0 0 0", help="first reply line of a good login")
    p.add_argument("--refuse-logins", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--one-line", action="store_true")
    p.add_argument("--close-after-up", type=int)
    p.add_argument("--close-after-down", type=int)
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--long-line", action="store_true")
    p.add_argument("--bye-reply", default="BYE")
    p.add_argument("--cut-after-logins", type=int, default=0)
    p.add_argument("--idle", type=float, default=30.0, help="seconds a connection may stay silent")
    p.add_argument("--lifetime", type=float, default=600.0, help="seconds before the simulator ends itself")
    opts = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    Simulator(opts).run()


if __name__ == "__main__":
    main()
