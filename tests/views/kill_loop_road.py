#!/usr/bin/env python3
"""One round of the kill loop, on the MCP server's side of a running Voxlane's bridge folder: waits
for a snapshot of the signed-in program, starts a live run with two inputs and prints one JSON line
per step; the test kills the program while the run goes on.

  kill_loop_road.py ROOT APPLICATION [SESSION_ID] [--stop]

Without SESSION_ID: start_meeting_transcription on APPLICATION (a new session with the application
and the microphone). With it: start_live_recognition on that session. The line
{"step": "recognizing", "sessionID": ...} says the run is on. With --stop the run is then stopped
as a person would, and {"step": "stopped"} follows once it has ended.

Exits 0 when every step got what it waited for, else 1 after a line {"failed": WHAT, "snapshot": ...}.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mcp-bridge-client"))
import mcp_bridge_client as bridge  # noqa: E402

arguments = [argument for argument in sys.argv[1:] if argument != "--stop"]
ROOT = arguments[0]
APPLICATION = arguments[1]
SESSION_ID = arguments[2] if len(arguments) > 2 else None
STOP = "--stop" in sys.argv
last_snapshot = None


def report(step, **fields):
    print(json.dumps(dict(step=step, **fields), ensure_ascii=False), flush=True)


def fail(what):
    print(json.dumps({"failed": what, "snapshot": last_snapshot}, ensure_ascii=False), flush=True)
    sys.exit(1)


def wait_for_snapshot(what, condition, timeout):
    global last_snapshot
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            snapshot = bridge.read_snapshot(ROOT)
        except (OSError, ValueError):
            snapshot = None
        if snapshot is not None:
            last_snapshot = snapshot
            if condition(snapshot):
                return snapshot
        time.sleep(0.05)
    fail(what)


def send(name, command_arguments, timeout=60):
    """The answer to the command, asked again while the program refuses it for a passing reason."""
    deadline = time.monotonic() + timeout
    while True:
        response = bridge.send_command(ROOT, name, command_arguments, timeout=30)
        if response is None:
            fail(name + ": no answer")
        if response.get("success") is True or time.monotonic() > deadline:
            return response
        time.sleep(0.2)


# The test removes the snapshot before each start: any snapshot is this program's.
wait_for_snapshot("signed in with control and usage time",
                  lambda s: s["isAuthenticated"] and s["allowsMCPControl"] and s["creditBalanceStatus"] == "available",
                  60)
if SESSION_ID is None:
    response = send("start_meeting_transcription", {"applicationName": APPLICATION, "title": "中断テスト"})
else:
    response = send("start_live_recognition", {"sessionID": SESSION_ID.lower()})
if response.get("success") is not True:
    fail("start refused: " + json.dumps(response, ensure_ascii=False))
running = wait_for_snapshot("recognizing",
                            lambda s: s["isRecognizing"] and s.get("activeSessionID")
                            and (SESSION_ID is None or s["activeSessionID"].lower() == SESSION_ID.lower()), 60)
report("recognizing", sessionID=running["activeSessionID"])
if STOP:
    stopped = send("stop_recognition", {})
    if stopped.get("success") is not True:
        fail("stop refused: " + json.dumps(stopped, ensure_ascii=False))
    wait_for_snapshot("recognition ended", lambda s: not s["isRecognizing"], 60)
    report("stopped")
