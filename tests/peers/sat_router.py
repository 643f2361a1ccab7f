#!/usr/bin/env python3
"""Satellite-router simulator: 20-byte big-endian frame headers and XML
payloads on 127.0.0.1, one connection at a time kept open.

Listens on a free port (or --port) and writes it to --port-file when ready. Records to --record, one line per
request: "REQ<TAB>type<TAB>command<TAB>hex of the whole frame", and for a
Config request one line per variable "VAR<TAB>name<TAB>hex of the text that
xml.etree read" (a payload xml.etree cannot read gives "BADXML").

--config (JSON) settles the replies:
  states        WAN states the Status requests report in turn (the last
                one repeats)                                   [0]
  reboot_needed RebootNeeded of every Status reply             0
  status_type   reply type of a Status reply                   2
  ss            Diag SS value ("invalid", "-1", "87"...)       "87"
  salt, hwaddr, first   Info fields; first null leaves it out
  password      device password; null: last six of hwaddr
  errors        {"type,command": code}, or
                {"type,command": [code, code...]} in turn
  split_header, split_payload   send a reply in 3-byte pieces, 0.01 s apart
  multi_frame   send an XML reply as three frames
  huge          announce a 2 GiB payload
  silence       read and record, never answer
  silent        ["type,command", ...]: such requests are recorded and never
                answered
  zero_frames   answer every request with frames of one zero byte, without
                end
All waits are bounded by --lifetime seconds.
"""
import argparse
import hashlib
import json
import os
import socket
import struct
import threading
import time
import xml.etree.ElementTree as ET


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--config", default=None)
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--port", type=int, default=0, help="the port to listen on (0: a free one)")
    args = ap.parse_args()
    cfg = {"states": [0], "reboot_needed": 0, "status_type": 2, "ss": "87", "salt": "abc",
           "hwaddr": "00:11:22:33:44:55", "first": "1,0,0", "password": None, "errors": {},
           "split_header": False, "split_payload": False, "multi_frame": False, "huge": False,
           "silence": False, "silent": [], "zero_frames": False}
    if args.config:
        with open(args.config) as f:
            cfg.update(json.load(f))
    start = time.time()
    rec = open(args.record, "a")
    lock = threading.Lock()
    states = list(cfg["states"])
    errors = {k: (list(v) if isinstance(v, list) else v) for k, v in cfg["errors"].items()}

    def record(text):
        with lock:
            rec.write(text + "\n")
            rec.flush()

    def password():
        if cfg["password"] is not None:
            return cfg["password"]
        return cfg["hwaddr"][-6:]

    def expected_credential():
        salt = cfg["salt"].encode()
        block = salt + password().encode()
        block = block + b"\x01" * (64 - len(block))
        return cfg["salt"] + hashlib.md5(block[:64]).hexdigest()

    def error_for(t, c):
        key = "%d,%d" % (t, c)
        v = errors.get(key, 0)
        if isinstance(v, list):
            return v.pop(0) if v else 0
        return v

    def send(conn, t, c, err, payload):
        body = payload.encode()
        if cfg["multi_frame"] and len(body) > 3:
            n = len(body) // 3
            parts = [body[:n], body[n:2 * n], body[2 * n:]]
        else:
            parts = [body]
        for p in parts:
            length = 0x7FFFFFFF if cfg["huge"] else len(p)
            frame = struct.pack(">5I", t, c, 2, err, length) + p
            if cfg["split_header"] or cfg["split_payload"]:
                for i in range(0, len(frame), 3):
                    conn.sendall(frame[i:i + 3])
                    time.sleep(0.01)
            else:
                conn.sendall(frame)

    def answer(conn, t, c, payload):
        err = error_for(t, c)
        if (t, c) == (1, 0):
            try:
                cred = ET.fromstring(payload).findtext("Credentials") or ""
            except ET.ParseError:
                cred = ""
            if cred != expected_credential():
                err = err or 1
            send(conn, 1, 0, err, "")
        elif (t, c) == (2, 2):
            state = states.pop(0) if len(states) > 1 else states[0]
            send(conn, cfg["status_type"], 2, err,
                 "<Status><Router><RebootNeeded>%d</RebootNeeded></Router><Interface name=\"USB1\">"
                 "<ConnState>%d</ConnState></Interface></Status>" % (cfg["reboot_needed"], state))
        elif (t, c) == (2, 3):
            first = "" if cfg["first"] is None else "<First>%s</First>" % cfg["first"]
            send(conn, 2, 3, err, "<Info><Router><Salt>%s</Salt><HWAddr>%s</HWAddr>%s</Router></Info>"
                 % (cfg["salt"], cfg["hwaddr"], first))
        elif (t, c) == (2, 7):
            send(conn, 2, 7, err, "<Diag><Interface name=\"USB1\"><var name=\"SS\">%s</var>"
                 "<var name=\"CS\">3</var></Interface></Diag>" % cfg["ss"])
        else:
            if (t, c) == (3, 1):
                try:
                    for v in ET.fromstring(payload):
                        record("VAR\t%s\t%s" % (v.get("name") or v.get("Name"), (v.text or "").encode().hex()))
                except ET.ParseError:
                    record("BADXML")
            send(conn, t, c, err, "")

    def read_exact(conn, n):
        data = b""
        while len(data) < n:
            if time.time() - start > args.lifetime:
                return None
            try:
                chunk = conn.recv(n - len(data))
            except socket.timeout:
                continue
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def serve(conn):
        conn.settimeout(0.5)
        while True:
            head = read_exact(conn, 20)
            if head is None:
                break
            t, c, third, err, length = struct.unpack(">5I", head)
            body = read_exact(conn, length) if length else b""
            if body is None:
                break
            record("REQ\t%d\t%d\t%s" % (t, c, (head + body).hex()))
            if cfg["silence"] or "%d,%d" % (t, c) in cfg["silent"]:
                continue
            if cfg["zero_frames"]:
                frame = struct.pack(">5I", t, c, 2, 0, 1) + b"\0"
                try:
                    while time.time() - start < args.lifetime:
                        conn.sendall(frame)
                        time.sleep(0.001)
                except OSError:
                    pass
                break
            try:
                answer(conn, t, c, body.decode("utf-8", "replace"))
            except OSError:
                break
        conn.close()

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(4)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    srv.settimeout(0.5)
    while time.time() - start < args.lifetime:
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(c,), daemon=True).start()


if __name__ == "__main__":
    main()
