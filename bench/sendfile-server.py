#!/usr/bin/env python3
"""A Gopher server for benchmarks that sends each file with sendfile(2), as
fast servers do: the reader's speed is what is measured, not the server's.
Usage: sendfile-server.py FOLDER PORTFILE  (serves FOLDER on 127.0.0.1, writes
its port into PORTFILE once listening; a selector names a file in FOLDER)."""
import os
import socketserver
import sys

folder = os.path.realpath(sys.argv[1])


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request = b""
        while b"\n" not in request and len(request) < 4096:
            piece = self.request.recv(4096)
            if not piece:
                return
            request += piece
        selector = request.split(b"\t")[0].strip().decode("utf-8", "replace").lstrip("/")
        path = os.path.realpath(os.path.join(folder, selector))
        if os.path.dirname(path) != folder or not os.path.isfile(path):
            self.request.sendall(b"3Not here\t\terror.host\t1\r\n")
            return
        with open(path, "rb") as f:
            self.request.sendfile(f)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


with Server(("127.0.0.1", 0), Handler) as server:
    with open(sys.argv[2] + ".new", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(sys.argv[2] + ".new", sys.argv[2])
    server.serve_forever()
