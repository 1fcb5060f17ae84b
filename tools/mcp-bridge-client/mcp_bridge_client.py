#!/usr/bin/env python3
"""Talks to a running Voxlane through its MCP bridge folder, the way an MCP server does.

The folder is $XDG_DATA_HOME/Voxlane/MCP (~/.local/share/Voxlane/MCP when XDG_DATA_HOME is unset):
  token          the bridge token, taken verbatim (a line break at its end belongs to it)
  snapshot.json  the application's state; missing while the bridge is off
  commands/      one JSON file per command: id, createdAt, token, name, arguments
  responses/     one answer per accepted command, named "<ID in upper case>.json"

  mcp_bridge_client.py snapshot
      prints snapshot.json (exit 3 when the bridge is off)
  mcp_bridge_client.py send NAME [--arg KEY=VALUE ...] [--timeout SECONDS]
      writes one command and waits for its answer; prints it and exits 0 on success, 1 on a
      refusal, 2 when no answer came in time. The answer file is removed unless --keep is given.
      For trying out the bridge's checks: --token TEXT, --created-at ISO8601 (or --age SECONDS),
      --no-arguments, --id UUID.
"""

import argparse
import datetime
import json
import os
import sys
import time
import uuid


def bridge_root(args):
    if args.root:
        return args.root
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data_home, "Voxlane", "MCP")


def iso(date):
    return date.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def write_command(root, command):
    """Writes the file beside the commands folder and renames it in, so it is never read half-written."""
    name = command["id"] + ".json"
    temporary = os.path.join(root, "." + name + ".tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(command, handle, ensure_ascii=False)
    os.rename(temporary, os.path.join(root, "commands", name))
    return os.path.join(root, "commands", name)


def read_token(root):
    """The bridge token: the whole file as UTF-8, nothing trimmed."""
    with open(os.path.join(root, "token"), "rb") as handle:
        return handle.read().decode("utf-8")


def make_command(name, token, arguments=None, created_at=None, command_id=None):
    """A command record; arguments None leaves the key out (the bridge then rejects the file)."""
    if created_at is None:
        created_at = iso(datetime.datetime.now(datetime.timezone.utc))
    command = {"id": command_id or str(uuid.uuid4()), "createdAt": created_at, "token": token, "name": name}
    if arguments is not None:
        command["arguments"] = arguments
    return command


def await_response(root, command_id, timeout, keep=False):
    """The answer to the command, or None when none came within `timeout` seconds."""
    response_path = os.path.join(root, "responses", command_id.upper() + ".json")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(response_path, "rb") as handle:
                response = json.loads(handle.read().decode("utf-8"))
        except FileNotFoundError:
            time.sleep(0.05)
            continue
        if not keep:
            os.remove(response_path)
        return response
    return None


def send_command(root, name, arguments, timeout=10.0):
    """Writes one command with the bridge's own token and a fresh date; returns its answer or None."""
    command = make_command(name, read_token(root), arguments)
    write_command(root, command)
    return await_response(root, command["id"], timeout)


def read_snapshot(root):
    """The application's state, or None while the bridge is off."""
    try:
        with open(os.path.join(root, "snapshot.json"), "rb") as handle:
            return json.loads(handle.read().decode("utf-8"))
    except FileNotFoundError:
        return None


def send(args):
    root = bridge_root(args)
    token = args.token if args.token is not None else read_token(root)
    if args.created_at:
        created_at = args.created_at
    else:
        created_at = iso(datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=args.age))
    arguments = None
    if not args.no_arguments:
        arguments = {}
        for pair in args.arg:
            key, _, value = pair.partition("=")
            arguments[key] = value
    command = make_command(args.name, token, arguments, created_at, args.id)
    write_command(root, command)

    response = await_response(root, command["id"], args.timeout, args.keep)
    if response is None:
        print("no answer", file=sys.stderr)
        return 2
    print(json.dumps(response, ensure_ascii=False))
    return 0 if response.get("success") is True else 1


def snapshot(args):
    try:
        with open(os.path.join(bridge_root(args), "snapshot.json"), "rb") as handle:
            sys.stdout.write(handle.read().decode("utf-8") + "\n")
    except FileNotFoundError:
        print("the bridge is off", file=sys.stderr)
        return 3
    return 0


def main():
    parser = argparse.ArgumentParser(description="Voxlane MCP bridge client")
    parser.add_argument("--root", help="the bridge folder (default: the program's)")
    commands = parser.add_subparsers(dest="command", required=True)
    send_parser = commands.add_parser("send")
    send_parser.add_argument("name")
    send_parser.add_argument("--arg", action="append", default=[], metavar="KEY=VALUE")
    send_parser.add_argument("--timeout", type=float, default=10.0)
    send_parser.add_argument("--keep", action="store_true")
    send_parser.add_argument("--token")
    send_parser.add_argument("--created-at")
    send_parser.add_argument("--age", type=float, default=0.0)
    send_parser.add_argument("--no-arguments", action="store_true")
    send_parser.add_argument("--id")
    commands.add_parser("snapshot")
    args = parser.parse_args()
    return send(args) if args.command == "send" else snapshot(args)


if __name__ == "__main__":
    sys.exit(main())
