#!/usr/bin/env python3
"""The MCP server's side of the bridge road: drives a running Voxlane through its bridge folder
alone (token, command files, response files, "snapshot.json") and prints one JSON line per step.

  mcp_bridge_road.py ROOT APPLICATION

1. Waits for a fresh snapshot that is signed in, allows control and has usage time.
2. start_meeting_transcription on APPLICATION (asked again while the program has not seen it play
   yet), waits for transcript items in the snapshot, stop_recognition, waits for the end of the
   recognition and for get_session to read the items back from the stored session.
3. create_live_session (it takes the inputs the meeting left behind), start_live_recognition on
   it, and the same waits, stop and read-back.

Every wait is on a condition with a generous limit, for a machine under load. Exits 0 when every
step got what it waited for, else 1 after a line {"failed": WHAT, "snapshot": LAST SEEN}.
"""

import datetime
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mcp-bridge-client"))
import mcp_bridge_client as bridge  # noqa: E402

ROOT = sys.argv[1]
APPLICATION = sys.argv[2]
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
            snapshot = None  # replaced atomically, so only a missing file is expected here
        if snapshot is not None:
            last_snapshot = snapshot
            if condition(snapshot):
                return snapshot
        time.sleep(0.2)
    fail(what)


def send(name, arguments, retry_while=(), timeout=60):
    """The answer to the command; asked again while the answer is a refusal listed in retry_while."""
    deadline = time.monotonic() + timeout
    while True:
        response = bridge.send_command(ROOT, name, arguments, timeout=30)
        if response is None:
            fail(name + ": no answer")
        if response.get("success") is True or time.monotonic() > deadline:
            return response
        if not any(text in response.get("message", "") for text in retry_while):
            return response
        time.sleep(0.5)


def item_count(snapshot):
    session = snapshot.get("activeSession")
    return len(session.get("transcripts", [])) if session else 0


def is_fresh(snapshot):
    updated = datetime.datetime.strptime(snapshot["updatedAt"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    return abs((datetime.datetime.now(datetime.timezone.utc) - updated).total_seconds()) < 30


def heard_application(snapshot):
    """An item of the application's channel: the program labels its items with the application's name."""
    session = snapshot.get("activeSession") or {}
    return any(item.get("label", "").casefold() == APPLICATION.casefold() for item in session.get("transcripts", []))


def recognise_and_stop(label, session_id):
    """Waits for items of the session in the snapshot (the application's among them), stops, and
    reads the stored session back."""
    running = wait_for_snapshot(label + ": items in the snapshot",
                                lambda s: s.get("activeSessionID") == session_id and s["isRecognizing"]
                                and item_count(s) >= 2 and heard_application(s), 90)
    seen = item_count(running)
    report(label + "-items", sessionID=session_id, items=seen, transcripts=running["activeSession"]["transcripts"],
           recognitionStatus=running["recognitionStatus"])
    stopped = send("stop_recognition", {})
    report(label + "-stop", response=stopped)
    if stopped.get("success") is not True:
        fail(label + ": stop_recognition refused")
    after = wait_for_snapshot(label + ": recognition ended", lambda s: not s["isRecognizing"], 60)
    report(label + "-stopped", items=item_count(after), recognitionStatus=after["recognitionStatus"])

    deadline = time.monotonic() + 60
    while True:
        stored = send("get_session", {"sessionID": session_id.lower()})
        transcripts = (stored.get("session") or {}).get("transcripts", [])
        if stored.get("success") is True and len(transcripts) >= seen:
            break
        if time.monotonic() > deadline:
            fail(label + ": get_session never held the items: " + json.dumps(stored, ensure_ascii=False))
        time.sleep(0.5)
    report(label + "-stored", session=stored["session"])


ready = wait_for_snapshot("signed in with control and usage time",
                          lambda s: s["isAuthenticated"] and s["allowsMCPControl"]
                          and s["creditBalanceStatus"] == "available" and is_fresh(s), 60)
report("ready", isAuthenticated=ready["isAuthenticated"], allowsMCPControl=ready["allowsMCPControl"],
       creditBalanceStatus=ready["creditBalanceStatus"], activeSession=ready["activeSession"])

def open_session(step, name, arguments, title, retry_while):
    """Sends a command that opens a session and waits until the snapshot shows it as the active one."""
    response = send(name, arguments, retry_while=retry_while)
    report(step, response=response)
    if response.get("success") is not True:
        fail(name + " refused")
    return wait_for_snapshot(step + ": session active", lambda s: s.get("activeSession") is not None
                             and s["activeSession"]["title"] == title, 60)


# The program learns of the playing application from the audio graph; until then it says it is missing.
started = open_session("meeting", "start_meeting_transcription",
                       {"applicationName": APPLICATION, "title": "  ブリッジの会議  "}, "ブリッジの会議",
                       ("が見つかりません。",))
recognise_and_stop("meeting", started["activeSessionID"])

# A new live session takes the inputs of the session before it: the application and the microphone.
opened = open_session("create", "create_live_session", {"title": "ブリッジのライブ"}, "ブリッジのライブ",
                      ("音声認識中または未保存結果があるため作成できません。",))
live_id = opened["activeSessionID"]
report("created", sessionID=live_id, activeSession=opened["activeSession"],
       sessions=[summary["id"] for summary in opened["sessions"]])
start = send("start_live_recognition", {"sessionID": live_id})
report("start", response=start)
if start.get("success") is not True:
    fail("start_live_recognition refused")
recognise_and_stop("live", live_id)
report("done")
