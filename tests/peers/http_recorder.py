"""A recording HTTP server that also serves as a web proxy.

Usage: http_recorder.py <host> <port> <record file> [ready file]
Appends every request line it receives to the record file. A GET (direct
or through the proxy, absolute URL) gets a small page with a green
background that says who served it; CONNECT gets 403, so no tunnel is
opened. The ready file is written once it listens. Ends after 300 s.
"""
import socket
import sys
import threading

PAGE = (b"<html><head><title>Pelmo test page</title></head>"
        b"<body style='background:#00ff00;margin:0'><div style='height:3000px'>"
        b"served by the recorder</div></body></html>")


def serve(conn, record):
    with conn:
        conn.settimeout(30)
        data = b""
        try:
            while b"\r\n\r\n" not in data and len(data) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            return
        line = data.split(b"\r\n", 1)[0]
        if not line:
            return
        with open(record, "ab") as f:
            f.write(line + b"\n")
        if line.startswith(b"CONNECT "):
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(PAGE) + PAGE)


def main():
    host, port, record = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, port))
    srv.listen(16)
    srv.settimeout(300)
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write(str(srv.getsockname()[1]))
    while True:
        try:
            conn, _ = srv.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn, record), daemon=True).start()


if __name__ == "__main__":
    main()
