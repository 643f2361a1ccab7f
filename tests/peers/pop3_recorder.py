"""A POP3 listener that records every line its clients send.

Usage: pop3_recorder.py <record file> <port file> [host]
Listens on host (default 127.0.0.1) on a free port, writes the port to the
port file, and appends each received line to the record file. It greets,
answers USER with +OK and everything else with -ERR, so a mail program
goes as far as naming its user. Ends after 600 s without a client: a
mail program may take minutes to start on a loaded machine.
"""
import socket
import sys
import threading


def serve(conn, record):
    with conn:
        conn.settimeout(30)
        conn.sendall(b"+OK recorder ready\r\n")
        buf = b""
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line = line.rstrip(b"\r")
                with open(record, "ab") as f:
                    f.write(line + b"\n")
                word = line.split(b" ", 1)[0].upper()
                if word == b"USER":
                    conn.sendall(b"+OK\r\n")
                elif word == b"QUIT":
                    conn.sendall(b"+OK bye\r\n")
                    return
                else:
                    conn.sendall(b"-ERR no\r\n")
                if len(buf) > 65536:
                    return


def main():
    record, portfile = sys.argv[1], sys.argv[2]
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, 0))
    srv.listen(8)
    srv.settimeout(600)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    import os
    os.rename(portfile + ".tmp", portfile)
    while True:
        try:
            conn, _ = srv.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn, record), daemon=True).start()


if __name__ == "__main__":
    main()
