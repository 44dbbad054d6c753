"""Stand-in for piper's own HTTP server, which loads a voice once and keeps
it loaded::

    python3 -m piper.http_server -m VOICE.onnx [--host 127.0.0.1] [--port 5000]

POST / or /synthesize with a JSON object {"text": ...} is answered with
HTTP 200 and a whole WAV file (22050 Hz, mono, 16-bit PCM) of the text,
spoken as the piper stand-in speaks it (espeak-ng, or the tone voice with
VESPERIN_STANDIN_VOICE=tone); the Content-Type is Flask's default for raw
bytes, text/html. Empty or all-blank text, or a body that is not JSON, gets
HTTP 500 with an HTML error page. The server takes one request at a time.

Once listening it prints "listening on http://HOST:PORT/" on standard
output (the real server logs to standard error; the line lets tests know).

Fault switch: with VESPERIN_STANDIN_ARM_DIR naming a directory, a request
that finds DIR/piper-server removes it and plays its fault: "status" answers
HTTP 500, "notwav" answers 200 with an HTML page, "sleep" waits 60 s before
answering, "close" closes the connection without an answer.

--load-seconds and --real-time-factor give it the cost of a real voice for
benchmarks: the voice load before listening, and synthesis taking that
fraction of the audio's length.
"""

import argparse
import io
import json
import os
import socket
import sys
import time
import wave
from http.server import BaseHTTPRequestHandler, HTTPServer

from . import CHANNELS, SAMPLE_RATE, SAMPLE_WIDTH
from .__main__ import SynthesisError, TONE_VOICE, VOICE_VARIABLE, speak, take_arm, tone

ARM_NAME = "piper-server"
ERROR_PAGE = (b"<!doctype html>\n<html lang=en>\n<title>500 Internal Server Error</title>\n"
              b"<h1>Internal Server Error</h1>\n")


def wav_bytes(pcm):
    out = io.BytesIO()
    with wave.open(out, "wb") as wav:
        wav.setnchannels(CHANNELS)
        wav.setsampwidth(SAMPLE_WIDTH)
        wav.setframerate(SAMPLE_RATE)
        wav.writeframes(pcm)
    return out.getvalue()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        fault = take_arm(ARM_NAME)
        if fault == "close":
            self.close_connection = True
            return
        if fault == "sleep":
            time.sleep(60)
        if fault == "status":
            return self.answer(500, ERROR_PAGE)
        if fault == "notwav":
            return self.answer(200, b"<html><body>not a voice</body></html>")
        try:
            text = json.loads(body.decode("utf-8"))["text"]
        except (ValueError, KeyError, TypeError):
            return self.answer(500, ERROR_PAGE)
        if not isinstance(text, str) or not text.strip():
            return self.answer(500, ERROR_PAGE)
        started = time.monotonic()
        data = text.encode("utf-8")
        try:
            pcm = tone(data) if os.environ.get(VOICE_VARIABLE) == TONE_VOICE else speak(data)
        except SynthesisError:
            return self.answer(500, ERROR_PAGE)
        audio_seconds = len(pcm) / (SAMPLE_RATE * SAMPLE_WIDTH * CHANNELS)
        left = self.server.real_time_factor * audio_seconds - (time.monotonic() - started)
        if left > 0:
            time.sleep(left)
        self.answer(200, wav_bytes(pcm))

    def log_message(self, format, *args):
        pass


def main(argv=None):
    parser = argparse.ArgumentParser(prog="piper.http_server")
    parser.add_argument("-m", "--model", required=True, help="voice model file")
    parser.add_argument("--host", default="0.0.0.0")
    parser.add_argument("--port", type=int, default=5000)
    parser.add_argument("--load-seconds", type=float, default=0.0)
    parser.add_argument("--real-time-factor", type=float, default=0.0)
    args = parser.parse_args(argv)
    if not os.path.isfile(args.model):
        sys.stderr.write("piper.http_server: model file not found: %s\n" % args.model)
        return 1
    time.sleep(args.load_seconds)
    server = HTTPServer((args.host, args.port), Handler)
    server.real_time_factor = args.real_time_factor
    sys.stdout.write("listening on http://%s:%d/\n" % (args.host, server.server_address[1]))
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
