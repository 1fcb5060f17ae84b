"""Usage time: balance, checkout, reservations, heartbeats, instant keys and settlements.

Every request needs "Authorization: Bearer <token>" of an issued access token (see routes_account:
standin.bearer_account); tests may add tokens through POST /__standin/state {"accessTokens": {...}}.

State (shared, under standin.lock):
  balances      {account id: {"availableMilliseconds", "expiringMilliseconds", "purchasedMilliseconds",
                 "grants": [...], optional "isCorporate", "usageAllowed", "usageBlockedReason",
                 "isUnlimited"}}; an account without an entry gets a copy of DEFAULT_BALANCE
  reservations  {id: {"account", "mode", "clientSessionID", "recognitionRunID", "requestedMilliseconds",
                 "trackCount", "state" ("open", "completed", "cancelled"), "heartbeats": [...],
                 "instantKeys": [...], "consumedMilliseconds"}}
  settlements   [{"reservationID", "account", "action" ("complete" or "cancel"), "consumedMilliseconds"}]
                one per accepted request, repeats included
  checkouts     [{"checkoutSessionID", "productID", "account"}]
A settlement of a reservation already settled the same way is accepted again (the client may resend
one whose removal from its journal failed); the other way is refused with RESERVATION_CLOSED.
The balance carries the "configuration" of routes_configuration when the state has one.
"""

import copy
import datetime
import secrets

DEFAULT_BALANCE = {
    "availableMilliseconds": 1800000,
    "expiringMilliseconds": 1800000,
    "purchasedMilliseconds": 0,
    "grants": [
        {"id": "grant-monthly", "type": "monthlyFree", "label": "今月の無料時間", "remainingMilliseconds": 1800000,
         "expiresAt": "2099-01-01T00:00:00Z"},
    ],
}
LEASE_SECONDS = 180
INSTANT_KEY_SECONDS = 300


def initial_state(state):
    state["balances"] = {}
    state["reservations"] = {}
    state["settlements"] = []
    state["checkouts"] = []


def _time(seconds_from_now=0):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds_from_now)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def register(router, standin):
    Response = standin.Response
    error = standin.error

    def account_of(request):
        account = standin.bearer_account(request) if hasattr(standin, "bearer_account") else None
        if account is None:
            return None, error(401, "UNAUTHORIZED", "Voxlaneへログインしてください。")
        return account, None

    def balance_of(account):
        """Caller holds the lock."""
        balances = standin.state["balances"]
        if account not in balances:
            balances[account] = copy.deepcopy(DEFAULT_BALANCE)
        return balances[account]

    def open_reservation(account, reservation_id):
        """The reservation of this account, or an error answer. Caller holds the lock."""
        reservation = standin.state["reservations"].get(reservation_id)
        if reservation is None or reservation["account"] != account:
            return None, error(404, "RESERVATION_NOT_FOUND", "利用時間の予約が見つかりません。")
        return reservation, None

    def balance(request):
        account, failure = account_of(request)
        if failure:
            return failure
        with standin.lock:
            answer = dict(copy.deepcopy(balance_of(account)), serverTime=_time())
            if "configuration" in standin.state:
                answer["configuration"] = copy.deepcopy(standin.state["configuration"])
        return Response(200, answer)

    def checkout(request):
        account, failure = account_of(request)
        if failure:
            return failure
        body = request.json()
        if not isinstance(body, dict) or not isinstance(body.get("productID"), str):
            return error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
        with standin.lock:
            products = standin.state.get("configuration", {}).get("products", [])
            if body["productID"] not in [p.get("id") for p in products]:
                return error(400, "UNKNOWN_PRODUCT", "この商品は購入できません。")
            session_id = "cs_" + secrets.token_hex(8)
            standin.state["checkouts"].append({"checkoutSessionID": session_id, "productID": body["productID"],
                                               "account": account})
        return Response(200, {"checkoutSessionID": session_id,
                              "url": f"https://checkout.example.invalid/pay/{session_id}",
                              "expiresAt": _time(1800)})

    def reserve(request):
        account, failure = account_of(request)
        if failure:
            return failure
        body = request.json()
        if (not isinstance(body, dict) or body.get("mode") not in ("realtime", "mediaFile")
                or not isinstance(body.get("clientSessionID"), str)
                or not isinstance(body.get("recognitionRunID"), str)
                or not _is_int(body.get("requestedMilliseconds")) or body["requestedMilliseconds"] < 0
                or not _is_int(body.get("trackCount")) or body["trackCount"] < 1):
            return error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
        with standin.lock:
            funds = balance_of(account)
            if not funds.get("isUnlimited") and (funds["availableMilliseconds"] <= 0
                                                 or body["requestedMilliseconds"] > funds["availableMilliseconds"]):
                return error(402, "INSUFFICIENT_CREDIT", "利用時間が不足しています。")
            reservation_id = "res-" + secrets.token_hex(8)
            standin.state["reservations"][reservation_id] = {
                "account": account, "mode": body["mode"], "clientSessionID": body["clientSessionID"],
                "recognitionRunID": body["recognitionRunID"], "requestedMilliseconds": body["requestedMilliseconds"],
                "trackCount": body["trackCount"], "state": "open", "heartbeats": [], "instantKeys": [],
                "consumedMilliseconds": 0,
            }
        return Response(200, {"id": reservation_id, "requestedMilliseconds": body["requestedMilliseconds"],
                              "leaseExpiresAt": _time(LEASE_SECONDS)})

    def heartbeat(request, reservation_id):
        account, failure = account_of(request)
        if failure:
            return failure
        body = request.json()
        if (not isinstance(body, dict) or not _is_int(body.get("sequence"))
                or not _is_int(body.get("consumedMilliseconds"))):
            return error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
        with standin.lock:
            reservation, failure = open_reservation(account, reservation_id)
            if failure:
                return failure
            if reservation["state"] != "open":
                return error(409, "RESERVATION_CLOSED", "この利用時間の予約は終了しています。")
            funds = balance_of(account)
            if not funds.get("isUnlimited") and body["consumedMilliseconds"] > funds["availableMilliseconds"]:
                return error(402, "INSUFFICIENT_CREDIT", "利用時間が不足しています。")
            reservation["heartbeats"].append(body)
        return Response(200, {"leaseExpiresAt": _time(LEASE_SECONDS)})

    def instant_key(request):
        account, failure = account_of(request)
        if failure:
            return failure
        body = request.json()
        if (not isinstance(body, dict) or not isinstance(body.get("reservationID"), str)
                or body.get("purpose") not in ("realtime", "mediaFile")):
            return error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
        with standin.lock:
            reservation, failure = open_reservation(account, body["reservationID"])
            if failure:
                return failure
            if reservation["state"] != "open":
                return error(409, "RESERVATION_CLOSED", "この利用時間の予約は終了しています。")
            key = "ak-" + secrets.token_hex(12)
            reservation["instantKeys"].append({"appKey": key, "purpose": body["purpose"]})
        return Response(200, {"appKey": key, "expiresAt": _time(INSTANT_KEY_SECONDS)})

    def settle(action):
        def handler(request, reservation_id):
            account, failure = account_of(request)
            if failure:
                return failure
            body = request.json()
            if not isinstance(body, dict) or not _is_int(body.get("consumedMilliseconds")) \
                    or body["consumedMilliseconds"] < 0:
                return error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
            closed_state = "completed" if action == "complete" else "cancelled"
            with standin.lock:
                reservation, failure = open_reservation(account, reservation_id)
                if failure:
                    return failure
                if reservation["state"] == "open":
                    reservation["state"] = closed_state
                    reservation["consumedMilliseconds"] = body["consumedMilliseconds"]
                    funds = balance_of(account)
                    if not funds.get("isUnlimited"):
                        funds["availableMilliseconds"] = max(0, funds["availableMilliseconds"]
                                                             - body["consumedMilliseconds"])
                elif reservation["state"] != closed_state:
                    return error(409, "RESERVATION_CLOSED", "この利用時間の予約は終了しています。")
                standin.state["settlements"].append({"reservationID": reservation_id, "account": account,
                                                     "action": action,
                                                     "consumedMilliseconds": body["consumedMilliseconds"]})
            return Response(204)
        return handler

    router.add("GET", r"/credits/balance", balance)
    router.add("POST", r"/billing/checkout-session", checkout)
    router.add("POST", r"/usage/reservations", reserve)
    router.add("POST", r"/usage/([^/]+)/heartbeat", heartbeat)
    router.add("POST", r"/acp/instant-appkey", instant_key)
    router.add("POST", r"/usage/([^/]+)/complete", settle("complete"))
    router.add("POST", r"/usage/([^/]+)/cancel", settle("cancel"))
