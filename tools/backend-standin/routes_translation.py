"""Translation endpoints: languages, real-time translation, formal estimate, formal job and its polls.

State (merge through POST /__standin/state to change it):
  translationLanguages       the list returned by GET /translation/languages ([{code, name}])
  translationJobPolls        how many polls of a formal job answer 202 before the 200 (0: the
                             POST answers 200 at once; -1: the job never finishes)
  translationBillingRate     the estimate's billingRate
  translationJobs            jobs by id (the stand-in's own bookkeeping)
  translationRequests        formal requests by idempotency key -> job id

Real-time answers translate "text" into "[<target>] text"; a target equal to the source language
passes the text through. A formal translation makes one block per segment; a reusable block that
names exactly that segment with the same fingerprint is reused with its text.
"""

import hashlib
import itertools
import math
import uuid

LANGUAGES = [
    {"code": "en", "name": "英語"},
    {"code": "zh-Hans", "name": "中国語（簡体字）"},
    {"code": "zh-Hant", "name": "中国語（繁体字）"},
    {"code": "ko", "name": "韓国語"},
    {"code": "fr", "name": "フランス語"},
    {"code": "de", "name": "ドイツ語"},
]

_job_counter = itertools.count(1)


def initial_state(state):
    state["translationLanguages"] = [dict(language) for language in LANGUAGES]
    state["translationJobPolls"] = 0
    state["translationBillingRate"] = 1.0
    state["translationJobs"] = {}
    state["translationRequests"] = {}


def _comparison_key(code):
    key = code.strip().replace("_", "-").lower()
    if key in ("zh", "zh-cn", "zh-hans", "zh-sg"):
        return "zh-hans"
    if key in ("zh-tw", "zh-hk", "zh-hant", "zh-mo"):
        return "zh-hant"
    return key


def _is_uuid(value):
    try:
        uuid.UUID(value)
        return isinstance(value, str)
    except (ValueError, AttributeError, TypeError):
        return False


def _check(body, fields):
    """fields: {key: "string"|"uuid"|"int"|"bool"|"list"|"uuids"}; returns the first problem or None."""
    if not isinstance(body, dict):
        return "body must be a JSON object"
    for key, kind in fields.items():
        optional = kind.endswith("?")
        kind = kind.rstrip("?")
        if key not in body:
            if optional:
                continue
            return f"missing {key}"
        value = body[key]
        ok = {
            "string": isinstance(value, str),
            "uuid": _is_uuid(value),
            "int": isinstance(value, int) and not isinstance(value, bool),
            "bool": isinstance(value, bool),
            "list": isinstance(value, list),
            "uuids": isinstance(value, list) and all(_is_uuid(v) for v in value),
        }[kind]
        if not ok:
            return f"bad {key}"
    return None


SEGMENT = {
    "sourceTranscriptID": "uuid", "sourceLanguageCode": "string", "text": "string",
    "sourceTextFingerprint": "string", "recognitionStartedAt": "string", "startMilliseconds": "int",
    "endMilliseconds": "int", "inputID": "uuid", "recordingID": "uuid", "recognitionRunID": "uuid?",
    "label": "string", "colorHex": "string",
}
REUSABLE = {
    "sourceTranscriptIDs": "uuids", "sourceTextFingerprint": "string", "sourceLanguageCode": "string",
    "targetLanguageCode": "string", "translatedText": "string", "provider": "string",
    "isPassThrough": "bool", "reuseToken": "string",
}
ESTIMATE = {"sourceSessionID": "uuid", "targetLanguageCode": "string", "segments": "list", "reusableBlocks": "list"}


def _check_formal(body, with_key):
    fields = dict(ESTIMATE)
    if with_key:
        fields["idempotencyKey"] = "string"
    problem = _check(body, fields)
    if problem:
        return problem
    for segment in body["segments"]:
        problem = _check(segment, SEGMENT)
        if problem:
            return "segment: " + problem
    for block in body["reusableBlocks"]:
        problem = _check(block, REUSABLE)
        if problem:
            return "reusableBlock: " + problem
    return None


def _translate(text, source, target):
    if _comparison_key(source) == _comparison_key(target):
        return text, True
    return f"[{target}] {text}", False


def _blocks(body):
    target = body["targetLanguageCode"]
    reusable = body["reusableBlocks"]
    blocks = []
    for segment in body["segments"]:
        ids = [segment["sourceTranscriptID"].upper()]
        reused = next((r for r in reusable
                       if [i.upper() for i in r["sourceTranscriptIDs"]] == ids
                       and r["sourceTextFingerprint"] == segment["sourceTextFingerprint"]), None)
        if reused:
            text, passthrough, provider = reused["translatedText"], reused["isPassThrough"], reused["provider"]
        else:
            text, passthrough = _translate(segment["text"], segment["sourceLanguageCode"], target)
            provider = "passthrough" if passthrough else "standin"
        token = "reuse-" + hashlib.sha256((ids[0] + "|" + segment["sourceTextFingerprint"] + "|" + target)
                                          .encode("utf-8")).hexdigest()[:16]
        block = {
            "sourceTranscriptIDs": ids,
            "sourceText": segment["text"],
            "sourceTextFingerprint": segment["sourceTextFingerprint"],
            "sourceLanguageCode": segment["sourceLanguageCode"],
            "translatedText": text,
            "startMilliseconds": segment["startMilliseconds"],
            "endMilliseconds": segment["endMilliseconds"],
            "inputID": segment["inputID"],
            "recordingID": segment["recordingID"],
            "label": segment["label"],
            "colorHex": segment["colorHex"],
            "isPassThrough": passthrough,
            "provider": provider,
            "isReused": reused is not None,
            "reuseToken": token,
        }
        if "recognitionRunID" in segment:
            block["recognitionRunID"] = segment["recognitionRunID"]
        blocks.append(block)
    return blocks


def register(router, standin):
    Response, error = standin.Response, standin.error

    def unauthorized():
        return error(401, "unauthorized", "ログインが必要です。")

    def languages(request):
        with standin.lock:
            listed = [dict(language) for language in standin.state.get("translationLanguages", [])]
        return Response(200, {"languages": listed})

    def realtime(request):
        if not request.bearer():
            return unauthorized()
        body = request.json()
        problem = _check(body, {
            "sourceTranscriptID": "uuid", "sourceLanguageCode": "string", "targetLanguageCode": "string",
            "text": "string", "sourceTextFingerprint": "string", "idempotencyKey": "string"})
        if problem:
            return error(400, "invalid_request", problem)
        text, passthrough = _translate(body["text"], body["sourceLanguageCode"], body["targetLanguageCode"])
        return Response(200, {"translatedText": text, "provider": "passthrough" if passthrough else "standin",
                              "isPassThrough": passthrough})

    def estimate(request):
        if not request.bearer():
            return unauthorized()
        body = request.json()
        problem = _check_formal(body, with_key=False)
        if problem:
            return error(400, "invalid_request", problem)
        blocks = _blocks(body)
        with standin.lock:
            rate = float(standin.state.get("translationBillingRate", 1.0))
        translated = [b for b in blocks if not b["isReused"] and not b["isPassThrough"]]
        target_ms = sum(b["endMilliseconds"] - b["startMilliseconds"] for b in translated)
        return Response(200, {
            "sourceSessionID": body["sourceSessionID"],
            "targetLanguageCode": body["targetLanguageCode"],
            "targetMilliseconds": target_ms,
            "billingRate": rate,
            "billableMilliseconds": int(math.ceil(target_ms * rate)),
            "totalBlockCount": len(blocks),
            "translationBlockCount": len(translated),
            "reusedBlockCount": sum(1 for b in blocks if b["isReused"]),
            "passThroughBlockCount": sum(1 for b in blocks if b["isPassThrough"] and not b["isReused"]),
            "noTranslationRequired": not translated,
        })

    def formal(request):
        if not request.bearer():
            return unauthorized()
        body = request.json()
        problem = _check_formal(body, with_key=True)
        if problem:
            return error(400, "invalid_request", problem)
        answer = {"blocks": _blocks(body), "provider": "standin"}
        with standin.lock:
            polls = int(standin.state.get("translationJobPolls", 0))
            if polls == 0:
                return Response(200, answer)
            requests = standin.state.setdefault("translationRequests", {})
            job_id = requests.get(body["idempotencyKey"])
            if job_id is None:
                job_id = f"job-{next(_job_counter)}"
                requests[body["idempotencyKey"]] = job_id
                standin.state.setdefault("translationJobs", {})[job_id] = {"remaining": polls, "answer": answer}
        return Response(202, {"jobID": job_id, "status": "processing"})

    def job(request, job_id):
        if not request.bearer():
            return unauthorized()
        with standin.lock:
            entry = standin.state.get("translationJobs", {}).get(job_id)
            if entry is None:
                return error(404, "job_not_found", "翻訳ジョブが見つかりません。")
            if entry["remaining"] != 0:
                if entry["remaining"] > 0:
                    entry["remaining"] -= 1
                return Response(202, {"jobID": job_id, "status": "processing"})
            return Response(200, entry["answer"])

    router.add("GET", r"/translation/languages", languages)
    router.add("POST", r"/translation/realtime", realtime)
    router.add("POST", r"/translation/formal/estimate", estimate)
    router.add("POST", r"/translation/formal", formal)
    router.add("GET", r"/translation/formal/jobs/([^/]+)", job)
