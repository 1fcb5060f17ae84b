#!/usr/bin/env python3
"""An X client that connects to $DISPLAY and sends its connection setup only after another client
has come and gone: prints "setup answered" when the server then answers it, "connection dropped"
when the server closed it meanwhile. A program starting on a virtual X server beside quick clients
(a check that the server takes connections, xdotool's searches) is such a client for a moment."""

import os
import socket
import struct
import subprocess
import sys


def main():
    display = os.environ["DISPLAY"].lstrip(":").split(".")[0]
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect("\0/tmp/.X11-unix/X" + display)
    # Another client connects and leaves while this one has not set up yet; the second one comes
    # after the server has dealt with the first one's leaving.
    for _ in range(2):
        subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, check=True)

    entry = subprocess.run(["xauth", "list", ":" + display], capture_output=True, text=True, check=True).stdout.split()
    name, cookie = entry[1].encode(), bytes.fromhex(entry[2])
    padded = lambda data: data + b"\0" * (-len(data) % 4)
    setup = struct.pack("<cxHHHHxx", b"l", 11, 0, len(name), len(cookie)) + padded(name) + padded(cookie)
    try:
        connection.sendall(setup)
        answer = connection.recv(8)
    except OSError:
        answer = b""
    if answer[:1] == b"\x01":
        print("setup answered")
    elif not answer:
        print("connection dropped")
    else:
        print("setup refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
