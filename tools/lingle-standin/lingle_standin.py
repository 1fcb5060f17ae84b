#!/usr/bin/env python3
"""A stand-in of the Lingle word-dictionary service for tests and the local demo.

Listens on 127.0.0.1 only and prints "listening on PORT" once ready. Point Voxlane at it with
VOXLANE_LINGLE_API_BASE_URL=http://127.0.0.1:PORT/api/ . It answers the two requests the app
sends, both POST with a JSON body that carries the access token:

  POST /api/get_public_dictionaries         {"token": T}
       -> {"dictionaries": <the token's "dictionaries" value, as stored>}
  POST /api/get_user_words_by_access_token  {"accounts": [A, ...], "token": T}
       -> {A: <the token's words of A>, ...} for each requested A the token has words for
          (an account it has none for is left out)

An unknown token gets 401 {"error": "invalid_token"}; a body that is not such an object gets 400.

State (GET/POST /__standin/state; POST replaces the keys it names), or --data FILE at start:
  {"tokens": {T: {"dictionaries": [...] | {...} | null | anything, "words": {A: [...] | null}}}}
The values are returned exactly as stored, so tests can hand the app any shape.

Every request is logged; tests read the log and script failures:
  GET  /__standin/log      [{method, path, headers, body, time}]
  POST /__standin/reset    forgets the log and the scripted answers (the state stays)
  POST /__standin/script   {"path": "/api/...", "status": 500, "json": ... | "text": "...",
                            "contentType": "...", "delaySeconds": 0.5, "dropConnection": true,
                            "times": 1}: the next `times` matching requests get this answer

Usage: lingle_standin.py [--port N] [--data FILE] [--log FILE]
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


class Standin:
    def __init__(self, state, log_file=None):
        self.lock = threading.Lock()  # guards log, scripts and state
        self.log = []
        self.scripts = []
        self.state = state
        self.log_file = log_file

    def scripted(self, method, path):
        with self.lock:
            for script in self.scripts:
                if script.get("method", method) != method or script.get("path", path) != path:
                    continue
                script["times"] = script.get("times", 1) - 1
                if script["times"] <= 0:
                    self.scripts.remove(script)
                return script
        return None

    def handle(self, method, path, headers, body):
        """Returns (status, content type, bytes), or None to drop the connection."""
        if path.startswith("/__standin/"):
            return self.control(method, path, body)
        entry = {"method": method, "path": path, "headers": headers,
                 "body": body.decode("utf-8", errors="replace"), "time": time.time()}
        with self.lock:
            self.log.append(entry)
            if self.log_file:
                with open(self.log_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        script = self.scripted(method, path)
        if script is not None:
            if script.get("delaySeconds"):
                time.sleep(float(script["delaySeconds"]))
            if script.get("dropConnection"):
                return None
            status = script.get("status", 200)
            if "json" in script:
                return status, script.get("contentType", "application/json"), _json(script["json"])
            if "text" in script:
                return status, script.get("contentType", "text/plain; charset=utf-8"), script["text"].encode("utf-8")
            return status, "application/json", b""
        return self.route(method, path, body)

    def route(self, method, path, body):
        if method != "POST" or path not in ("/api/get_public_dictionaries", "/api/get_user_words_by_access_token"):
            return 404, "application/json", _json({"error": "not_found"})
        try:
            request = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            request = None
        if not isinstance(request, dict) or not isinstance(request.get("token"), str):
            return 400, "application/json", _json({"error": "bad_request"})
        with self.lock:
            entry = self.state.get("tokens", {}).get(request["token"])
            if entry is None:
                return 401, "application/json", _json({"error": "invalid_token"})
            if path.endswith("get_public_dictionaries"):
                return 200, "application/json", _json({"dictionaries": entry.get("dictionaries")})
            accounts = request.get("accounts")
            if not isinstance(accounts, list) or not all(isinstance(a, str) for a in accounts):
                return 400, "application/json", _json({"error": "bad_request"})
            words = entry.get("words", {})
            return 200, "application/json", _json({a: words[a] for a in accounts if a in words})

    def control(self, method, path, body):
        if path == "/__standin/log" and method == "GET":
            with self.lock:
                return 200, "application/json", _json(self.log)
        if path == "/__standin/reset" and method == "POST":
            with self.lock:
                self.log = []
                self.scripts = []
            return 200, "application/json", _json({"ok": True})
        if path == "/__standin/script" and method == "POST":
            script = _parse(body)
            if not isinstance(script, dict):
                return 400, "application/json", _json({"error": "script must be an object"})
            with self.lock:
                self.scripts.append(script)
            return 200, "application/json", _json({"ok": True})
        if path == "/__standin/state":
            if method == "GET":
                with self.lock:
                    return 200, "application/json", _json(self.state)
            update = _parse(body)
            if not isinstance(update, dict):
                return 400, "application/json", _json({"error": "state must be an object"})
            with self.lock:
                self.state.update(update)
            return 200, "application/json", _json({"ok": True})
        return 404, "application/json", _json({"error": "unknown control endpoint"})


def _json(value):
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


def _parse(body):
    try:
        return json.loads(body.decode("utf-8")) if body else None
    except (ValueError, UnicodeDecodeError):
        return None


def make_handler(standin):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # the request log replaces the access log
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            headers = {k.lower(): v for k, v in self.headers.items()}
            try:
                answer = standin.handle(self.command, urlsplit(self.path).path, headers, body)
            except Exception as exc:  # a broken handler must not kill the stand-in
                answer = 500, "application/json", _json({"error": repr(exc)})
            if answer is None:
                self.close_connection = True
                self.connection.close()
                return
            status, content_type, data = answer
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--data")
    parser.add_argument("--log")
    args = parser.parse_args()
    state = {"tokens": {}}
    if args.data:
        with open(args.data, encoding="utf-8") as f:
            state.update(json.load(f))
    standin = Standin(state, args.log)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(standin))
    server.daemon_threads = True
    print(f"listening on {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
