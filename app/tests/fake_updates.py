#!/usr/bin/env python3
"""A stand-in update server on 127.0.0.1 for tests, over TLS with the test's
own certificate. The test steers it through files in DIR, read at every
request:

  answer.json   {"status": N, "body": <JSON value or text>, "delayMs": pause
                before answering} for the manifest route
                /api/v1/updates/...; without it: 204
  package.bin   the bytes of GET /package
  package.json  optional {"cut": bytes sent before the connection closes
                (the announced length stays the whole), "chunk": bytes per
                write, "delayMs": pause between writes, "noLength": true,
                "announce": the content-length sent instead of the size}

Every request is appended to log.jsonl as {"method","path","accept","agent",
"at"} when it arrives ("at": seconds of the monotonic clock), and once
answered as {"method","path","done"}.
It stops by itself after --lifetime seconds or when its parent ends.

usage: fake_updates.py DIR [--lifetime SECONDS]
  DIR holds server.pem and server.key; port.json is written there.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
lock = threading.Lock()


def read_json(name, default):
    try:
        with open(os.path.join(FOLDER, name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


class Api(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            with open(os.path.join(FOLDER, "log.jsonl"), "a") as log:
                log.write(json.dumps({"method": "GET", "path": self.path,
                                      "accept": self.headers.get("accept"),
                                      "agent": self.headers.get("user-agent"),
                                      "at": time.monotonic()}) + "\n")
        if self.path.startswith("/api/v1/updates/"):
            answer = read_json("answer.json", {"status": 204})
            if answer.get("delayMs"):
                time.sleep(answer["delayMs"] / 1000.0)
            status = answer.get("status", 200)
            body = answer.get("body")
            data = b"" if body is None else (body if isinstance(body, str) else json.dumps(body)).encode()
            self.send_response(status)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            with lock:
                with open(os.path.join(FOLDER, "log.jsonl"), "a") as log:
                    log.write(json.dumps({"method": "GET", "path": self.path, "done": time.monotonic()}) + "\n")
            return
        if self.path == "/package":
            try:
                with open(os.path.join(FOLDER, "package.bin"), "rb") as f:
                    data = f.read()
            except OSError:
                self.send_response(404)
                self.send_header("content-length", "0")
                self.end_headers()
                return
            how = read_json("package.json", {})
            self.send_response(200)
            self.send_header("content-type", "application/octet-stream")
            if how.get("noLength"):
                self.send_header("connection", "close")
            else:
                self.send_header("content-length", str(how.get("announce", len(data))))
            self.end_headers()
            sent = data[: how["cut"]] if "cut" in how else data
            chunk = how.get("chunk", 1 << 16)
            for at in range(0, len(sent), chunk):
                self.wfile.write(sent[at: at + chunk])
                self.wfile.flush()
                if how.get("delayMs"):
                    time.sleep(how["delayMs"] / 1000.0)
            self.close_connection = True
            return
        self.send_response(404)
        self.send_header("content-length", "0")
        self.end_headers()


def main():
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--lifetime" else 300.0
    server = ThreadingHTTPServer(("127.0.0.1", 0), Api)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(FOLDER, "server.pem"), os.path.join(FOLDER, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(FOLDER, "port.tmp"), "w") as out:
        json.dump({"port": server.server_address[1]}, out)
    os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port.json"))
    deadline = time.monotonic() + lifetime
    while time.monotonic() < deadline and os.getppid() != 1:
        time.sleep(0.2)


if __name__ == "__main__":
    main()
