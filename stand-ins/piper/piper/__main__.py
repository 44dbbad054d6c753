"""Command line of the piper stand-in; see the package docstring."""

import argparse
import os
import struct
import subprocess
import sys
import time
import wave

from . import CHANNELS, ESPEAK_VOICE, SAMPLE_RATE, SAMPLE_WIDTH


# For tests: with VESPERIN_STANDIN_ARM_DIR naming a directory, a run that finds
# the file DIR/piper removes it (after reading the text) and plays the fault
# it names: "fail" writes the WAV file, then ends with status 1; "sleep"
# sleeps 60 s, then ends with status 1 without writing anything.
ARM_DIR_VARIABLE = "VESPERIN_STANDIN_ARM_DIR"
PROGRAM = "piper"
FAULT_SLEEP_SECONDS = 60

# With VESPERIN_STANDIN_VOICE=tone the text is not spoken: 10 ms of a quiet
# tone per character (at least one) stand for it, which costs no espeak-ng
# run and keeps playback short, for tests that go through many turns.
VOICE_VARIABLE = "VESPERIN_STANDIN_VOICE"
TONE_VOICE = "tone"
TONE_FRAMES_PER_CHARACTER = SAMPLE_RATE // 100
TONE_PERIOD = b"\x00\x02\x00\xfe"  # two samples: +512, -512


# For benchmarks: VESPERIN_STANDIN_PIPER_LOAD_SECONDS makes every run sleep
# that long for loading the voice, and VESPERIN_STANDIN_PIPER_REAL_TIME_FACTOR
# makes the synthesis take at least that factor of the audio's length, the
# cost of a real voice started as a command.
LOAD_SECONDS_VARIABLE = "VESPERIN_STANDIN_PIPER_LOAD_SECONDS"
REAL_TIME_FACTOR_VARIABLE = "VESPERIN_STANDIN_PIPER_REAL_TIME_FACTOR"


def seconds_from(variable):
    try:
        return max(float(os.environ.get(variable, "0") or "0"), 0.0)
    except ValueError:
        return 0.0


class SynthesisError(Exception):
    pass


def take_arm(name=PROGRAM):
    """The fault armed for this run under `name`, if any; the arm is used up."""
    arm_dir = os.environ.get(ARM_DIR_VARIABLE)
    if not arm_dir:
        return ""
    path = os.path.join(arm_dir, name)
    try:
        with open(path) as armed:
            mode = armed.read().strip()
        os.remove(path)
    except FileNotFoundError:
        return ""
    return mode


def tone(text):
    characters = max(len(text.decode("utf-8", "replace")), 1)
    return TONE_PERIOD * (characters * TONE_FRAMES_PER_CHARACTER // 2)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="piper", description="Speaks the text on standard input into a WAV file."
    )
    parser.add_argument("-m", "--model", required=True, help="voice model file")
    parser.add_argument(
        "-f", "--output_file", "--output-file", dest="output_file", required=True,
        help="WAV file to write",
    )
    return parser.parse_args(argv)


def pcm_from_espeak_wav(data):
    """Returns the samples of the WAV stream espeak-ng writes to standard
    output, after checking that its format is the one a piper voice writes.
    When streaming, espeak-ng cannot know the length in advance and puts
    placeholder sizes into the header, so the data chunk is taken to run to
    the end of the stream. Text with nothing to say gives no stream at all,
    which is no audio."""
    if not data:
        return b""
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SynthesisError("espeak-ng did not write a WAV stream")
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack("<I", data[pos + 4:pos + 8])
        body = pos + 8
        if chunk_id == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[body:body + 16])
        elif chunk_id == b"data":
            if fmt is None:
                raise SynthesisError("espeak-ng wrote no format chunk before its data")
            tag, channels, rate, _, _, bits = fmt
            if (tag, channels, rate, bits) != (1, CHANNELS, SAMPLE_RATE, SAMPLE_WIDTH * 8):
                raise SynthesisError(
                    "espeak-ng wrote format %d, %d channels, %d Hz, %d bit; expected "
                    "PCM, %d channel, %d Hz, %d bit"
                    % (tag, channels, rate, bits, CHANNELS, SAMPLE_RATE, SAMPLE_WIDTH * 8)
                )
            samples = data[body:]
            return samples[: len(samples) - len(samples) % (CHANNELS * SAMPLE_WIDTH)]
        pos = body + size + (size % 2)
    raise SynthesisError("espeak-ng wrote no audio data")


def speak(text):
    """Runs espeak-ng on the text (handed over on its standard input, never
    through a shell) and returns the PCM samples."""
    try:
        result = subprocess.run(
            ["espeak-ng", "-v", ESPEAK_VOICE, "--stdout", "--stdin"],
            input=text, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
        )
    except OSError as e:
        raise SynthesisError("cannot run espeak-ng: %s" % e) from e
    if result.returncode != 0:
        raise SynthesisError(
            "espeak-ng failed with status %d: %s"
            % (result.returncode, result.stderr.decode("utf-8", "replace").strip())
        )
    return pcm_from_espeak_wav(result.stdout)


def write_wav(path, pcm):
    with open(path, "wb") as file, wave.open(file, "wb") as out:
        out.setnchannels(CHANNELS)
        out.setsampwidth(SAMPLE_WIDTH)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(pcm)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if not os.path.isfile(args.model):
        print("piper: model file not found: %s" % args.model, file=sys.stderr)
        return 1
    text = sys.stdin.buffer.read()
    fault = take_arm()
    if fault == "sleep":
        time.sleep(FAULT_SLEEP_SECONDS)
        return 1
    time.sleep(seconds_from(LOAD_SECONDS_VARIABLE))
    try:
        started = time.monotonic()
        if os.environ.get(VOICE_VARIABLE) == TONE_VOICE:
            pcm = tone(text)
        else:
            pcm = speak(text)
        audio_seconds = len(pcm) / (SAMPLE_RATE * SAMPLE_WIDTH * CHANNELS)
        left = seconds_from(REAL_TIME_FACTOR_VARIABLE) * audio_seconds - (time.monotonic() - started)
        if left > 0:
            time.sleep(left)
        write_wav(args.output_file, pcm)
    except SynthesisError as e:
        print("piper: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("piper: cannot write %s: %s" % (args.output_file, e), file=sys.stderr)
        return 1
    return 1 if fault == "fail" else 0


if __name__ == "__main__":
    sys.exit(main())
