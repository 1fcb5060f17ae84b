#!/usr/bin/env python3
"""A stand-in of Voxlane's own backend for tests and the local demo.

Listens on 127.0.0.1 only and prints "listening on PORT" once ready. The backend's endpoints live
in the routes_*.py modules beside this file; each has register(router, standin) and adds its
handlers, and may have initial_state(state) to seed the shared state. A handler takes the
Request (and the path's regex groups) and returns standin.Response(...) or standin.error(...);
it reads and changes standin.state under standin.lock. Every request is logged; tests read the log and script failures through the control
endpoints below /__standin/:

  GET  /__standin/log             every request so far: [{method, path, query, headers, body,
                                  time, finished}]; "finished" turns true once the answer has
                                  been written (or the connection closed instead)
  POST /__standin/reset           forgets the log, the scripted answers and all state
  POST /__standin/script          {"method": "POST", "path": "/auth/login" (or "pathRegex"),
                                   "status": 500, "json": {...} | "text": "...",
                                   "contentType": "...", "headers": {"Location": "..."},
                                   "delaySeconds": 0.5, "times": 1}
                                  the next `times` matching requests get this answer instead;
                                  with "dropConnection": true the connection is closed instead
                                  of answering, and with "dropAfterHandling": true the request is
                                  carried out first (as a server that acts and then loses the
                                  connection); with "hold": "NAME" the answer waits until the test
                                  releases NAME (after any delay)
  POST /__standin/release         {"hold": "NAME"}: the answers held under NAME go out, and so do
                                  later ones held under it; a reset releases every hold
  POST /__standin/state           merges a JSON object into the shared state (routes read it)
  GET  /__standin/state           the shared state

While the shared state holds "outage": true the backend is down: every request outside
/__standin/ is logged and its connection closed without an answer, as an unreachable server
would; {"outage": false} brings it back with its state intact.

Usage: backend_standin.py [--port N] [--log FILE]
"""

import argparse
import glob
import importlib.util
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8")) if self.body else None
        except (ValueError, UnicodeDecodeError):
            return None

    def bearer(self):
        value = self.headers.get("authorization", "")
        return value[len("Bearer "):] if value.startswith("Bearer ") else None


class Response:
    def __init__(self, status=200, json_body=None, text=None, content_type=None, headers=None):
        self.status = status
        self.headers = dict(headers or {})
        if json_body is not None:
            self.body = json.dumps(json_body, ensure_ascii=False).encode("utf-8")
            self.headers.setdefault("Content-Type", content_type or "application/json")
        elif text is not None:
            self.body = text.encode("utf-8")
            self.headers.setdefault("Content-Type", content_type or "text/plain; charset=utf-8")
        else:
            self.body = b""


def error(status, code, message):
    """The backend's error envelope."""
    return Response(status, {"error": {"code": code, "message": message}})


class Router:
    def __init__(self):
        self.routes = []  # (method, compiled regex, handler)

    def add(self, method, pattern, handler):
        """pattern is a regular expression matched against the whole path; groups go to the handler."""
        self.routes.append((method, re.compile("^" + pattern + "$"), handler))

    def dispatch(self, request):
        allowed = False
        for method, regex, handler in self.routes:
            match = regex.match(request.path)
            if not match:
                continue
            allowed = True
            if method == request.method:
                return handler(request, *match.groups())
        if allowed:
            return error(405, "method_not_allowed", "method not allowed")
        return error(404, "not_found", "not found")


class Standin:
    def __init__(self, log_file=None):
        self.lock = threading.Lock()  # guards log, scripts and state
        self.log = []
        self.scripts = []
        self.state = {}
        self.holds = {}  # name -> threading.Event, set once the test releases the name
        self.log_file = log_file
        self.Response = Response
        self.error = error
        self.router = Router()
        self.modules = []
        for path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "routes_*.py"))):
            name = os.path.splitext(os.path.basename(path))[0]
            spec = importlib.util.spec_from_file_location(name, path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            self.modules.append(module)
        self.reset()

    def reset(self):
        with self.lock:
            for hold in self.holds.values():
                hold.set()
            self.holds = {}
            self.log = []
            self.scripts = []
            self.state = {}
            for module in self.modules:
                if hasattr(module, "initial_state"):
                    module.initial_state(self.state)
        self.router = Router()
        for module in self.modules:
            module.register(self.router, self)

    def scripted(self, request):
        with self.lock:
            for script in self.scripts:
                if script.get("method", request.method) != request.method:
                    continue
                if "path" in script and script["path"] != request.path:
                    continue
                if "pathRegex" in script and not re.search(script["pathRegex"], request.path):
                    continue
                script["times"] = script.get("times", 1) - 1
                if script["times"] <= 0:
                    self.scripts.remove(script)
                return script
        return None

    def handle(self, request):
        if request.path.startswith("/__standin/"):
            return self.control(request)
        entry = {
            "method": request.method,
            "path": request.path,
            "query": request.query,
            "headers": request.headers,
            "body": request.body.decode("utf-8", errors="replace"),
            "time": time.time(),
            "finished": False,
        }
        request.log_entry = entry
        with self.lock:
            self.log.append(entry)
            if self.log_file:
                with open(self.log_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        with self.lock:
            down = bool(self.state.get("outage"))
        if down:
            return None
        script = self.scripted(request)
        if script is not None:
            if script.get("delaySeconds"):
                time.sleep(float(script["delaySeconds"]))
            if script.get("hold"):
                self.hold(str(script["hold"])).wait()
            if script.get("dropConnection"):
                return None
            if script.get("dropAfterHandling"):
                self.router.dispatch(request)
                return None
            headers = script.get("headers")
            if "json" in script:
                return Response(script.get("status", 200), script["json"], content_type=script.get("contentType"),
                                headers=headers)
            if "text" in script:
                return Response(script.get("status", 200), text=script["text"], content_type=script.get("contentType"),
                                headers=headers)
            if "status" in script:
                return Response(script["status"], headers=headers)
        return self.router.dispatch(request)

    def hold(self, name):
        with self.lock:
            return self.holds.setdefault(name, threading.Event())

    def finish(self, request):
        """Marks the request's log entry once its answer has gone out."""
        entry = getattr(request, "log_entry", None)
        if entry is not None:
            with self.lock:
                entry["finished"] = True

    def control(self, request):
        if request.path == "/__standin/log" and request.method == "GET":
            with self.lock:
                return Response(200, list(self.log))
        if request.path == "/__standin/reset" and request.method == "POST":
            self.reset()
            return Response(200, {"ok": True})
        if request.path == "/__standin/script" and request.method == "POST":
            body = request.json()
            if not isinstance(body, dict):
                return error(400, "bad_script", "script must be an object")
            with self.lock:
                self.scripts.append(body)
            return Response(200, {"ok": True})
        if request.path == "/__standin/release" and request.method == "POST":
            body = request.json()
            if not isinstance(body, dict) or not isinstance(body.get("hold"), str):
                return error(400, "bad_release", "release names a hold")
            self.hold(body["hold"]).set()
            return Response(200, {"ok": True})
        if request.path == "/__standin/state":
            if request.method == "GET":
                with self.lock:
                    return Response(200, self.state)
            body = request.json()
            if isinstance(body, dict):
                with self.lock:
                    self.state.update(body)
                return Response(200, {"ok": True})
            return error(400, "bad_state", "state must be an object")
        return error(404, "not_found", "unknown control endpoint")


def make_handler(standin):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # the request log replaces the access log
            pass

        def handle_any(self):
            parts = urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            headers = {k.lower(): v for k, v in self.headers.items()}
            request = Request(self.command, parts.path, parse_qs(parts.query), headers, body)
            try:
                try:
                    response = standin.handle(request)
                except Exception as exc:  # a broken route must not kill the stand-in
                    response = error(500, "standin_error", repr(exc))
                if response is None:
                    self.close_connection = True
                    self.connection.close()
                    return
                self.send_response(response.status)
                for key, value in response.headers.items():
                    self.send_header(key, value)
                self.send_header("Content-Length", str(len(response.body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(response.body)
                self.wfile.flush()
            finally:
                standin.finish(request)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()
    standin = Standin(args.log)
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
