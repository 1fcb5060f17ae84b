#!/usr/bin/env python3
"""A stand-in of the speech service's real-time interface, for tests and the local demo.

Speaks the service's WebSocket protocol on 127.0.0.1 only and prints "listening on PORT" once
ready. It accepts connections on the path "/v1/nolog/", answers every start command ("s ...") with
"s" and every end command ("e") with "e", and otherwise says only what its script tells it to.
Every connection, command, audio frame and closing is written to the log as one JSON object a line:

  {"connection": 1, "event": "connect", "path": "/v1/nolog/"}
  {"connection": 1, "event": "text", "text": "s LSB16K -a-general authorization=..."}
  {"connection": 1, "event": "binary", "index": 1, "size": 3201, "first": 112, "sha256": "<of the rest>"}
  {"connection": 1, "event": "sent", "text": "s"}
  {"connection": 1, "event": "close", "code": 1000, "reason": ""}     (the client's closing frame)
  {"connection": 1, "event": "disconnect"}

The script is a JSON object:

  {
    "silent": true,             no answers to start and end commands, only what rules send
    "refuseAudio": "text",      every audio frame is answered with "p text"
    "receiveBufferBytes": 4096, a small receive buffer, so that a stalled connection backs up soon
    "rules": [                  reactions to events, all that match fire, in this order
      {"on": "connect" | "start" | "frame" | "end" | "text",
       "nth": 2,                only the n-th such event on the whole server (counting from 1)
       "every": 50,             only every n-th such event
       "connection": 1,         only on the n-th connection
       "send": ["S 1000", {"kind": "A", "document": {...}}, ...],
                                messages to send (an object: its kind, a blank and the document as
                                JSON); for a start or end command they replace the default answer
       "close": 1000,           then close the connection with this code
       "drop": true,            then drop the connection without a closing handshake
       "stall": true}           then stop reading from the connection (it stays open)
    ]
  }

The same port also serves the asynchronous interface (plain HTTP below "/v2/recognitions"); see
async_interface.py beside this file.

Usage: acp_standin.py [--port N] [--script FILE] [--log FILE]   (without --log: standard output)
"""

import argparse
import base64
import hashlib
import json
import socket
import socketserver
import struct
import sys
import threading

from async_interface import ENDPOINT_PATH as ASYNC_ENDPOINT_PATH, AsyncInterface

WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
ENDPOINT_PATH = "/v1/nolog/"

OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA


class ConnectionClosed(Exception):
    pass


class Standin:
    def __init__(self, script, log_file):
        self.script = script
        self.log_file = log_file
        self.lock = threading.Lock()  # guards the counters and the log
        self.counts = {"connect": 0, "start": 0, "frame": 0, "end": 0, "text": 0}
        self.async_interface = AsyncInterface(self)

    def log(self, entry):
        with self.lock:
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def count(self, kind):
        with self.lock:
            self.counts[kind] += 1
            return self.counts[kind]

    def matching_rules(self, kind, index, connection):
        rules = []
        for rule in self.script.get("rules", []):
            if rule.get("on") != kind:
                continue
            if "nth" in rule and rule["nth"] != index:
                continue
            if "every" in rule and index % rule["every"] != 0:
                continue
            if "connection" in rule and connection is not None and rule["connection"] != connection:
                continue
            rules.append(rule)
        return rules


def message_text(item):
    if isinstance(item, str):
        return item
    return item["kind"] + " " + json.dumps(item["document"], ensure_ascii=False)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.standin = self.server.standin
        self.sock = self.request
        self.buffer = b""
        self.connection = 0
        self.closing_sent = False

    # --- bytes and frames ---

    def read_exact(self, count):
        while len(self.buffer) < count:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionClosed()
            self.buffer += data
        chunk, self.buffer = self.buffer[:count], self.buffer[count:]
        return chunk

    def read_frame(self):
        first, second = self.read_exact(2)
        fin = bool(first & 0x80)
        opcode = first & 0x0F
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", self.read_exact(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", self.read_exact(8))
        mask = self.read_exact(4) if second & 0x80 else None
        payload = self.read_exact(length)
        if mask and payload:
            # Unmasking as one big integer keeps large audio frames cheap.
            key = (mask * (length // 4 + 1))[:length]
            payload = (int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")).to_bytes(length, "big")
        return fin, opcode, payload

    def write_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([len(payload)])
        elif len(payload) < 65536:
            header += bytes([126]) + struct.pack("!H", len(payload))
        else:
            header += bytes([127]) + struct.pack("!Q", len(payload))
        self.sock.sendall(header + payload)

    def send_text(self, text):
        self.write_frame(OP_TEXT, text.encode("utf-8"))
        self.standin.log({"connection": self.connection, "event": "sent", "text": text})

    # --- the conversation ---

    def handshake(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > 65536:
                return None
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        key = headers.get("sec-websocket-key")
        if len(parts) >= 2 and (parts[1] == ASYNC_ENDPOINT_PATH or parts[1].startswith(ASYNC_ENDPOINT_PATH + "/")):
            self.serve_async(parts[0], parts[1], headers)
            return None
        if len(parts) < 2 or parts[0] != "GET" or not key or headers.get("upgrade", "").lower() != "websocket":
            self.sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return None
        if parts[1] != ENDPOINT_PATH:
            self.sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return None
        accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode("ascii")).digest()).decode("ascii")
        self.sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode("ascii"))
        return parts[1]

    def serve_async(self, method, path, headers):
        length = int(headers.get("content-length", "0") or 0)
        body = self.read_exact(length) if length else b""
        self.standin.async_interface.handle(self.sock, method, path, headers, body)

    def react(self, kind, default_answer=None, index=None):
        """Runs the rules for an event; returns False when the connection is over."""
        if index is None:
            index = self.standin.count(kind)
        rules = self.standin.matching_rules(kind, index, self.connection)
        replaced = any("send" in rule for rule in rules)
        if default_answer is not None and not replaced and not self.standin.script.get("silent"):
            self.send_text(default_answer)
        for rule in rules:
            for item in rule.get("send", []):
                self.send_text(message_text(item))
            if rule.get("drop"):
                self.standin.log({"connection": self.connection, "event": "drop"})
                self.sock.shutdown(socket.SHUT_RDWR)
                return False
            if "close" in rule:
                self.standin.log({"connection": self.connection, "event": "closing", "code": rule["close"]})
                self.write_frame(OP_CLOSE, struct.pack("!H", rule["close"]))
                self.closing_sent = True
            if rule.get("stall"):
                self.standin.log({"connection": self.connection, "event": "stall"})
                threading.Event().wait()
        return True

    def handle(self):
        path = self.handshake()
        if path is None:
            return
        self.connection = self.standin.count("connect")
        self.standin.log({"connection": self.connection, "event": "connect", "path": path})
        try:
            if self.react("connect", index=self.connection) is False:
                return
            self.converse()
        except (ConnectionClosed, OSError):
            pass
        self.standin.log({"connection": self.connection, "event": "disconnect"})

    def converse(self):
        message_opcode, message = None, b""
        while True:
            fin, opcode, payload = self.read_frame()
            if opcode == OP_CLOSE:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                self.standin.log({"connection": self.connection, "event": "close", "code": code,
                                  "reason": payload[2:].decode("utf-8", "replace")})
                if not self.closing_sent:
                    self.write_frame(OP_CLOSE, payload[:2])
                self.sock.shutdown(socket.SHUT_RDWR)
                return
            if opcode == OP_PING:
                self.write_frame(OP_PONG, payload)
                continue
            if opcode == OP_PONG:
                continue
            if opcode in (OP_TEXT, OP_BINARY):
                message_opcode, message = opcode, payload
            else:
                message += payload
            if not fin:
                continue
            if self.closing_sent:
                continue  # nothing more is answered on a connection this side is closing
            if message_opcode == OP_TEXT:
                if self.on_text(message.decode("utf-8", "replace")) is False:
                    return
            elif self.on_frame(message) is False:
                return

    def on_text(self, text):
        self.standin.log({"connection": self.connection, "event": "text", "text": text})
        if text == "s" or text.startswith("s "):
            return self.react("start", "s")
        if text == "e":
            return self.react("end", "e")
        return self.react("text")

    def on_frame(self, frame):
        index = self.standin.count("frame")
        self.standin.log({"connection": self.connection, "event": "binary", "index": index, "size": len(frame),
                          "first": frame[0] if frame else None, "sha256": hashlib.sha256(frame[1:]).hexdigest()})
        refusal = self.standin.script.get("refuseAudio")
        if refusal is not None:
            self.send_text("p " + refusal)
        return self.react("frame", index=index)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, standin):
        self.standin = standin
        super().__init__(("127.0.0.1", port), Handler, bind_and_activate=False)
        size = standin.script.get("receiveBufferBytes")
        if size:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, size)
        self.server_bind()
        self.server_activate()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--script")
    parser.add_argument("--log")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as file:
            script = json.load(file)
    log_file = open(args.log, "a", encoding="utf-8") if args.log else sys.stdout
    server = Server(args.port, Standin(script, log_file))
    print("listening on %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
