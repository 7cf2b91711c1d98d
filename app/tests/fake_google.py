#!/usr/bin/env python3
"""A stand-in for Google's OAuth and Drive endpoints on 127.0.0.1, for tests.

The API answers over TLS with the test's own certificate; a second, plain
HTTP port takes the test's instructions (items to hold, scripted answers, expected
PKCE challenge) and hands back the log of what the program sent. It stops
by itself after --lifetime seconds.

usage: fake_google.py DIR [--lifetime SECONDS]
  DIR holds server.pem and server.key; ports.json is written there.
"""
import base64
import hashlib
import json
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = "application/vnd.google-apps.folder"
DRIVE_SCOPE = "https://www.googleapis.com/auth/drive.file"

lock = threading.Lock()
state = {
    "files": {},
    "permissions": {},
    "log": [],
    "script": [],
    "challenge": None,
    "token": None,
    "next": 0,
    "clock": 0,
    "sessions": {},
    "origin": "",
    "uploadLocation": None,
    "delayMs": 0,
}


def b64(obj):
    return base64.urlsafe_b64encode(json.dumps(obj).encode()).decode().rstrip("=")


def default_token():
    return {
        "access_token": "access-first",
        "refresh_token": "refresh-first",
        "expires_in": 3600,
        "scope": "openid email " + DRIVE_SCOPE,
        "id_token": "h." + b64({"email": "ana@example.com"}) + ".s",
    }


def new_id(prefix):
    state["next"] += 1
    return "%s%d" % (prefix, state["next"])


def add_file(f):
    state["clock"] += 1
    f = dict(f)
    f.setdefault("id", new_id("f"))
    f.setdefault("mimeType", FOLDER)
    f.setdefault("parents", ["root"])
    f.setdefault("trashed", False)
    f.setdefault("webViewLink", "https://drive.google.com/drive/folders/" + f["id"])
    f["createdTime"] = "2026-01-01T00:00:%06dZ" % state["clock"]
    f["_order"] = state["clock"]
    state["files"][f["id"]] = f
    return f


def shown(f):
    out = {k: v for k, v in f.items() if not k.startswith("_")}
    if "thumbnailLink" in out:
        out["thumbnailLink"] = out["thumbnailLink"].replace("SELF", state["origin"])
    out["shared"] = bool(state["permissions"].get(f["id"]))
    return out


QUERY = re.compile(
    r"^'((?:[^'\\]|\\.)*)' in parents and trashed = false"
    r"(?: and mimeType = '([^']*)')?(?: and name = '((?:[^'\\]|\\.)*)')?$"
)


def unquote_literal(text):
    return re.sub(r"\\(.)", r"\1", text)


class Api(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=None, headers=(), content_type="application/json", drop_after=None):
        data = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if drop_after is not None:
            self.wfile.write(data[:drop_after])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("content-length") or 0)
        raw_body = self.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(self.path)
        uploading = parsed.path.startswith("/upload/")
        try:
            body = raw_body.decode()
        except UnicodeDecodeError:
            body = ""
        if state["delayMs"]:
            time.sleep(state["delayMs"] / 1000.0)
        with lock:
            state["log"].append(
                {
                    "method": self.command,
                    "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": "" if uploading and self.command == "PUT" else body,
                    "bodyLength": len(raw_body),
                }
            )
            for entry in state["script"]:
                if entry["count"] > 0 and (self.command + " " + parsed.path).startswith(entry["match"]):
                    if entry.get("skip", 0) > 0:
                        entry["skip"] -= 1
                        continue
                    entry["count"] -= 1
                    if entry.get("drop"):
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                    if "keep" in entry and uploading:
                        # Drive keeps only the first bytes of a chunk and answers as it would
                        self.answer(*self.upload(parsed, raw_body[: entry["keep"]]))
                        return
                    if entry.get("store") and uploading:
                        self.upload(parsed, raw_body)  # Drive keeps the bytes, whatever it answers
                    raw = entry.get("text")
                    self.answer(
                        entry["status"],
                        raw.encode() if raw is not None else entry.get("body"),
                        [tuple(h) for h in entry.get("headers", [])],
                    )
                    return
            if uploading:
                answer = self.upload(parsed, raw_body)
            elif parsed.path.startswith("/thumbs/") or parsed.query == "alt=media":
                answer = self.content(parsed)
            else:
                answer = self.route(parsed, body)
        self.answer(*answer)

    def upload(self, parsed, raw):
        """The resumable protocol: a session per POST, chunks and probes by PUT."""
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        if self.command == "POST":
            meta = json.loads(raw.decode())
            sid = new_id("s")
            state["sessions"][sid] = {
                "name": meta["name"],
                "parents": meta.get("parents", ["root"]),
                "total": int(self.headers.get("x-upload-content-length") or 0),
                "data": bytearray(),
            }
            location = state["uploadLocation"] or (
                state["origin"] + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + sid
            )
            return 200, {}, [("location", location)]
        session = state["sessions"].get(query.get("upload_id", ""))
        if session is None:
            return 404, {"error": {"message": "session not found"}}
        span = re.match(r"^bytes (\*|(\d+)-(\d+))/(\d+)$", self.headers.get("content-range", ""))
        if not span:
            return 400, {"error": {"message": "bad content-range"}}
        if span.group(2) is not None:
            first = int(span.group(2))
            if first > len(session["data"]):
                return 400, {"error": {"message": "a gap in the upload"}}
            del session["data"][first:]
            session["data"] += raw
        if len(session["data"]) >= session["total"] and "file" not in session:
            f = add_file(
                {
                    "name": session["name"],
                    "mimeType": "application/octet-stream",
                    "parents": session["parents"],
                    "size": str(len(session["data"])),
                    "webViewLink": "https://drive.google.com/file/d/x/view",
                }
            )
            f["_bytes"] = bytes(session["data"])
            session["file"] = f["id"]
        if "file" in session:
            return 200, {"id": session["file"]}
        held = len(session["data"])
        return 308, None, [("range", "bytes=0-%d" % (held - 1))] if held else []

    def content(self, parsed):
        """File contents (?alt=media) and thumbnails (/thumbs/<id>=s<size>)."""
        if parsed.path.startswith("/thumbs/"):
            key = "/thumbs/" + parsed.path[len("/thumbs/"):].split("=")[0] + "="
            f = next((f for f in state["files"].values() if key in f.get("thumbnailLink", "")), None)
            if f is None or "_thumbB64" not in f:
                return 404, None
            return 200, base64.b64decode(f["_thumbB64"]), [], "image/png"
        fid = parsed.path.rsplit("/", 1)[-1]
        f = state["files"].get(fid)
        if f is None:
            return 404, {"error": {"message": "File not found"}}
        data = f.get("_bytes") or f.get("_content", "").encode()
        return 200, data, [], "application/octet-stream", (len(data) // 2 if f.get("_drop") else None)

    def route(self, parsed, body):
        path = parsed.path
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        if path == "/token":
            form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
            if form.get("grant_type") == "authorization_code":
                verifier = form.get("code_verifier", "")
                challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
                if state["challenge"] is not None and challenge != state["challenge"]:
                    return 400, {"error": "invalid_grant"}
                return 200, state["token"] if state["token"] is not None else default_token()
            if form.get("grant_type") == "refresh_token":
                return 200, {"access_token": new_id("access-"), "expires_in": 3600}
            return 400, {"error": "unsupported_grant_type"}
        if path == "/revoke":
            return 200, {}
        if not path.startswith("/drive/v3"):
            return 404, {"error": {"message": "no such path"}}
        rest = path[len("/drive/v3"):]
        method = self.command
        if rest == "/about":
            return 200, {
                "user": {"emailAddress": "ana@example.com"},
                "storageQuota": {"usage": "100", "usageInDrive": "60", "usageInDriveTrash": "12x"},
            }
        if rest == "/files" and method == "GET":
            match = QUERY.match(query.get("q", ""))
            if not match:
                return 400, {"error": {"message": "bad query"}}
            parent = unquote_literal(match.group(1))
            mime = match.group(2)
            name = unquote_literal(match.group(3)) if match.group(3) is not None else None
            found = [
                f
                for f in state["files"].values()
                if parent in f["parents"]
                and not f["trashed"]
                and (mime is None or f["mimeType"] == mime)
                and (name is None or f["name"] == name)
            ]
            found.sort(key=lambda f: -f["_order"])
            size = int(query.get("pageSize", "100"))
            start = int(query.get("pageToken", "0"))
            page = {"files": [shown(f) for f in found[start:start + size]]}
            if start + size < len(found):
                page["nextPageToken"] = str(start + size)
            return 200, page
        if rest == "/files" and method == "POST":
            meta = json.loads(body)
            f = add_file({"name": meta["name"], "mimeType": meta["mimeType"], "parents": meta.get("parents", ["root"])})
            return 200, {"id": f["id"], "webViewLink": f["webViewLink"]}
        m = re.match(r"^/files/([^/]+)(/permissions(?:/([^/]+))?)?$", rest)
        if not m:
            return 404, {"error": {"message": "no such path"}}
        fid, perms, pid = m.group(1), m.group(2), m.group(3)
        f = state["files"].get(fid)
        if f is None:
            return 404, {"error": {"message": "File not found"}}
        if perms:
            listed = state["permissions"].setdefault(fid, [])
            if method == "POST":
                p = json.loads(body)
                p["id"] = new_id("p")
                listed.append(p)
                return 200, {"id": p["id"]}
            if method == "GET":
                return 200, {"permissions": [{"id": p["id"], "type": p["type"]} for p in listed]}
            if method == "DELETE":
                state["permissions"][fid] = [p for p in listed if p["id"] != pid]
                return 204, None
        if method == "GET":
            return 200, shown(f) | {"capabilities": {"canAddChildren": f.get("_canAdd", True)}}
        if method == "PATCH":
            meta = json.loads(body) if body else {}
            if "trashed" in meta:
                f["trashed"] = meta["trashed"]
            if "name" in meta:
                f["name"] = meta["name"]
            if "addParents" in query:
                f["parents"] = [p for p in f["parents"] if p != query.get("removeParents")] + [query["addParents"]]
            return 200, {"id": fid}
        return 405, {"error": {"message": "method"}}

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = handle_any


class Control(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        body = json.loads(self.rfile.read(length).decode() or "null")
        out = None
        with lock:
            if self.path == "/items":
                out = [add_file(f)["id"] for f in body]
            elif self.path == "/script":
                state["script"].append(body)
            elif self.path == "/set":
                state.update(body)
            elif self.path == "/clear-log":
                state["log"] = []
        self.reply(out)

    def do_GET(self):
        with lock:
            if self.path == "/log":
                out = state["log"]
            elif self.path == "/origin":
                out = state["origin"]
            else:
                out = [shown(f) | {"parents": f["parents"], "trashed": f["trashed"]} for f in state["files"].values()]
            self.reply(out)

    def reply(self, value):
        data = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    folder = sys.argv[1]
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--lifetime" else 300.0
    api = ThreadingHTTPServer(("127.0.0.1", 0), Api)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder + "/server.pem", folder + "/server.key")
    api.socket = context.wrap_socket(api.socket, server_side=True)
    control = ThreadingHTTPServer(("127.0.0.1", 0), Control)
    for server in (api, control):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(folder + "/ports.tmp", "w") as out:
        json.dump({"api": api.server_address[1], "control": control.server_address[1]}, out)
    import os

    state["origin"] = "https://127.0.0.1:%d" % api.server_address[1]
    os.rename(folder + "/ports.tmp", folder + "/ports.json")
    deadline = time.monotonic() + lifetime
    while time.monotonic() < deadline and os.getppid() != 1:
        time.sleep(0.2)


if __name__ == "__main__":
    main()
