#!/usr/bin/env python3
"""Voxlane's MCP server: offers the running Voxlane to an AI assistant as MCP tools (JSON-RPC 2.0,
one message per line on stdin/stdout), talking to the program only through its bridge folder
$XDG_DATA_HOME/Voxlane/MCP (~/.local/share/Voxlane/MCP): it reads "snapshot.json", writes each
command into "commands" with the token from "token", and reads the answer from "responses"."""

import datetime
import json
import os
import sys
import time
import uuid

PROTOCOL_VERSION = "2025-06-18"
ANSWER_SECONDS = 10.0


def bridge_root():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data_home, "Voxlane", "MCP")


def text_schema(properties, required=()):
    return {"type": "object", "properties": {name: {"type": "string", "description": text}
                                             for name, text in properties.items()},
            "required": list(required)}


TOOLS = [
    ("get_status", "Voxlaneの状態、セッション一覧、開いているセッションの認識結果を返します。", text_schema({})),
    ("get_session", "保存されたセッションを認識結果ごと返します。", text_schema({"sessionID": "セッションのUUID"}, ["sessionID"])),
    ("open_session", "セッションをVoxlaneで開きます。", text_schema({"sessionID": "セッションのUUID"}, ["sessionID"])),
    ("create_live_session", "新しいライブセッションを作成して開きます。", text_schema({"title": "セッション名（省略可）"})),
    ("start_live_recognition", "ライブセッションを開いて音声認識を開始します。",
     text_schema({"sessionID": "セッションのUUID"}, ["sessionID"])),
    ("start_meeting_transcription", "アプリの音声とマイクで新しい会議の文字起こしを開始します。",
     text_schema({"applicationName": "音声を再生しているアプリの名前", "title": "セッション名（省略可）"}, ["applicationName"])),
    ("stop_recognition", "開いているライブセッションの音声認識を停止します。", text_schema({})),
    ("request_media_session", "ファイルから新しいセッションを作る画面をVoxlaneで開きます。",
     text_schema({"title": "セッション名（省略可）"})),
]


def read_snapshot(root):
    try:
        with open(os.path.join(root, "snapshot.json"), "rb") as handle:
            return handle.read().decode("utf-8")
    except FileNotFoundError:
        return None


def send_command(root, name, arguments):
    with open(os.path.join(root, "token"), "rb") as handle:
        token = handle.read().decode("utf-8")
    command_id = str(uuid.uuid4()).upper()
    created_at = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    command = {"id": command_id, "createdAt": created_at, "token": token, "name": name,
               "arguments": {key: str(value) for key, value in arguments.items()}}
    temporary = os.path.join(root, "." + command_id + ".json.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(command, handle, ensure_ascii=False)
    os.rename(temporary, os.path.join(root, "commands", command_id + ".json"))
    answer_path = os.path.join(root, "responses", command_id + ".json")
    deadline = time.monotonic() + ANSWER_SECONDS
    while time.monotonic() < deadline:
        try:
            with open(answer_path, "rb") as handle:
                answer = json.loads(handle.read().decode("utf-8"))
            os.remove(answer_path)
            return answer
        except (FileNotFoundError, ValueError):
            time.sleep(0.1)
    return None


def call_tool(name, arguments):
    root = bridge_root()
    if read_snapshot(root) is None:
        return "Voxlaneが起動していないか、設定でMCP連携が無効になっています。", True
    if name == "get_status":
        return read_snapshot(root) or "", False
    if name not in {tool[0] for tool in TOOLS}:
        return "未対応の操作です。", True
    answer = send_command(root, name, arguments or {})
    if answer is None:
        return "Voxlaneから応答がありません。", True
    if answer.get("session") is not None:
        return json.dumps(answer["session"], ensure_ascii=False), False
    return answer.get("message", ""), answer.get("success") is not True


def handle(message):
    method = message.get("method")
    if method == "initialize":
        requested = (message.get("params") or {}).get("protocolVersion")
        return {"protocolVersion": requested or PROTOCOL_VERSION, "capabilities": {"tools": {}},
                "serverInfo": {"name": "voxlane", "version": "1.0.0"}}
    if method == "ping":
        return {}
    if method == "tools/list":
        return {"tools": [{"name": name, "description": description, "inputSchema": schema}
                          for name, description, schema in TOOLS]}
    if method == "tools/call":
        params = message.get("params") or {}
        text, is_error = call_tool(params.get("name"), params.get("arguments"))
        return {"content": [{"type": "text", "text": text}], "isError": is_error}
    raise LookupError(method)


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
        except ValueError:
            reply = {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}}
        else:
            if "id" not in message:
                continue  # a notification
            try:
                reply = {"jsonrpc": "2.0", "id": message["id"], "result": handle(message)}
            except LookupError:
                reply = {"jsonrpc": "2.0", "id": message["id"],
                         "error": {"code": -32601, "message": "Method not found"}}
        sys.stdout.write(json.dumps(reply, ensure_ascii=False) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
