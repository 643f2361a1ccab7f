#!/usr/bin/env python3
"""Hotspot-terminal simulator: SOAP 1.1 over HTTP/1.1 keep-alive on
127.0.0.1, one connection kept from dial to hang-up.

Listens on a free port (or --port) and writes it to --port-file when ready. Records to --record "CONN" for each
connection taken, and one line per
request: "REQ<TAB>SOAPAction<TAB>hex of the body<TAB>hex of the whole
request", then "CRED<TAB>hex user<TAB>hex password" and, for performTask and
setSettings, "OPT<TAB>name<TAB>hex value" per option, as xml.etree read them.

--config (JSON):
  idle        reports before the dial starts, in turn (last repeats):
              "idle", "voice", "data", "unknown", or an internet
              connection status 1..6                     ["idle"]
  started     reports after performTask 1                [1, 2, 3, 4]
  stopped     reports after performTask 0                [5, 6, "idle"]
  signal      "Iridium Signal Strength" 0..5, or null (absent)   4
  password    the terminal's password                    "plomb"
  errors      {"active call"|"lbt"|"setSettings"|"performTask": [value...]}
              error item values in turn (with an errormessage when not 0);
              a status error item comes after the status items
  end_tag     closing tag of the envelope       "</SOAP-ENV:Envelope>"
  split_end   send the reply in two writes, cut inside the end tag
  no_xml      leave out the XML declaration
  bad_item    status items of "active call" without their value
  stop_despite_error  a performTask 0 answered with an error item (errors)
              stops the call all the same                false
  flood       answer a request with no reply but, without end, "blanks"
              (blank lines and blanks) or "ring" ("RING" every 0.3 s)
Wrong credentials give error 3 "authentication failed".
"""
import argparse
import json
import os
import socket
import threading
import time
import xml.etree.ElementTree as ET

NS = {"soapenv": "http://schemas.xmlsoap.org/soap/envelope/"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--config", default=None)
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--port", type=int, default=0, help="the port to listen on (0: a free one)")
    args = ap.parse_args()
    cfg = {"idle": ["idle"], "started": [1, 2, 3, 4], "stopped": [5, 6, "idle"], "signal": 4,
           "password": "plomb", "errors": {}, "end_tag": "</SOAP-ENV:Envelope>", "split_end": False,
           "no_xml": False, "flood": None}
    if args.config:
        with open(args.config) as f:
            cfg.update(json.load(f))
    start = time.time()
    rec = open(args.record, "a")
    sequence = {"list": list(cfg["idle"])}
    errors = {k: list(v) for k, v in cfg["errors"].items()}

    def record(text):
        rec.write(text + "\n")
        rec.flush()

    def next_report():
        lst = sequence["list"]
        return lst.pop(0) if len(lst) > 1 else lst[0]

    def error_for(what):
        lst = errors.get(what)
        return str(lst.pop(0)) if lst else "0"

    def error_items(value):
        out = "<error>%s</error>" % value
        if value != "0":
            out += "<errormessage>request refused</errormessage>"
        return out

    def status_items(report):
        if cfg.get("bad_item"):
            return "<status><name>Call Status</name></status>"
        items = []
        if report == "idle":
            items.append(("Call Status", "Idle"))
        elif report == "voice":
            items += [("Call Status", "Active"), ("Call Type", "Voice")]
        elif report == "data":
            items += [("Call Status", "Active"), ("Call Type", "Data")]
        elif isinstance(report, int):
            items += [("Call Status", "Idle"), ("Internet Connection Status", str(report))]
        return "".join("<status><name>%s</name><value>%s</value></status>" % i for i in items)

    def respond(action, body):
        op = action.rsplit("/", 1)[-1].strip('"')
        try:
            root = ET.fromstring(body)
            req = root.find("soapenv:Body", NS)[0]
        except (ET.ParseError, TypeError, IndexError):
            record("BADXML")
            return "<return>" + error_items("9") + "</return>", "fault"
        user = req.findtext("userCredentials/userName") or ""
        pw = req.findtext("userCredentials/password") or ""
        record("CRED\t%s\t%s" % (user.encode().hex(), pw.encode().hex()))
        for o in req.iter("options"):
            record("OPT\t%s\t%s" % ((o.findtext("name") or "").strip(), (o.findtext("value") or "").encode().hex()))
        for o in req.iter("setRequests"):
            record("OPT\t%s\t%s" % (o.findtext("tag") or "", (o.findtext("value") or "").encode().hex()))
        if user != "plomb" or pw != cfg["password"]:
            return "<return><error>3</error><errormessage>authentication failed</errormessage></return>", op
        if op == "getStatus":
            option = req.findtext("request/options/name")
            if option == "lbt":
                err = error_for("lbt")
                sig = "" if cfg["signal"] is None else \
                    "<status><name>Iridium Signal Strength</name><value>%s</value></status>" % cfg["signal"]
                return "<return>%s%s</return>" % (sig, error_items(err)), op
            err = error_for("active call")
            return "<return>%s%s</return>" % (status_items(next_report()), error_items(err)), op
        if op == "sdk:setSettings":
            return "<return>%s</return>" % error_items(error_for("setSettings")), "setSettings"
        if op == "performTask":
            err = error_for("performTask")
            on = None
            for o in req.iter("options"):
                if (o.findtext("name") or "").strip() == "set state":
                    on = o.findtext("value")
            if err == "0" or (on == "0" and cfg.get("stop_despite_error")):
                sequence["list"] = list(cfg["started"] if on == "1" else cfg["stopped"])
            return "<return>%s</return>" % error_items(err), op
        return "<return>" + error_items("9") + "</return>", op

    def reply(conn, inner, op):
        decl = "" if cfg["no_xml"] else '<?xml version="1.0" encoding="UTF-8"?>\n'
        body = (decl + '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
                'xmlns:ns1="urn:sdk">\n<SOAP-ENV:Body><ns1:%sResponse>%s</ns1:%sResponse></SOAP-ENV:Body>'
                % (op, inner, op) + cfg["end_tag"] + "\n").encode()
        head = ("HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: %d\r\n"
                "Connection: Keep-Alive\r\n\r\n" % len(body)).encode()
        data = head + body
        if cfg["split_end"]:
            cut = len(data) - len(cfg["end_tag"]) // 2 - 1
            conn.sendall(data[:cut])
            time.sleep(0.5)
            conn.sendall(data[cut:])
        else:
            conn.sendall(data)

    def serve(conn):
        record("CONN")
        conn.settimeout(0.5)
        buf = b""
        while time.time() - start < args.lifetime:
            while b"\r\n\r\n" not in buf:
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    if time.time() - start > args.lifetime:
                        return
                    continue
                except OSError:
                    return
                if not chunk:
                    conn.close()
                    return
                buf += chunk
            head, buf = buf.split(b"\r\n\r\n", 1)
            headers = {}
            for line in head.decode("latin-1").split("\r\n")[1:]:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
            length = int(headers.get("content-length", "0"))
            while len(buf) < length:
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not chunk:
                    return
                buf += chunk
            body, buf = buf[:length], buf[length:]
            action = headers.get("soapaction", "")
            record("REQ\t%s\t%s\t%s" % (action, body.hex(), (head + b"\r\n\r\n" + body).hex()))
            if cfg["flood"]:
                text, pause = {"blanks": (b"\r\n  \r\n \r\n", 0.001), "ring": (b"RING\r\n", 0.3)}[cfg["flood"]]
                try:
                    while time.time() - start < args.lifetime:
                        conn.sendall(text)
                        time.sleep(pause)
                except OSError:
                    pass
                return
            inner, op = respond(action, body.decode("utf-8", "replace"))
            try:
                reply(conn, inner, op)
            except OSError:
                return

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
