"""A program on this computer driving the gateway's control port.

Usage: control_client.py <control port> <log file>
Listens for the gateway signal on 127.0.0.1:3021, runs the command table
and prints one JSON object: the reply of each step and what else it saw."""
import json
import os
import socket
import sys
import time

port, log_file = int(sys.argv[1]), sys.argv[2]
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 3021))
udp.settimeout(30)  # the signal comes at once; room for a loaded machine


def connect():
    for _ in range(100):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=20)
        except OSError:
            time.sleep(0.1)
    raise SystemExit("no control port")


def reply(sock, expect_lines=1, wait=20.0, end=b"\r\n"):
    """Reads until `expect_lines` lines ended by `end` are in, or the wait ends."""
    data = b""
    sock.settimeout(wait)
    try:
        while data.count(end) < expect_lines:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    return data.decode("latin-1")


def rest(sock, wait=0.5):
    sock.settimeout(wait)
    data = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    return data.decode("latin-1")


out = {}
c = connect()
c.sendall(b"VERSION\r\n"); out["version"] = reply(c, 2)
c.sendall(b"hello\r\n"); out["hello"] = reply(c)
c.sendall(b"status\r\n"); out["status"] = reply(c)
c.sendall(b"status\r\nversion\r\n"); out["onechunk"] = reply(c) + rest(c)
c.sendall(b"sta"); time.sleep(0.3); c.sendall(b"tus\r\n"); out["split"] = reply(c) + rest(c)
c.sendall(b"x" * 255); out["full"] = reply(c)
c.sendall(b"status\r\n"); out["afterfull"] = reply(c)

# The log stream: only bytes appended after "logger", unchanged.
s = connect()
s.sendall(b"logger\r\n"); out["logger"] = reply(s)
with open(log_file, "ab") as f:
    f.write(b"appended \xe9 line\n")
out["streamed"] = (reply(s, 1, 30, b"\n") + rest(s)).encode("latin-1").hex()
s.close()

c.sendall(b"dialup\r\n"); out["dialup"] = reply(c)
c.sendall(b"status\r\n"); out["status_up"] = reply(c)
c.sendall(b"dialup\r\n"); out["dialup_again"] = reply(c, 2)
c.sendall(b"hangup\r\n"); out["hangup"] = reply(c)
try:
    out["signal"] = udp.recv(16).hex()
except socket.timeout:
    out["signal"] = ""
c.sendall(b"hangup\r\n"); out["hangup_again"] = reply(c)
c.sendall(b"login Bob SeCret\r\n"); out["login"] = reply(c)
c.sendall(b"dialup\r\n"); out["dialup_bob"] = reply(c)
c.sendall(b"hangup\r\n"); out["hangup_bob"] = reply(c)
c.close()
print(json.dumps(out))
