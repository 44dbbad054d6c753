#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The seeds are kept in the repository; this script says how each was made and
makes them again (WAV files with the ffmpeg and sox on PATH, so their bytes
follow those tools' versions). Inputs the fuzzers found are kept there too,
under names of their own, and this script leaves them alone.
"""
import pathlib
import struct
import subprocess
import tempfile

FUZZ = pathlib.Path(__file__).resolve().parent
CORPUS = FUZZ / "corpus"
FIXTURES = FUZZ.parent / "tests" / "fixtures" / "chat-server"


def write(target, name, data):
    path = CORPUS / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# ---- wav_reader_fuzz: WAV files as our writer and real tools write them.

def chunk(ident, body):
    return ident + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(body, riff_size=None):
    return b"RIFF" + struct.pack("<I", riff_size if riff_size is not None else len(body) + 4) + b"WAVE" + body


def fmt(tag=1, channels=1, rate=16000, bits=16):
    align = channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))


SAMPLES = struct.pack("<8h", 0, 100, -100, 2000, -2000, 32767, -32768, 5)


def tool_wavs(directory):
    raw = directory / "in.raw"
    raw.write_bytes(SAMPLES)
    ffmpeg_in = ["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i", str(raw)]
    sox_in = ["sox", "-V1", "-D", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", str(raw)]
    made = {
        "ffmpeg.wav": ffmpeg_in + ["-c:a", "pcm_s16le", "-y"],
        "ffmpeg-22050.wav": ffmpeg_in + ["-ar", "22050", "-c:a", "pcm_s16le", "-y"],
        "ffmpeg-extensible-24bit.wav": ffmpeg_in + ["-c:a", "pcm_s24le", "-y"],
        "ffmpeg-float.wav": ffmpeg_in + ["-c:a", "pcm_f32le", "-y"],
        "sox.wav": sox_in,
        "sox-stereo.wav": sox_in + ["-c", "2"],
        "sox-8bit.wav": sox_in + ["-b", "8"],
    }
    for name, command in made.items():
        out = directory / name
        subprocess.run(command + [str(out)], check=True)
        write("wav_reader_fuzz", name, out.read_bytes())
    # Written to a pipe, ffmpeg cannot go back to fill in the sizes and
    # claims 4 GiB of data.
    streamed = subprocess.run(ffmpeg_in + ["-f", "wav", "-"], check=True, capture_output=True).stdout
    write("wav_reader_fuzz", "ffmpeg-streamed.wav", streamed)
    # espeak-ng speaks at 22050 Hz; cut after the header and a few samples.
    spoken = directory / "espeak.wav"
    subprocess.run(["espeak-ng", "-w", str(spoken), "a"], check=True)
    write("wav_reader_fuzz", "espeak-ng-cut.wav", spoken.read_bytes()[:64])


def wav_seeds():
    write("wav_reader_fuzz", "ours.wav", wav(fmt() + chunk(b"data", SAMPLES)))
    write("wav_reader_fuzz", "data-before-fmt.wav", wav(chunk(b"data", SAMPLES) + fmt()))
    write("wav_reader_fuzz", "odd-chunk-and-fmt-18.wav",
          wav(chunk(b"fmt ", struct.pack("<HHIIHHH", 1, 1, 16000, 32000, 2, 16, 0)) +
              chunk(b"junk", b"abc") + chunk(b"data", SAMPLES[:6])))
    write("wav_reader_fuzz", "two-fmt.wav", wav(fmt(channels=2) + fmt() + chunk(b"data", b"\1\2")))
    with tempfile.TemporaryDirectory() as directory:
        tool_wavs(pathlib.Path(directory))


# ---- reply_scanner_fuzz: answers of real servers and of other shapes.

def reply_seeds():
    for fixture in sorted(FIXTURES.glob("*.json")):
        write("reply_scanner_fuzz", fixture.name, fixture.read_bytes())
    answers = {
        "reasoning-content-first.json":
            '{"id":"chatcmpl-7f3a","object":"chat.completion","choices":[{"index":0,"message":'
            '{"role":"assistant","reasoning_content":"Uživatel pozdravil.","content":"Ahoj!"},'
            '"finish_reason":"stop"}]}',
        "escaped-non-ascii.json":
            '{"object": "chat.completion", "choices": [{"index": 0, "message": {"role": '
            '"assistant", "content": "M\\u00e1m se dob\\u0159e. \\ud83d\\ude42 \\"ok\\"\\n"}}]}',
        "null-content.json":
            '{"object":"chat.completion","choices":[{"message":{"role":"assistant",'
            '"content":null,"tool_calls":[]}}]}',
        "think-blocks.json":
            '{"object":"chat.completion","choices":[{"message":{"role":"assistant","content":'
            '"<think>Uživatel zdraví.</think>\\n\\nAhoj!<think>a<think>b</think>c</think>d'
            '<think>unterminated"}}]}',
    }
    for name, text in answers.items():
        write("reply_scanner_fuzz", name, text.encode())


# ---- reply_stream_fuzz: streamed answers of a real server, with a split
# seed byte in front.

STREAM_FIXTURES = FUZZ.parent / "tests" / "fixtures" / "chat-server-stream"


def stream_seeds():
    for fixture in sorted(STREAM_FIXTURES.glob("*.txt")):
        capture = fixture.read_bytes()
        body = capture.split(b"\r\n\r\n", 1)[-1]
        write("reply_stream_fuzz", fixture.stem, b"\x07" + body)
    think = ('data: {"choices":[{"delta":{"content":"<th"}}]}\r\n\r\n'
             'data: {"choices":[{"delta":{"reasoning_content":"x"}}]}\r\n\r\n'
             'data: {"choices":[{"delta":{"content":"ink>a</think>Ano."}}]}\n\n'
             'data: [DONE]\n\n')
    write("reply_stream_fuzz", "think-split", b"\x03" + think.encode())


# ---- json_reader_fuzz: recognition server answers and JSON around them.

def json_seeds():
    answer = FUZZ.parent / "tests" / "fixtures" / "whisper-server" / "inference-200-json.json"
    write("json_reader_fuzz", answer.name, answer.read_bytes())
    documents = {
        "escapes.json": '{"text":" a\\"b\\\\c\\u00e1\\ud83d\\ude00\\t\\r\\n\\/"}',
        "every-value.json":
            '\ufeff {"task":"transcribe","n":-0.5e+10,"i":0,"t":true,"f":false,"z":null,'
            '"a":[1,[],{},"x",[null]],"o":{"text":"inner"},"text":" Ahoj","text":"last"}\n',
        "text-null.json": '{"text":null}',
        "error.json": '{"error":"busy"}',
    }
    for name, document in documents.items():
        write("json_reader_fuzz", name, document.encode())


# ---- chat_request_fuzz: request records (see chat_request_fuzz.cpp).

def text(value):
    data = value.encode() if isinstance(value, str) else value
    return struct.pack("<H", len(data)) + data


def request(messages, model="local", prompt="Jsi R1, humanoidní robot.", thousandths=400,
            max_tokens=80):
    record = struct.pack("<BHi", len(messages), thousandths, max_tokens) + text(model) + text(prompt)
    for role, content in messages:
        record += text(role) + text(content)
    return record


def request_seeds():
    write("chat_request_fuzz", "first-turn", request([("user", "Ahoj, jak se máš?")]))
    turns = [("user" if i % 2 == 0 else "assistant", "zpráva %d" % i) for i in range(13)]
    write("chat_request_fuzz", "window-of-13", request(turns, thousandths=700, max_tokens=256))
    write("chat_request_fuzz", "escapes-and-control-bytes",
          request([("user", "a\tb\nc\rd\"e\\f\x01\x08\x0b\x1f\x7f"), ("user", "Haló?")],
                  model='my "model"', max_tokens=-3))
    write("chat_request_fuzz", "cut-utf8-from-a-recogniser",
          request([("user", b"Dobr\xc3 den \xe2\x82 \xf0\x9f\x99"),
                   ("assistant", b"\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xff")]))
    write("chat_request_fuzz", "empty", request([("user", "")], model="", prompt=""))


# ---- utterance_detector_fuzz: configurations and receive sequences (see
# utterance_detector_fuzz.cpp).

RAW, CONSTANT, FAILED = 0, 2, 3


def detector(threshold=500, silence=900, min_speech=250, max_record=10000, pre_roll=800):
    return struct.pack("<5H", threshold, silence, min_speech, max_record, pre_roll)


def constant(length, sample, times=1):
    return (struct.pack("<H", CONSTANT << 14 | length) + struct.pack("<h", sample)) * times


def raw(data):
    return struct.pack("<H", RAW << 14 | len(data)) + data


FAILED_RECEIVE = struct.pack("<H", FAILED << 14)


def detector_seeds():
    write("utterance_detector_fuzz", "quiet-loud-quiet",
          detector() + constant(1024, 30, 40) + constant(1024, 3000, 30) + constant(1024, 30, 40))
    write("utterance_detector_fuzz", "window-fills-while-speaking",
          detector(max_record=640) + constant(5120, 20, 2) + constant(5120, 20000, 4))
    write("utterance_detector_fuzz", "odd-empty-failed-and-tiny",
          detector(silence=64, min_speech=0, pre_roll=40) + FAILED_RECEIVE + constant(0, 0) +
          constant(5, 20000) + constant(30, 20000) + raw(bytes(range(64))) +
          constant(1023, 20000) + constant(1024, 20000) + constant(30, 1, 3) + constant(1024, 1, 3))
    write("utterance_detector_fuzz", "no-pre-roll-window-ends-on-onset",
          detector(threshold=25000, max_record=64, pre_roll=0) + constant(1024, 101) +
          constant(1024, 20000) + constant(1024, 102))
    write("utterance_detector_fuzz", "no-window", detector(max_record=0) + constant(1024, 20000))


def main():
    wav_seeds()
    reply_seeds()
    stream_seeds()
    json_seeds()
    request_seeds()
    detector_seeds()


if __name__ == "__main__":
    main()
