#!/usr/bin/env python3
"""Stands in for the page's development server: serves DIR on 127.0.0.1:PORT (loopback only), logs every request
path to LOG, one a line, and stops by itself after SECONDS."""
import http.server
import sys
import threading
from functools import partial

port, directory, log_path, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/report"):
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), partial(Handler, directory=directory))
threading.Timer(seconds, server.shutdown).start()
print("serving", flush=True)
server.serve_forever()
