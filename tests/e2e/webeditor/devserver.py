#!/usr/bin/env python3
"""Stands in for the page's development server: serves DIR on 127.0.0.1:PORT (loopback only) and stops by itself
after SECONDS.

Every editor on this machine looks for its page at this address, so requests are told apart by the process that
makes them: only processes descended from OWNER_PID (the check that started this server) are served, and each is
logged to LOG as "HELPER PATH", HELPER being the process id of the velmora-webview helper that asked ("-" if
none). Any other process (another check's editor, a validator opening the plug-in) gets its connection closed
unanswered, which its editor takes as a network error, as if no server ran (and is noted on standard output)."""
import http.server
import os
import sys
import threading
from functools import partial

port, directory, log_path, seconds, owner = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
helper_name = "velmora-webview"
log_lock = threading.Lock()


def parent_and_name(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # The name may hold spaces and parentheses: it ends at the last ")".
    return stat[stat.rindex(")") + 2 :].split()[1], stat[stat.index("(") + 1 : stat.rindex(")")]


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(parent_and_name(entry)[0], []).append(entry)
            except (OSError, ValueError, IndexError):
                pass  # ended meanwhile
    found, stack = [], [root]
    while stack:
        pid = stack.pop()
        found.append(pid)
        stack.extend(children.get(pid, []))
    return found


def socket_inode(client_port):
    """The inode of the client's end of this connection (local 127.0.0.1:client_port, remote our port)."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if int(local[1], 16) == client_port and int(remote[1], 16) == port:
                return fields[9]
    return None


def requesting_helper(client_port):
    """The helper (or "-") when the client is one of ours, else None."""
    inode = socket_inode(client_port)
    if inode is None:
        return None
    target = f"socket:[{inode}]"
    for pid in descendants(owner):
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") != target:
                    continue
            except OSError:
                continue
            while pid != owner:
                parent, name = parent_and_name(pid)
                if name == helper_name:
                    return pid
                pid = parent
            return "-"
    return None


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        try:
            helper = requesting_helper(self.client_address[1])
        except (OSError, ValueError, IndexError):
            helper = None  # a process of the chain ended meanwhile: not one that still waits for a page
        if helper is None:
            print(f"ignored {self.path} from another process", flush=True)
            self.close_connection = True
            return
        with log_lock, open(log_path, "a") as log:
            log.write(f"{helper} {self.path}\n")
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
