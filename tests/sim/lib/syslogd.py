#!/usr/bin/python3
"""Syslog receiver of the simulator: one datagram socket, one line per message.

Each line is "<priority>\t<ident>\t<text>", priority being the full syslog
priority (facility * 8 + severity). Stops at the message "KESTSIM-END".
"""
import os
import re
import socket
import sys

path, out = sys.argv[1], sys.argv[2]
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
try:
    os.unlink(path)
except FileNotFoundError:
    pass
sock.bind(path)
os.chmod(path, 0o666)
# "<PRI>Mmm dd hh:mm:ss ident[pid]: text" as glibc sends it.
HEAD = re.compile(rb"^<(\d+)>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?(?:([^\s:\[]+)(?:\[\d+\])?: )?(.*)$", re.S)
with open(out, "ab", buffering=0) as f:
    while True:
        data = sock.recv(65536)
        if data == b"<0>KESTSIM-END":
            break
        m = HEAD.match(data)
        if not m:
            pri, ident, text = b"-1", b"", data
        else:
            pri, ident, text = m.group(1), m.group(2) or b"", m.group(3)
        text = text.rstrip(b"\n").replace(b"\n", b"\\n")
        f.write(pri + b"\t" + ident + b"\t" + text + b"\n")
