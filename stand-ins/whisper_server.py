#!/usr/bin/env python3
"""Stand-in for whisper.cpp's whisper-server, for tests, benchmarks and for
trying the voice node without whisper.cpp and a model.

It takes the real server's command line,

    whisper_server.py -m MODEL [--host 127.0.0.1] [--port 8080] [-l LANG]
                      [-t N] [-nt] [-ac N] [--inference-path /inference]

"loads" the model (checks that the file exists, then sleeps --load-seconds),
prints "whisper server listening at http://HOST:PORT" on standard output and
answers as whisper-server does:

- POST /inference, multipart/form-data with a `file` field holding a WAV
  file, optional `temperature`, `response_format` (json by default, or text),
  `language` and `audio_ctx` (the audio context, a whole number; 0, the
  default, is the full 1500): status 200 with {"text":" TRANSCRIPT\\n"} as
  application/json (raw UTF-8), or " TRANSCRIPT\\n" as text/html for
  response_format text. No `file`, or one that is not a readable WAV: 400,
  text/plain, "Invalid request".
- GET /: 200 with a small HTML page. Any other request: 404, text/plain,
  "File Not Found (PATH)".

TRANSCRIPT is --transcript, else VESPERIN_STANDIN_TRANSCRIPT, else a Czech
question. --decode-seconds sleeps in every inference, as decoding would;
--encode-seconds is how long encoding the full window takes, and every
inference sleeps that long times N / 1500 for its audio context N, as
whisper.cpp's encoder works on N of its 1500 positions.

For tests: --log FILE appends one JSON line per request, written before the
answer; --script FILE replaces the inference answers, one JSON line per
request (see stand-ins/README.md). VESPERIN_BENCH_STANDIN_LOG names a file
that gets "whisper-server START END" (CLOCK_MONOTONIC nanoseconds) for every
inference, from the connection's arrival to its answer being written.

It serves one request at a time, as the real server does, except that an
answer scripted to never end does not hold up the next connection. SIGTERM
and SIGINT end it at once with status 0.
"""

import argparse
import base64
import io
import json
import os
import signal
import socketserver
import sys
import threading
import time
import wave
from http.server import BaseHTTPRequestHandler, HTTPServer

DEFAULT_TRANSCRIPT = "Ahoj, jak se máš?"
TRANSCRIPT_VARIABLE = "VESPERIN_STANDIN_TRANSCRIPT"
BENCH_LOG_VARIABLE = "VESPERIN_BENCH_STANDIN_LOG"
INVALID_REQUEST = b"Invalid request"
ROOT_PAGE = (b"<html><head><title>Whisper.cpp Server</title></head><body>"
             b"<h1>Whisper.cpp Server</h1><p>POST /inference</p></body></html>")
MAX_BODY = 64 << 20
FULL_AUDIO_CTX = 1500


def parse_multipart(content_type, body):
    """[{"name", "filename", "content_type", "value"(bytes)}] of a
    multipart/form-data body, or None when it is not one."""
    kind, _, params = content_type.partition(";")
    if kind.strip().lower() != "multipart/form-data":
        return None
    boundary = None
    for param in params.split(";"):
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return None
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    chunks = body.split(delimiter)
    for chunk in chunks[1:]:
        if chunk.startswith(b"--"):
            break
        if not chunk.startswith(b"\r\n"):
            return None
        head, sep, value = chunk[2:].partition(b"\r\n\r\n")
        if not sep or not value.endswith(b"\r\n"):
            return None
        part = {"name": None, "filename": None, "content_type": None, "value": value[:-2]}
        for line in head.decode("latin-1").split("\r\n"):
            key, _, rest = line.partition(":")
            key = key.strip().lower()
            if key == "content-type":
                part["content_type"] = rest.strip()
            elif key == "content-disposition":
                for item in rest.split(";")[1:]:
                    k, _, v = item.strip().partition("=")
                    if k in ("name", "filename"):
                        part[k] = v.strip('"')
        parts.append(part)
    return parts


def readable_wav(data):
    try:
        with wave.open(io.BytesIO(data), "rb") as audio:
            audio.readframes(audio.getnframes())
        return True
    except (EOFError, wave.Error, ValueError):
        return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "whisper.cpp"
    sys_version = ""

    def setup(self):
        # The connection has just been accepted: the stand-in's own time per
        # request starts here, before it reads the request.
        self.accepted = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        super().setup()

    def log_message(self, format, *args):
        pass  # quiet: nobody need read standard error

    def send(self, status, body, content_type):
        self.send_response_only(status)
        self.send_header("Keep-Alive", "timeout=5, max=100")
        self.send_header("Content-Type", content_type)
        self.send_header("Server", "whisper.cpp")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "content-type, authorization")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body, parts):
        log = self.server.options.log
        if not log:
            return
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_bytes": len(body),
            "parts": None if parts is None else [
                {"name": p["name"], "filename": p["filename"],
                 "content_type": p["content_type"],
                 "value_b64": base64.b64encode(p["value"]).decode("ascii")}
                for p in parts],
        }
        with self.server.lock:
            with open(log, "a", encoding="ascii") as out:
                out.write(json.dumps(entry) + "\n")

    def do_GET(self):
        self.handle_other(self.read_body())

    def do_HEAD(self):
        self.handle_other(self.read_body())

    def handle_other(self, body):
        self.record(body, None)
        if self.path == "/":
            self.send(200, ROOT_PAGE, "text/html")
        else:
            self.send(404, ("File Not Found (%s)" % self.path).encode("utf-8"), "text/plain")

    def do_POST(self):
        started = self.accepted
        body = self.read_body()
        parts = parse_multipart(self.headers.get("Content-Type", ""), body)
        self.record(body, parts)
        if self.path != self.server.options.inference_path:
            self.send(404, ("File Not Found (%s)" % self.path).encode("utf-8"), "text/plain")
            return
        with self.server.lock:
            number = self.server.inferences
            self.server.inferences += 1
        step = self.server.scripted(number)
        if step is not None:
            self.answer_scripted(step)
        else:
            with self.server.busy:  # one inference at a time, as the real server
                self.answer_inference(parts or [])
        ended = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        self.accepted = ended  # a next request on the same connection starts now
        bench_log = os.environ.get(BENCH_LOG_VARIABLE)
        if bench_log:
            with open(bench_log, "a") as out:
                out.write("whisper-server %d %d\n" % (started, ended))

    def answer_inference(self, parts):
        fields = {p["name"]: p for p in parts}
        audio = fields.get("file")
        if audio is None or not readable_wav(audio["value"]):
            self.send(400, INVALID_REQUEST, "text/plain")
            return
        audio_ctx = self.server.options.audio_ctx
        if "audio_ctx" in fields:
            try:
                audio_ctx = int(fields["audio_ctx"]["value"].decode("ascii"))
            except (UnicodeDecodeError, ValueError):
                self.send(400, INVALID_REQUEST, "text/plain")
                return
        audio_ctx = min(max(audio_ctx, 0), FULL_AUDIO_CTX) or FULL_AUDIO_CTX
        if self.server.options.encode_seconds > 0:
            time.sleep(self.server.options.encode_seconds * audio_ctx / float(FULL_AUDIO_CTX))
        if self.server.options.decode_seconds > 0:
            time.sleep(self.server.options.decode_seconds)
        text = " %s\n" % self.server.transcript
        kind = fields.get("response_format")
        if kind is not None and kind["value"] == b"text":
            self.send(200, text.encode("utf-8"), "text/html; charset=utf-8")
            return
        answer = json.dumps({"text": text}, ensure_ascii=False, separators=(",", ":"))
        self.send(200, answer.encode("utf-8"), "application/json")

    def answer_scripted(self, step):
        if step.get("delay"):
            time.sleep(float(step["delay"]))
        if "body_b64" in step:
            body = base64.b64decode(step["body_b64"])
        else:
            body = step.get("body", "").encode("utf-8")
        status = int(step.get("status", 200))
        content_type = step.get("content_type", "application/json")
        if not step.get("never_ends"):
            self.send(status, body, content_type)
            return
        # Promises more than it sends, then keeps the connection open until
        # the client gives up.
        self.send_response_only(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) + 1000))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        while self.connection.recv(1) != b"":
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def __init__(self, address, options, transcript):
        super().__init__(address, Handler)
        self.options = options
        self.transcript = transcript
        self.lock = threading.Lock()
        self.busy = threading.Lock()
        self.inferences = 0

    def scripted(self, number):
        """The scripted answer for inference request `number` (counting from
        0), or None to infer."""
        if not self.options.script:
            return None
        try:
            with open(self.options.script, encoding="utf-8") as script:
                lines = [json.loads(line) for line in script if line.strip()]
        except (OSError, ValueError) as error:
            return {"status": 500, "content_type": "text/plain",
                    "body": "whisper_server: bad script: %s" % error}
        if not lines:
            return None
        step = lines[min(number, len(lines) - 1)]
        return None if step.get("infer") else step

    def handle_error(self, request, client_address):
        pass  # a client that hung up mid-request is not the server's failure


def main():
    parser = argparse.ArgumentParser(description="Stand-in for whisper.cpp's whisper-server.")
    parser.add_argument("-m", "--model", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("-l", "--language", default="en")
    parser.add_argument("-t", "--threads", type=int, default=4)
    parser.add_argument("-nt", "--no-timestamps", action="store_true")
    parser.add_argument("-ac", "--audio-ctx", dest="audio_ctx", type=int, default=0)
    parser.add_argument("--inference-path", default="/inference")
    parser.add_argument("--transcript", default=None)
    parser.add_argument("--load-seconds", type=float, default=0.0)
    parser.add_argument("--decode-seconds", type=float, default=0.0)
    parser.add_argument("--encode-seconds", type=float, default=0.0)
    parser.add_argument("--log")
    parser.add_argument("--script")
    options = parser.parse_args()

    quit_quietly = lambda signum, frame: os._exit(0)
    signal.signal(signal.SIGTERM, quit_quietly)
    signal.signal(signal.SIGINT, quit_quietly)

    if not os.path.isfile(options.model):
        sys.stderr.write("error: failed to open model '%s'\n" % options.model)
        return 3
    if options.load_seconds > 0:
        time.sleep(options.load_seconds)
    transcript = options.transcript
    if transcript is None:
        transcript = os.environ.get(TRANSCRIPT_VARIABLE, DEFAULT_TRANSCRIPT)
    try:
        server = Server((options.host, options.port), options, transcript)
    except OSError as error:
        sys.stderr.write("error: cannot listen on %s:%d: %s\n"
                         % (options.host, options.port, error.strerror))
        return 2
    sys.stdout.write("whisper server listening at http://%s:%d\n"
                     % (options.host, server.server_address[1]))
    sys.stdout.flush()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
