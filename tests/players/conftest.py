"""What the media players' tests compare against: the data chunk of the WAV
file the built `tamrak` converter writes for an input, and what the built
`miotool info` says of it.

The build passes TAMRAK_CONVERTER and TAMRAK_MIOTOOL (the built programs) and
the players' plug-in folders in the environment."""

from __future__ import annotations

import os
import pathlib
import re
import struct
import subprocess
from dataclasses import dataclass

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "vectors"
DEMO = ROOT / "examples" / "demo.mio"
ALL_INPUTS = sorted(VECTORS.glob("*.mio"))


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} must name the built program (the build sets it)")
    return path


def data_chunk(wav: bytes) -> bytes:
    """The bytes of a WAV file's data chunk."""
    assert wav[:4] == b"RIFF" and wav[8:12] == b"WAVE"
    at = 12
    while at + 8 <= len(wav):
        kind, size = struct.unpack_from("<4sI", wav, at)
        if kind == b"data":
            return wav[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


_converted: dict[pathlib.Path, bytes] = {}


def tamrak_samples(mio: pathlib.Path, scratch: pathlib.Path) -> bytes:
    """The samples `tamrak` writes for `mio`: 16-bit little-endian,
    interleaved."""
    if mio not in _converted:
        out = scratch / (mio.stem + ".wav")
        subprocess.run([program("TAMRAK_CONVERTER"), str(mio), str(out)], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        _converted[mio] = data_chunk(out.read_bytes())
    return _converted[mio]


@dataclass
class Info:
    """What `miotool info` says of a stream: exit 0 whole, 1 damaged, 2
    refused (rate and channels are then those of the block, if any)."""
    status: int
    rate: int
    channels: int
    frames: int


def miotool_info(mio: pathlib.Path) -> Info:
    run = subprocess.run([program("TAMRAK_MIOTOOL"), "info", str(mio)], capture_output=True,
                         text=True, timeout=60)
    text = run.stdout
    rate = re.search(r"(\d+) Hz", text)
    channels = re.search(r"(\d+) channels?\b", text)
    frames = re.search(r"(\d+) samples", text)
    return Info(run.returncode, int(rate.group(1)) if rate else 0,
                int(channels.group(1)) if channels else 0,
                int(frames.group(1)) if frames else 0)
