"""The speech service's asynchronous interface, for acp_standin.py: whole files as jobs over HTTP.

  POST /v2/recognitions           a multipart upload with the fields u (the key), d (the parameters)
                                  and a (the audio); answers {"sessionid": "job-N"}
  GET  /v2/recognitions/<job>     with "Authorization: Bearer <key>"; answers the job's status

Each status request moves the job one step through its states ("queued", "processing",
"completed" unless the script says otherwise; the last state stays). A completed job answers its
result document; a job that ends in "error" answers {"status": "error", "error_message": ...}.

The script's "async" object (all optional):

  {"jobs": [                                 by upload, in order; the last entry serves later ones
     {"states": ["queued", "started", "processing", "completed"],
      "result": {...},                       the completed answer ("status" is added)
      "errorMessage": "confidence is below the threshold"}   for a job whose last state is "error"
   ]}

Rules of the script's "rules" list with "on": "upload" or "poll" (counted over the whole server)
may answer instead of the interface: "httpStatus": 401 with "json": {...} or "text": "...";
"revokeKey": true makes the request's key stale (every later request with it gets 401), and
answers 401 itself unless the rule gives another status.

Log entries, one JSON object a line:
  {"event": "upload", "index": 1, "contentType": "...", "boundary": "...",
   "fields": [{"name": "u", "value": "..."}, {"name": "d", "value": "..."},
              {"name": "a", "filename": "audio.flac", "contentType": "audio/flac", "size": N, "sha256": "..."}],
   "job": "job-1"}
  {"event": "poll", "index": 1, "job": "job-1", "key": "...", "status": "queued"}
  {"event": "answer", "on": "upload" | "poll", "index": N, "httpStatus": 401}
"""

import hashlib
import json

ENDPOINT_PATH = "/v2/recognitions"
DEFAULT_STATES = ["queued", "processing", "completed"]


def default_result(number):
    return {
        "results": {
            "segments": [{
                "code": "", "message": "", "text": "ファイルの%d番目の結果です。" % number,
                "results": [{
                    "starttime": 1000, "endtime": 3000, "confidence": 0.9, "rulename": "",
                    "text": "ファイルの%d番目の結果です。" % number,
                    "tokens": [{"written": "ファイル", "spoken": "ふぁいる", "starttime": 1000, "endtime": 1500,
                                "confidence": 0.9}],
                }],
            }],
            "utteranceid": "utt-%d" % number,
        }
    }


class AsyncInterface:
    def __init__(self, standin):
        self.standin = standin
        self.jobs = {}            # job id -> {"number", "spec", "step"}
        self.stale_keys = set()
        script = standin.script.get("async", {})
        self.job_specs = script.get("jobs", [])
        standin.counts.setdefault("upload", 0)
        standin.counts.setdefault("poll", 0)

    def spec_for(self, number):
        if not self.job_specs:
            return {}
        return self.job_specs[min(number, len(self.job_specs)) - 1]

    # --- HTTP ---

    def handle(self, sock, method, path, headers, body):
        if method == "POST" and path == ENDPOINT_PATH:
            status, answer = self.upload(headers, body)
        elif method == "GET" and path.startswith(ENDPOINT_PATH + "/"):
            status, answer = self.poll(path[len(ENDPOINT_PATH) + 1:], headers)
        else:
            status, answer = 404, {"errorMessage": "not found"}
        if isinstance(answer, str):
            payload, content_type = answer.encode("utf-8"), "text/plain; charset=utf-8"
        else:
            payload, content_type = json.dumps(answer, ensure_ascii=False).encode("utf-8"), "application/json"
        reason = {200: "OK", 401: "Unauthorized", 404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
        sock.sendall(("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                      % (status, reason, content_type, len(payload))).encode("ascii") + payload)

    def scripted(self, kind, index, key):
        """The answer of a matching rule, or None."""
        answer = None
        for rule in self.standin.matching_rules(kind, index, None):
            if rule.get("revokeKey") and key is not None:
                with self.standin.lock:
                    self.stale_keys.add(key)
                answer = (rule.get("httpStatus", 401), rule.get("json", rule.get("text", {"message": "stale key"})))
            elif "httpStatus" in rule:
                answer = (rule["httpStatus"], rule.get("json", rule.get("text", {})))
        if answer is None and key is not None:
            with self.standin.lock:
                if key in self.stale_keys:
                    answer = (401, {"message": "stale key"})
        if answer is not None:
            self.standin.log({"event": "answer", "on": kind, "index": index, "httpStatus": answer[0]})
        return answer

    def upload(self, headers, body):
        index = self.standin.count("upload")
        content_type = headers.get("content-type", "")
        boundary = content_type.partition("boundary=")[2]
        fields = parse_multipart(body, boundary) if boundary else []
        key = next((f["value"] for f in fields if f["name"] == "u" and "value" in f), None)
        entry = {"event": "upload", "index": index, "contentType": content_type, "boundary": boundary,
                 "fields": fields, "bodySize": len(body)}
        answer = self.scripted("upload", index, key)
        if answer is not None:
            self.standin.log(entry)
            return answer
        with self.standin.lock:
            number = len(self.jobs) + 1
            job = "job-%d" % number
            self.jobs[job] = {"number": number, "spec": self.spec_for(number), "step": 0}
        entry["job"] = job
        self.standin.log(entry)
        return 200, {"sessionid": job}

    def poll(self, job_id, headers):
        index = self.standin.count("poll")
        authorization = headers.get("authorization", "")
        key = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else None
        answer = self.scripted("poll", index, key)
        if answer is not None:
            self.standin.log({"event": "poll", "index": index, "job": job_id, "key": key, "status": None})
            return answer
        with self.standin.lock:
            job = self.jobs.get(job_id)
            if job is None:
                status = None
            else:
                states = job["spec"].get("states", DEFAULT_STATES)
                status = states[min(job["step"], len(states) - 1)]
                job["step"] += 1
        self.standin.log({"event": "poll", "index": index, "job": job_id, "key": key, "status": status})
        if job is None:
            return 404, {"errorMessage": "unknown job"}
        if status == "completed":
            document = dict(job["spec"].get("result", default_result(job["number"])))
            document["status"] = "completed"
            return 200, document
        if status == "error":
            return 200, {"status": "error", "error_message": job["spec"].get("errorMessage", "failed")}
        return 200, {"status": status}


def parse_multipart(body, boundary):
    """The fields of a multipart body in order; files are described by size and digest."""
    fields = []
    delimiter = b"--" + boundary.encode("utf-8")
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        field = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, value = line.partition(":")
            if name.lower() == "content-disposition":
                for item in value.split(";"):
                    item = item.strip()
                    if item.startswith("name="):
                        field["name"] = item[5:].strip('"')
                    elif item.startswith("filename="):
                        field["filename"] = item[9:].strip('"')
            elif name.lower() == "content-type":
                field["contentType"] = value.strip()
        if "filename" in field:
            field["size"] = len(content)
            field["sha256"] = hashlib.sha256(content).hexdigest()
        else:
            field["value"] = content.decode("utf-8", "replace")
        fields.append(field)
    return fields
