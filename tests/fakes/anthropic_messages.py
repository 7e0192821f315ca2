#!/usr/bin/env python3
"""Fake of the Anthropic Messages API for the real Claude Code CLI, on
127.0.0.1 only.

POST /v1/messages answers with the text  <prefix><last user text>  as a
streamed SSE reply (stream: true) or as one JSON message, so a test sees
which prompt arrived. Every other path answers 404. The first line on stdout
is the port.

Options:
  --prefix TEXT       put in front of the echoed user text (default "Antwort: ")
  --delay SECONDS     wait this long before answering each message request
  --log FILE          append one JSON line per request (method, path, body)
  --idle-timeout S    stop after S seconds without a request (default 120)
  --max-requests N    stop after N requests (default 200)
"""
import argparse
import json
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 8 << 20


def last_user_text(body):
    for message in reversed(body.get("messages") or []):
        if message.get("role") != "user":
            continue
        content = message.get("content")
        if isinstance(content, str):
            return content
        texts = [b.get("text", "") for b in content or [] if isinstance(b, dict) and b.get("type") == "text"]
        # The tool puts reminders in blocks of their own before the prompt.
        texts = [t for t in texts if not t.lstrip().startswith("<system-reminder>")]
        if texts:
            return texts[-1]
    return ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", default="Antwort: ")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--log")
    parser.add_argument("--idle-timeout", type=float, default=120.0)
    parser.add_argument("--max-requests", type=int, default=200)
    opts = parser.parse_args()

    state = {"last": time.monotonic(), "count": 0}
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _touch(self):
            with lock:
                state["last"] = time.monotonic()
                state["count"] += 1
                return state["count"]

        def _send_json(self, code, value):
            data = json.dumps(value).encode()
            self.send_response(code)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self._touch()
            self._send_json(404, {"type": "error", "error": {"type": "not_found_error", "message": "not found"}})

        def do_POST(self):
            self._touch()
            length = int(self.headers.get("content-length") or 0)
            if length > MAX_BODY:
                self._send_json(413, {"type": "error", "error": {"type": "request_too_large", "message": "too large"}})
                return
            raw = self.rfile.read(length)
            try:
                body = json.loads(raw or b"{}")
            except ValueError:
                body = {}
            if opts.log:
                with lock, open(opts.log, "a") as f:
                    f.write(json.dumps({"method": "POST", "path": self.path, "body": body}) + "\n")
            if self.path.split("?")[0] != "/v1/messages":
                self._send_json(404, {"type": "error", "error": {"type": "not_found_error", "message": "not found"}})
                return
            if opts.delay:
                time.sleep(opts.delay)
            text = opts.prefix + last_user_text(body)
            model = body.get("model", "claude-test")
            msg_id = "msg_" + uuid.uuid4().hex[:24]
            usage = {"input_tokens": 10, "output_tokens": 5, "cache_creation_input_tokens": 0,
                     "cache_read_input_tokens": 0}
            if not body.get("stream"):
                self._send_json(200, {"id": msg_id, "type": "message", "role": "assistant", "model": model,
                                      "content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
                                      "stop_sequence": None, "usage": usage})
                return
            events = [
                ("message_start", {"type": "message_start", "message": {
                    "id": msg_id, "type": "message", "role": "assistant", "model": model, "content": [],
                    "stop_reason": None, "stop_sequence": None, "usage": dict(usage, output_tokens=1)}}),
                ("content_block_start", {"type": "content_block_start", "index": 0,
                                         "content_block": {"type": "text", "text": ""}}),
                ("ping", {"type": "ping"}),
                ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                         "delta": {"type": "text_delta", "text": text}}),
                ("content_block_stop", {"type": "content_block_stop", "index": 0}),
                ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn",
                                                                      "stop_sequence": None},
                                   "usage": {"output_tokens": 5}}),
                ("message_stop", {"type": "message_stop"}),
            ]
            payload = b"".join(
                f"event: {name}\ndata: {json.dumps(data)}\n\n".encode() for name, data in events)
            self.send_response(200)
            self.send_header("content-type", "text/event-stream")
            self.send_header("cache-control", "no-cache")
            self.send_header("content-length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def watchdog():
        while True:
            time.sleep(0.2)
            with lock:
                idle = time.monotonic() - state["last"]
                done = state["count"] >= opts.max_requests
            if idle > opts.idle_timeout or done:
                server.shutdown()
                return

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever()
    sys.stdout.flush()


if __name__ == "__main__":
    main()
