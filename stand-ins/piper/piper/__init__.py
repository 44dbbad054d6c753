"""A stand-in for the piper text-to-speech program, for tests and for trying
the voice node where piper and its voices are not installed.

It honours the part of piper's command line that the voice node uses::

    python3 -m piper --model VOICE.onnx --output_file OUT.wav < text

and speaks the text with espeak-ng's Czech voice instead of a neural voice,
writing a WAV file in the format of a piper voice: 22050 Hz, mono, signed
16-bit PCM. Any existing file serves as the model; a missing one is an error.
"""

SAMPLE_RATE = 22050
CHANNELS = 1
SAMPLE_WIDTH = 2  # bytes: signed 16-bit samples
ESPEAK_VOICE = "cs"
