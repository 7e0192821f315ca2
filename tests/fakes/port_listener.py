#!/usr/bin/env python3
"""A program that a launch starts: after DELAY seconds it listens on
127.0.0.1:PORT, accepts and closes connections, and ends after LIFETIME
seconds. With a fourth argument "keep" it keeps the connections it accepts open
until it ends. Usage: port_listener.py PORT DELAY LIFETIME [keep]"""
import socket
import sys
import time

port, delay, lifetime = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
keep = len(sys.argv) > 4 and sys.argv[4] == "keep"
kept = []
end = time.monotonic() + lifetime
time.sleep(delay)
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(16)
print("listening", port, flush=True)
while time.monotonic() < end:
    s.settimeout(max(0.1, end - time.monotonic()))
    try:
        conn, _ = s.accept()
        if keep:
            kept.append(conn)
        else:
            conn.close()
    except socket.timeout:
        pass
