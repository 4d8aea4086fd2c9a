"""What the package's tests compare against: the conformance vectors' WAV
files (the bytes the `tamrak` converter writes for each input), read with
Python's own `wave` module, and the built `tamrak` and `miotool`.

The build passes TAMRAK_CONVERTER and TAMRAK_MIOTOOL (the built programs) and
TAMRAK_LIBRARY (the built shared library) in the environment."""

from __future__ import annotations

import io
import json
import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

import tamrak

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "vectors"
DEMO = ROOT / "examples" / "demo.mio"


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} must name the built program (the build sets it)")
    return path


def wav_samples(path: os.PathLike | str) -> tuple[np.ndarray, int, int]:
    """(samples of shape (frames, channels), rate, channels) of a 16-bit PCM WAV
    file, walked chunk by chunk (the refused vectors' WAVs say 0 channels,
    which Python's `wave` module does not take)."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = struct.unpack_from("<4sI", data, at)
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            samples = np.frombuffer(body, dtype="<i2").astype(np.int16)
        at += 8 + size + (size & 1)
    assert fmt is not None and samples is not None and fmt[0] == 1 and fmt[5] == 16
    channels = fmt[1]
    return samples.reshape(-1, max(channels, 1)), fmt[2], channels


def pcm_rule(values: np.ndarray) -> np.ndarray:
    """16-bit samples from float samples: x 32768, rounded half away from zero,
    clamped to -32768..32767; not-a-number gives -32768."""
    scaled = values.astype(np.float64) * 32768.0
    rounded = np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)
    rounded = np.where(np.isnan(rounded), -32768.0, rounded)
    return np.clip(rounded, -32768, 32767).astype(np.int16)


def _converter_cases() -> list[str]:
    manifest = json.loads((VECTORS / "manifest.json").read_text())
    return [case["name"] for case in manifest["cases"]
            if case.get("file") and case.get("wav") and case["args"] == ["{in}", "{out}"]]


CASES = _converter_cases()

# What each vector that does not decode to its end gives, as the converter
# reports it: the class of error and, for a damaged stream, the record (index
# and byte offset of its header) where decoding stops.
NOT_WHOLE = {
    "e01_lossless": (tamrak.RefusedError, None),
    "e04_stereo_0x105": (tamrak.RefusedError, None),
    "e06_nemesis": (tamrak.RefusedError, None),
    "e09_tiny_0": (tamrak.NotMioError, None),
    "e12_tiny_168": (tamrak.NotMioError, None),
    "e35_refuse_posdeg7": (tamrak.NotMioError, None),
    "e40_refuse_ch0": (tamrak.NotMioError, None),
    "e16_first_marker_1": (tamrak.DamagedError, (1, 1459)),
    "e18_truncated_1": (tamrak.DamagedError, (0, 188)),
    "e23_length_past_end": (tamrak.DamagedError, (1, 1463)),
}
WHOLE = [name for name in CASES if name not in NOT_WHOLE]
DAMAGED = [name for name, (error, _) in NOT_WHOLE.items() if error is tamrak.DamagedError]
DECODING = WHOLE + DAMAGED  # the vectors that give samples


def mio(name: str) -> pathlib.Path:
    return VECTORS / f"{name}.mio"


def expected(name: str) -> np.ndarray:
    """The samples of tamrak's WAV for vector `name`, shape (frames, channels)."""
    return wav_samples(VECTORS / f"{name}.wav")[0]


class PlainReader:
    """A binary file object with read, seek and tell only (no readinto)."""

    def __init__(self, data: bytes) -> None:
        self.inner = io.BytesIO(data)

    def read(self, count: int = -1) -> bytes:
        return self.inner.read(count)

    def seek(self, offset: int, whence: int = 0) -> int:
        return self.inner.seek(offset, whence)

    def tell(self) -> int:
        return self.inner.tell()


# Every kind of source, made from a path: (name, maker). A maker gives the
# source and whatever must be closed afterwards.
SOURCES = {
    "str": lambda path: (str(path), None),
    "pathlike": lambda path: (pathlib.Path(path), None),
    "bytes": lambda path: (path.read_bytes(), None),
    "bytearray": lambda path: (bytearray(path.read_bytes()), None),
    "memoryview": lambda path: (memoryview(path.read_bytes()), None),
    "file": lambda path: (lambda f: (f, f))(open(path, "rb")),
    "unbuffered": lambda path: (lambda f: (f, f))(open(path, "rb", buffering=0)),
    "bytesio": lambda path: (io.BytesIO(path.read_bytes()), None),
    "plain_reader": lambda path: (PlainReader(path.read_bytes()), None),
}


@pytest.fixture(params=sorted(SOURCES))
def source_of(request):
    """A function turning a path into a source of one kind."""
    opened = []

    def make(path: pathlib.Path):
        source, to_close = SOURCES[request.param](path)
        if to_close is not None:
            opened.append(to_close)
        return source

    yield make
    for f in opened:
        f.close()


@pytest.fixture(scope="session")
def demo_samples(tmp_path_factory) -> np.ndarray:
    """The samples the built `tamrak` converter writes for examples/demo.mio."""
    out = tmp_path_factory.mktemp("demo") / "demo.wav"
    subprocess.run([program("TAMRAK_CONVERTER"), str(DEMO), str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    return wav_samples(out)[0]
