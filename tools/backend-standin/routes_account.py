"""Account endpoints: sign-in, registration, e-mail verification, password reset, refresh, deletion.

State (shared, under standin.lock):
  accounts       {email: {"id", "password", "emailVerified", "isCorporate"?, "verificationCode"}}
  accessTokens   {token: account id}     issued access tokens (JWT-shaped, payload {"sub": id})
  refreshTokens  {token: account id}     a refresh replaces the token it was given
  passwordResets [email, ...]            addresses for which a reset was asked
  refreshDelaySeconds (optional)         a refresh waits this long before it takes its token, as
                                         a slow backend would (concurrent refreshes of one token
                                         then race for it like on the real backend)
The account requests must carry X-Voxlane-Platform and X-Voxlane-Version, like the real backend
expects. Other route modules find the account of a request with standin.bearer_account(request)
(the account id, or None for a missing or unknown token).
A demo account "demo@example.com" / "password1234" (id "user-demo") exists from the start.
"""

import base64
import itertools
import json
import secrets
import time

ACCESS_TOKEN_SECONDS = 3600
_ids = itertools.count(1)


def initial_state(state):
    state["accounts"] = {
        "demo@example.com": {
            "id": "user-demo",
            "password": "password1234",
            "emailVerified": True,
            "verificationCode": "000000",
        }
    }
    state["accessTokens"] = {}
    state["refreshTokens"] = {}
    state["passwordResets"] = []


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def make_access_token(account_id):
    """A token shaped like a JSON Web Token whose payload names the account in "sub"."""
    header = _b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    now = int(time.time())
    payload = _b64url(json.dumps({"sub": account_id, "iat": now, "exp": now + ACCESS_TOKEN_SECONDS,
                                  "jti": secrets.token_hex(8)}).encode())
    return f"{header}.{payload}.standin"


def register(router, standin):
    Response = standin.Response
    error = standin.error

    def bearer_account(request):
        token = request.bearer()
        with standin.lock:
            return standin.state["accessTokens"].get(token) if token else None

    standin.bearer_account = bearer_account

    def user_of(account):
        user = {"id": account["id"], "email": account["email"], "emailVerified": account["emailVerified"]}
        if "isCorporate" in account:
            user["isCorporate"] = account["isCorporate"]
        return user

    def issue_session(account):
        """Caller holds the lock."""
        access = make_access_token(account["id"])
        refresh = "rt-" + secrets.token_hex(16)
        standin.state["accessTokens"][access] = account["id"]
        standin.state["refreshTokens"][refresh] = account["id"]
        return {"accessToken": access, "refreshToken": refresh, "expiresIn": ACCESS_TOKEN_SECONDS,
                "user": user_of(account)}

    def account_by_id(account_id):
        for email, account in standin.state["accounts"].items():
            if account["id"] == account_id:
                return dict(account, email=email)
        return None

    def account_request(request, *keys):
        """The body's string fields, or an error answer."""
        if not request.headers.get("x-voxlane-platform") or not request.headers.get("x-voxlane-version"):
            return None, error(400, "INVALID_CLIENT", "アプリのバージョン情報がありません。")
        body = request.json()
        if not isinstance(body, dict) or any(not isinstance(body.get(k), str) for k in keys):
            return None, error(400, "INVALID_REQUEST", "リクエストの形式が正しくありません。")
        return body, None

    def login(request):
        body, failure = account_request(request, "email", "password")
        if failure:
            return failure
        with standin.lock:
            account = standin.state["accounts"].get(body["email"])
            if account is None or account["password"] != body["password"]:
                return error(401, "INVALID_CREDENTIALS", "メールアドレスまたはパスワードが正しくありません。")
            if not account["emailVerified"]:
                return error(403, "EMAIL_NOT_VERIFIED", "メールアドレスの確認が完了していません。")
            return Response(200, issue_session(dict(account, email=body["email"])))

    def register_account(request):
        body, failure = account_request(request, "email", "password")
        if failure:
            return failure
        with standin.lock:
            if body["email"] in standin.state["accounts"]:
                return error(409, "EMAIL_EXISTS", "このメールアドレスは登録済みです。")
            account = {
                "id": f"user-{next(_ids)}",
                "password": body["password"],
                "emailVerified": False,
                "verificationCode": f"{secrets.randbelow(1000000):06d}",
            }
            standin.state["accounts"][body["email"]] = account
            return Response(200, {"user": user_of(dict(account, email=body["email"])), "verificationRequired": True})

    def verify_email(request):
        body, failure = account_request(request, "email", "code")
        if failure:
            return failure
        with standin.lock:
            account = standin.state["accounts"].get(body["email"])
            if account is None or account["verificationCode"] != body["code"]:
                return error(400, "INVALID_VERIFICATION_CODE", "確認コードが正しくありません。")
            account["emailVerified"] = True
            return Response(200, dict(issue_session(dict(account, email=body["email"])), verified=True))

    def resend_verification(request):
        body, failure = account_request(request, "email", "password")
        if failure:
            return failure
        with standin.lock:
            account = standin.state["accounts"].get(body["email"])
            if account is None or account["password"] != body["password"]:
                return error(401, "INVALID_CREDENTIALS", "メールアドレスまたはパスワードが正しくありません。")
            if account["emailVerified"]:
                return Response(200, {"verificationRequired": False})
            account["verificationCode"] = f"{secrets.randbelow(1000000):06d}"
            return Response(200, {"verificationRequired": True})

    def password_reset(request):
        body, failure = account_request(request, "email")
        if failure:
            return failure
        with standin.lock:
            standin.state["passwordResets"].append(body["email"])
        # The same answer whether or not the address is known.
        return Response(200, {"message": "パスワード再設定用のメールを送信しました。"})

    def refresh(request):
        body, failure = account_request(request, "refreshToken")
        if failure:
            return failure
        with standin.lock:
            delay = standin.state.get("refreshDelaySeconds")
        if delay:
            time.sleep(float(delay))
        with standin.lock:
            account_id = standin.state["refreshTokens"].pop(body["refreshToken"], None)
            account = account_by_id(account_id) if account_id else None
            if account is None:
                return error(401, "INVALID_REFRESH_TOKEN", "ログインの有効期限が切れました。")
            return Response(200, issue_session(account))

    def delete_me(request):
        token = request.bearer()
        with standin.lock:
            account_id = standin.state["accessTokens"].get(token) if token else None
            if account_id is None:
                return error(401, "ID_TOKEN_REVOKED", "ログインし直してください。")
            account = account_by_id(account_id)
            if account is None:
                return error(404, "USER_NOT_FOUND", "アカウントが見つかりません。")
            del standin.state["accounts"][account["email"]]
            for tokens in (standin.state["accessTokens"], standin.state["refreshTokens"]):
                for key in [k for k, v in tokens.items() if v == account_id]:
                    del tokens[key]
        return Response(200, {"deleted": True})

    router.add("POST", r"/auth/login", login)
    router.add("POST", r"/auth/register", register_account)
    router.add("POST", r"/auth/verify-email", verify_email)
    router.add("POST", r"/auth/verification/resend", resend_verification)
    router.add("POST", r"/auth/password-reset", password_reset)
    router.add("POST", r"/auth/refresh", refresh)
    router.add("DELETE", r"/me", delete_me)
