#!/usr/bin/env python3
"""Line-device simulator: an AT modem server or the accelerator router.

Listens on 127.0.0.1 on a free port (or --port) and writes the port number to
--port-file once it is ready. Every line received (up to LF, CR LF cut) is
recorded in --record as one JSON object per line: {"conn": n, "t": seconds,
"line": text}. Replies come from a JSON rule file:

  {"echo": false,
   "rules": [{"match": "ATZ", "prefix": false, "reply": "OK\\r\\n",
              "delay": 0.0, "pieces": ["CONN", "ECT\\r\\n"], "piece_delay": 0.3}],
   "default": null}

The first rule whose match equals the line (or starts it, with "prefix")
answers; "pieces" send the reply in several writes, "piece_delay" apart;
"default" answers lines no rule matches (null: no answer). With "echo" the
line itself (and CR LF) goes back first.

--mode: normal; refuse (the port refuses connections); noanswer (the accept
queue is kept full, so a connect never completes); silence (record, never
answer); chatter (send text endlessly); blanks (send blank lines and
blanks without a pause); ring (send "RING" every 0.3 s); close (close each
connection at once). In the three sending modes received lines are still
recorded. All waits are bounded by --lifetime seconds.
"""
import argparse
import json
import socket
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rules", default=None)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--mode", default="normal",
                    choices=["normal", "refuse", "noanswer", "silence", "chatter", "blanks", "ring",
                             "close"])
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--port", type=int, default=0, help="the port to listen on (0: a free one)")
    args = ap.parse_args()

    rules = {"echo": False, "rules": [], "default": None}
    if args.rules:
        with open(args.rules) as f:
            rules.update(json.load(f))

    start = time.time()
    lock = threading.Lock()
    rec = open(args.record, "a")

    def record(conn, line):
        with lock:
            rec.write("%d\t%.3f\t%s\n" % (conn, time.time() - start, line))
            rec.flush()

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    port = srv.getsockname()[1]
    keep = []
    if args.mode == "refuse":
        pass  # bound, never listening: connects are refused
    elif args.mode == "noanswer":
        srv.listen(0)
        for _ in range(3):  # fill the accept queue so new SYNs are dropped
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            keep.append(c)
        time.sleep(0.2)
    else:
        srv.listen(8)

    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(port))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)

    def reply_for(line):
        for r in rules["rules"]:
            m = r.get("match", "")
            if (r.get("prefix") and line.startswith(m)) or line == m:
                return r
        if rules.get("default") is not None:
            return {"reply": rules["default"]}
        return None

    # What the sending modes send, and how often.
    floods = {"chatter": (b"RING chatter line " * 1024 + b"\r\n", 0.01),
              "blanks": (b"\r\n  \r\n \r\n", 0.001),
              "ring": (b"RING\r\n", 0.3)}

    def serve(conn, n):
        flood = floods.get(args.mode)
        conn.settimeout(flood[1] if flood else 1.0)
        buf = b""
        if args.mode == "close":
            conn.close()
            return
        while time.time() - start < args.lifetime:
            if flood:
                try:
                    conn.sendall(flood[0])
                except OSError:
                    break
            try:
                data = conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            buf += data
            while b"\n" in buf:
                raw, buf = buf.split(b"\n", 1)
                line = raw.rstrip(b"\r").decode("utf-8", "replace")
                record(n, line)
                if args.mode != "normal":
                    continue
                out = []
                if rules.get("echo"):
                    out.append((0.0, raw.rstrip(b"\r") + b"\r\n"))
                r = reply_for(line)
                if r is not None:
                    if r.get("delay"):
                        time.sleep(float(r["delay"]))
                    if "pieces" in r:
                        for i, p in enumerate(r["pieces"]):
                            out.append((float(r.get("piece_delay", 0.3)) if i else 0.0, p.encode()))
                    else:
                        out.append((0.0, r.get("reply", "").encode()))
                try:
                    for d, b in out:
                        if d:
                            time.sleep(d)
                        if b:
                            conn.sendall(b)
                except OSError:
                    break
        conn.close()

    if args.mode in ("refuse", "noanswer"):
        time.sleep(args.lifetime)
        return
    srv.settimeout(0.5)
    n = 0
    while time.time() - start < args.lifetime:
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        n += 1
        threading.Thread(target=serve, args=(c, n), daemon=True).start()


if __name__ == "__main__":
    main()
