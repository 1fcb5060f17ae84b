"""The backend's word-dictionary synchronisation: POST dictionary/sync and GET dictionary/changes.

Each account has one dictionary with a revision counter. A push takes a device's queued
mutations in sequence order; every mutation taken raises the revision by one and stamps its word
with it, and a delete leaves a tombstone ("deleted": true) that later change lists still carry.
The backend remembers per device the highest sequence it has taken: mutations at or below it are
acknowledged again without being applied twice.

State, under standin.state["dictionary"] (POST /__standin/state {"dictionary": {...}} replaces it;
missing keys start empty):
  "accounts":    {account: {"revision": n, "words": {id: record}, "acks": {deviceID: sequence}}}
  "tokens":      {bearer token: account}; a token not listed is an account of its own
  "acceptLimit": at most this many mutations are taken per push (null: all), for partial acks

  POST dictionary/sync {"deviceID": UUID, "mutations": [...]}
       -> {"revision": n, "acceptedThroughSequence": s}
  GET  dictionary/changes?afterRevision=N
       -> {"revision": n, "changes": [records with serverRevision > N, in revision order]}

Records: id, written, spoken, isEnabled, deleted, createdAt (whole seconds), updatedAt (with
milliseconds), serverRevision. Every request needs "Authorization: Bearer ..."; a malformed
request gets a 400 error envelope.
"""

import re
from datetime import datetime, timezone

UUID = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")


def initial_state(state):
    state["dictionary"] = {"accounts": {}, "tokens": {}, "acceptLimit": None}


def _now():
    now = datetime.now(timezone.utc)
    whole = now.strftime("%Y-%m-%dT%H:%M:%SZ")
    fractional = now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)
    return whole, fractional


def _account(standin, request):
    token = request.bearer()
    if not token:
        return None
    dictionary = standin.state.setdefault("dictionary", {})
    name = dictionary.get("tokens", {}).get(token, token)
    accounts = dictionary.setdefault("accounts", {})
    return accounts.setdefault(name, {"revision": 0, "words": {}, "acks": {}})


def _valid_mutation(m):
    if not isinstance(m, dict):
        return False
    if not isinstance(m.get("sequence"), int) or isinstance(m.get("sequence"), bool):
        return False
    if not isinstance(m.get("wordID"), str) or not UUID.match(m["wordID"]):
        return False
    if m.get("operation") == "delete":
        return True
    return (m.get("operation") == "upsert" and isinstance(m.get("written"), str)
            and isinstance(m.get("spoken"), str) and isinstance(m.get("isEnabled"), bool))


def register(router, standin):
    def sync(request):
        body = request.json()
        with standin.lock:
            account = _account(standin, request)
            if account is None:
                return standin.error(401, "UNAUTHORIZED", "ログインしてください。")
            if (not isinstance(body, dict) or not isinstance(body.get("deviceID"), str)
                    or not UUID.match(body["deviceID"]) or not isinstance(body.get("mutations"), list)
                    or not all(_valid_mutation(m) for m in body["mutations"])):
                return standin.error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
            device = body["deviceID"].upper()
            acked = account["acks"].get(device, 0)
            fresh = sorted((m for m in body["mutations"] if m["sequence"] > acked), key=lambda m: m["sequence"])
            limit = standin.state["dictionary"].get("acceptLimit")
            if isinstance(limit, int):
                fresh = fresh[:limit]
            whole, fractional = _now()
            for m in fresh:
                account["revision"] += 1
                key = m["wordID"].upper()
                old = account["words"].get(key)
                record = {
                    "id": key,
                    "written": m.get("written", old["written"] if old else ""),
                    "spoken": m.get("spoken", old["spoken"] if old else ""),
                    "isEnabled": m.get("isEnabled", False),
                    "deleted": m["operation"] == "delete",
                    "createdAt": old["createdAt"] if old else whole,
                    "updatedAt": fractional,
                    "serverRevision": account["revision"],
                }
                if m["operation"] == "delete":
                    record["isEnabled"] = False
                account["words"][key] = record
                acked = m["sequence"]
            account["acks"][device] = acked
            return standin.Response(200, {"revision": account["revision"], "acceptedThroughSequence": acked})

    def changes(request):
        values = request.query.get("afterRevision", [])
        if len(values) != 1 or not re.match(r"^-?\d+$", values[0]):
            return standin.error(400, "INVALID_REQUEST", "afterRevision が必要です。")
        after = int(values[0])
        with standin.lock:
            account = _account(standin, request)
            if account is None:
                return standin.error(401, "UNAUTHORIZED", "ログインしてください。")
            listed = sorted((r for r in account["words"].values() if r["serverRevision"] > after),
                            key=lambda r: r["serverRevision"])
            return standin.Response(200, {"revision": account["revision"], "changes": [dict(r) for r in listed]})

    router.add("POST", r"/dictionary/sync", sync)
    router.add("GET", r"/dictionary/changes", changes)
