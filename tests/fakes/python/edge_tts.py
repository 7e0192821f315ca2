"""Stand-in for the edge_tts package (its speech service cannot be reached
offline). Put this folder first on PYTHONPATH. Communicate(text, voice,
rate=...).save(file) writes a small fake MP3 and appends {text, voice, rate,
file} as one JSON line to the file named by EDGE_TTS_STUB_LOG. A voice that
is not of the form "xx-XX-NameNeural" is refused with ValueError, as the
package does."""
import json
import os
import re

_VOICE = re.compile(r"^[a-z]{2,}-[A-Z]{2,}-\w+Neural$")


class Communicate:
    def __init__(self, text, voice="en-US-AriaNeural", *, rate="+0%", volume="+0%", pitch="+0Hz"):
        if not _VOICE.match(voice):
            raise ValueError(f"Invalid voice '{voice}'.")
        self.text, self.voice, self.rate = text, voice, rate

    async def save(self, audio_fname):
        with open(audio_fname, "wb") as f:
            f.write(b"ID3\x03\x00\x00\x00\x00\x00\x00fake speech")
        log = os.environ.get("EDGE_TTS_STUB_LOG")
        if log:
            with open(log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"text": self.text, "voice": self.voice, "rate": self.rate, "file": audio_fname}) + "\n")
