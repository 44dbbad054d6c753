#!/usr/bin/env python3
"""A small local chat-completions server for tests and demos.

It stands in for a language-model server with an OpenAI-style
chat-completions endpoint. It records every request it receives (any method,
any path) as one JSON line, and answers either from a script of canned
answers or with a fixed chat.completion reply. It never contacts anything
else.

    python3 chat_server.py [--host 127.0.0.1] [--port 0] [--log FILE]
                           [--script FILE] [--reply TEXT]
                           [--first-token SECONDS] [--tokens-per-second N]

Once listening it prints one line to standard output:

    listening on http://HOST:PORT/v1/chat/completions

Log lines: {"method", "path", "headers": [[name, value], ...] in the order
received, "body": the body decoded as latin-1 (every byte survives),
"body_b64": the body in base64}. A line is written and flushed before the
answer is sent, so a client that has its answer finds its request logged.

Script lines (JSON, one answer per request, in order; the last line repeats
once the script runs out; the file is read again for every request, so a
test may rewrite it between requests): {"status": int (200), "body": string
(""; sent as UTF-8), "body_b64": string (instead of "body", for raw bytes),
"delay": seconds before answering (0), "content_type": string
("application/json"), "repeat": how many times the body is sent in a row (1;
a large answer without a large script), "drip": seconds to wait before each
byte of the body (0: all at once; a server that answers at a trickle)}.

A streamed answer, as llama-server sends one for a request with
"stream": true: Content-Type text/event-stream, HTTP/1.1 chunked transfer,
one chunk per event "data: {chat.completion.chunk}" with the piece in
choices[0].delta.content (the first event carries the role and a null
content), a last event with an empty delta and "finish_reason", then
"data: [DONE]". A script line streams with "stream": [pieces] (instead of
"body"), "pace": seconds before each piece (0), "delay" before the first,
and "cut_after": N to end the connection after N pieces in the middle of the
next event, with no closing chunk (a server that dies mid-answer), or
"error_after": N with "error": {...} to send the event {"error": {...}}
after N pieces and then go on with the rest (a server that fails mid-answer
as llama-server does). Without a
script, a request asking for a stream gets the reply streamed word by word
(each word, with the space before it, one token).

--first-token and --tokens-per-second give the reply of the default mode the
cost of a real model: the first token after that many seconds, then each
further one after 1/N s; a request that does not stream gets its whole
answer only once the last token would have been written.

SIGTERM and SIGINT end it quietly.
"""

import argparse
import base64
import json
import os
import signal
import socket
import sys
import threading
import time
import socketserver
from http.server import BaseHTTPRequestHandler, HTTPServer

DEFAULT_REPLY = "Mám se dobře, děkuji. A ty?"
ENDPOINT_PATH = "/v1/chat/completions"


def completion_body(reply):
    """An answer shaped like an OpenAI chat.completion, non-ASCII raw."""
    answer = {
        "id": "chatcmpl-stand-in",
        "object": "chat.completion",
        "created": int(time.time()),
        "model": "stand-in",
        "choices": [
            {
                "index": 0,
                "message": {"role": "assistant", "content": reply},
                "finish_reason": "stop",
            }
        ],
        "usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0},
    }
    return json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def reply_tokens(reply):
    """The reply cut into word tokens, each word with the space before it."""
    tokens = []
    for index, word in enumerate(reply.split(" ")):
        tokens.append(word if index == 0 else " " + word)
    return [token for token in tokens if token]


def stream_event(delta, finish=None):
    """One server-sent event of a chat.completion.chunk with `delta`."""
    chunk = {
        "choices": [{"finish_reason": finish, "index": 0, "delta": delta}],
        "created": int(time.time()),
        "id": "chatcmpl-stand-in",
        "model": "stand-in",
        "object": "chat.completion.chunk",
    }
    text = json.dumps(chunk, ensure_ascii=False, separators=(",", ":"))
    return ("data: " + text + "\n\n").encode("utf-8")


def asks_for_stream(body):
    try:
        return json.loads(body.decode("utf-8")).get("stream") is True
    except (ValueError, AttributeError):
        return False


class Recorder:
    """Shared state of all handler threads: request count, log, script."""

    def __init__(self, log, script_path, reply, first_token, token_rate):
        self.log = log
        self.script_path = script_path
        self.reply = reply
        self.first_token = first_token
        self.token_rate = token_rate
        self.count = 0
        self.lock = threading.Lock()

    def token_pace(self):
        return 1.0 / self.token_rate if self.token_rate > 0 else 0.0

    def stream_step(self, number):
        """The script line of request `number` when it streams, else None;
        without a script, the paced reply as a stream step."""
        if not self.script_path:
            return {"stream": reply_tokens(self.reply), "delay": self.first_token,
                    "pace": self.token_pace(), "first_unpaced": True}
        try:
            with open(self.script_path, encoding="utf-8") as script:
                lines = [json.loads(line) for line in script if line.strip()]
        except (OSError, ValueError):
            return None
        if not lines:
            return None
        step = lines[min(number, len(lines) - 1)]
        return step if "stream" in step else None

    def unstreamed_wait(self):
        """How long the default reply takes to be written in full."""
        tokens = len(reply_tokens(self.reply))
        return self.first_token + max(tokens - 1, 0) * self.token_pace()

    def record(self, entry):
        """Logs one request and returns its number, counting from 0."""
        with self.lock:
            number = self.count
            self.count += 1
            if self.log:
                self.log.write(json.dumps(entry) + "\n")
                self.log.flush()
            return number

    def answer(self, number):
        """(status, body bytes, delay, content type, repeat, drip) for
        request `number`."""
        if not self.script_path:
            return (200, completion_body(self.reply), self.unstreamed_wait(), "application/json",
                    1, 0.0)
        try:
            with open(self.script_path, encoding="utf-8") as script:
                lines = [json.loads(line) for line in script if line.strip()]
        except (OSError, ValueError) as error:
            message = "chat_server: bad script %s: %s" % (self.script_path, error)
            return 500, message.encode("utf-8"), 0.0, "text/plain", 1, 0.0
        if not lines:
            return 500, b"chat_server: empty script", 0.0, "text/plain", 1, 0.0
        step = lines[min(number, len(lines) - 1)]
        if "body_b64" in step:
            body = base64.b64decode(step["body_b64"])
        else:
            body = step.get("body", "").encode("utf-8")
        return (
            int(step.get("status", 200)),
            body,
            float(step.get("delay", 0)),
            step.get("content_type", "application/json"),
            max(int(step.get("repeat", 1)), 0),
            float(step.get("drip", 0)),
        )


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "chat-server-stand-in"
    sys_version = ""

    def __getattr__(self, name):
        # BaseHTTPRequestHandler dispatches to do_<METHOD>; every method is
        # recorded and answered the same way.
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        body = self.read_body()
        recorder = self.server.recorder
        number = recorder.record(
            {
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": body.decode("latin-1"),
                "body_b64": base64.b64encode(body).decode("ascii"),
            }
        )
        step = recorder.stream_step(number)
        if step is not None and (recorder.script_path or asks_for_stream(body)):
            self.stream(step)
            return
        status, answer, delay, content_type, repeat, drip = recorder.answer(number)
        if delay > 0:
            time.sleep(delay)
        try:
            self.send_response_only(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(answer) * repeat))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            if self.command != "HEAD":
                for _ in range(repeat):
                    if drip > 0:
                        for byte in answer:
                            time.sleep(drip)
                            self.wfile.write(bytes([byte]))
                            self.wfile.flush()
                    else:
                        self.wfile.write(answer)
            self.wfile.flush()
        except OSError:
            pass  # the client gave up waiting; nothing to answer to
        self.close_connection = True

    def write_chunk(self, data):
        self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        self.wfile.flush()

    def stream(self, step):
        """Answers with the streamed pieces of a script step."""
        pieces = step["stream"]
        pace = float(step.get("pace", 0))
        cut_after = step.get("cut_after")
        delay = float(step.get("delay", 0))
        try:
            self.send_response_only(int(step.get("status", 200)))
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            self.write_chunk(stream_event({"role": "assistant", "content": None}))
            if delay > 0:
                time.sleep(delay)
            error_after = step.get("error_after")
            for index, piece in enumerate(pieces):
                if error_after is not None and index == int(error_after):
                    error = json.dumps({"error": step.get("error")}, separators=(",", ":"))
                    self.write_chunk(("data: " + error + "\n\n").encode("utf-8"))
                if cut_after is not None and index >= int(cut_after):
                    self.write_chunk(stream_event({"content": piece})[:20])
                    self.close_connection = True
                    return
                if pace > 0 and not (index == 0 and step.get("first_unpaced")):
                    time.sleep(pace)
                self.write_chunk(stream_event({"content": piece}))
            self.write_chunk(stream_event({}, "stop"))
            self.write_chunk(b"data: [DONE]\n\n")
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass  # the client gave up waiting
        self.close_connection = True

    def log_message(self, format, *args):
        # Quiet: a test that does not read standard error must never block
        # on it.
        pass


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hung up mid-request is not the server's failure


class Server6(Server):
    address_family = socket.AF_INET6


def main():
    parser = argparse.ArgumentParser(description="Local chat-completions server stand-in.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", help="append one JSON line per request to FILE")
    parser.add_argument("--script", help="JSON-lines file of answers, one per request")
    parser.add_argument("--reply", default=DEFAULT_REPLY, help="reply text without a script")
    parser.add_argument("--first-token", type=float, default=0.0,
                        help="seconds until the first token of the default reply")
    parser.add_argument("--tokens-per-second", type=float, default=0.0,
                        help="pace of the default reply's later tokens (0: at once)")
    args = parser.parse_args()

    quit_quietly = lambda signum, frame: os._exit(0)
    signal.signal(signal.SIGTERM, quit_quietly)
    signal.signal(signal.SIGINT, quit_quietly)

    log = None
    if args.log:
        # Opened up front, so a log that cannot be written stops the server
        # before it accepts anything rather than failing every request.
        try:
            log = open(args.log, "a", encoding="ascii")
        except OSError as error:
            parser.error("cannot open log %s: %s" % (args.log, error.strerror))

    server_class = Server6 if ":" in args.host else Server
    try:
        server = server_class((args.host, args.port), Handler)
    except OSError as error:
        parser.error("cannot listen on %s port %d: %s" % (args.host, args.port, error.strerror))
    server.recorder = Recorder(log, args.script, args.reply, args.first_token,
                               args.tokens_per_second)
    port = server.server_address[1]
    host = "[%s]" % args.host if ":" in args.host else args.host
    sys.stdout.write("listening on http://%s:%d%s\n" % (host, port, ENDPOINT_PATH))
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
