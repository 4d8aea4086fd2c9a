"""`import tamrak as sf` where soundfile stood: the same calls run on
soundfile (libsndfile, reading the WAV tamrak writes) and on tamrak (reading
the MIO stream) give the same results: shapes, dtypes, positions, blocks;
integer samples exactly, float ones as the unrounded values of which the
WAV's are the rounding."""

from __future__ import annotations

import io
import os
import pathlib
import subprocess

import numpy as np
import pytest
import soundfile

import tamrak
from conftest import DEMO, mio, pcm_rule, program

STREAMS = ["demo", "r01_mono_s8", "s04_chirp_mono_s12_code0", "r17_stereo_s12_big"]


@pytest.fixture(scope="module")
def pairs(tmp_path_factory) -> dict[str, tuple[pathlib.Path, pathlib.Path]]:
    """(MIO stream, the WAV the built tamrak writes for it) by name."""
    folder = tmp_path_factory.mktemp("wav")
    found = {}
    for name in STREAMS:
        source = DEMO if name == "demo" else mio(name)
        wav = folder / f"{name}.wav"
        subprocess.run([program("TAMRAK_CONVERTER"), str(source), str(wav)], check=True,
                       stdout=subprocess.DEVNULL)
        found[name] = (source, wav)
    return found


def _out(m, f, frames, dtype, mono_2d=False):
    channels = m.info(f).channels
    shape = (frames,) if channels == 1 and not mono_2d else (frames, channels)
    return np.full(shape, 3, dtype=dtype)


def _soundfile_object(m, f):
    with m.SoundFile(f) as s:
        first = s.read(10, dtype="int16")
        found = [len(s), s.frames, s.samplerate, s.channels, s.seekable(), s.mode, s.tell(),
                 first, s.seek(100), s.read(25, always_2d=True), s.tell(),
                 s.seek(-50, m.SEEK_END), s.read(dtype="int32"), s.tell(),
                 s.seek(-30, m.SEEK_CUR), s.read(10, fill_value=0.5)]
        found += list(s.blocks(16, 4, dtype="int16"))
        found.append(s.read(dtype="float32"))  # at the end: none left
        closed_before = s.closed
    return found + [closed_before, s.closed]


# The calls, each made the same way on both modules: (module, file) -> result.
CALLS = {
    "whole": lambda m, f: m.read(f),
    "frames_positional": lambda m, f: m.read(f, 1000),
    "frames_start_positional": lambda m, f: m.read(f, 1000, 500, None, "int16"),
    "start_stop": lambda m, f: m.read(f, start=100, stop=2000, dtype="int16"),
    "stop_negative": lambda m, f: m.read(f, stop=-100, dtype="int16"),
    "start_negative": lambda m, f: m.read(f, start=-100, dtype="int16"),
    "both_negative": lambda m, f: m.read(f, start=-3000, stop=-1000, dtype="int32"),
    "stop_before_start": lambda m, f: m.read(f, start=2000, stop=100, dtype="int16"),
    "start_beyond_the_end": lambda m, f: m.read(f, start=10**9, dtype="int16"),
    "start_negative_beyond": lambda m, f: m.read(f, 50, start=-10**9, dtype="int16"),
    "fill_value": lambda m, f: m.read(f, 5000, start=-100, fill_value=-7, dtype="int16"),
    "fill_value_float": lambda m, f: m.read(f, 300, start=-100, fill_value=0.25, dtype="float32"),
    "always_2d": lambda m, f: m.read(f, 100, always_2d=True, dtype="int16"),
    "float64": lambda m, f: m.read(f, dtype="float64", start=40000, frames=3000),
    "float32": lambda m, f: m.read(f, dtype=np.float32, frames=3000),
    "int32": lambda m, f: m.read(f, dtype="int32", frames=3000),
    "int16_spelled": lambda m, f: m.read(f, dtype="<i2", frames=3000),
    "out": lambda m, f: m.read(f, out=_out(m, f, 700, np.int16), start=-300),
    "out_frames": lambda m, f: m.read(f, 100, out=_out(m, f, 700, np.float32)),
    "out_fill": lambda m, f: m.read(f, out=_out(m, f, 700, np.int32), start=-300, fill_value=9),
    "out_mono_2d": lambda m, f: m.read(f, out=_out(m, f, 500, np.float64, mono_2d=True)),
    "blocks_overlap_positional": lambda m, f: list(m.blocks(f, 4096, 2048, dtype="int16")),
    "blocks_frames_start": lambda m, f: list(m.blocks(f, 512, 128, 5000, 333, dtype="int16")),
    "blocks_stop_negative": lambda m, f: list(m.blocks(f, blocksize=1000, start=-5500, stop=-20)),
    "blocks_fill": lambda m, f: list(m.blocks(f, 1000, 100, frames=2500, fill_value=0, dtype="int16")),
    "blocks_out": lambda m, f: [b.copy() for b in m.blocks(f, out=_out(m, f, 999, np.int16),
                                                           overlap=99, frames=4000)],
    "blocks_always_2d": lambda m, f: list(m.blocks(f, 3000, always_2d=True, dtype="int32")),
    "info": lambda m, f: [getattr(m.info(f), field)
                          for field in ("samplerate", "channels", "frames", "duration")],
    "soundfile_object": _soundfile_object,
}


def _same(got, want, where: str) -> None:
    """tamrak's result against soundfile's, recursively."""
    if isinstance(want, np.ndarray):
        assert isinstance(got, np.ndarray), where
        assert (got.shape, got.dtype) == (want.shape, want.dtype), where
        if want.dtype.kind == "f":
            # The WAV holds the 16-bit rounding of tamrak's unrounded values;
            # values a caller put there (fill_value) are the same.
            np.testing.assert_array_equal(pcm_rule(got), pcm_rule(want), err_msg=where)
            inside = (want > -1) & (want < 32767 / 32768)  # not clamped in the WAV
            assert float(np.max(np.abs(got - want)[inside], initial=0)) <= 0.5 / 32768, where
        else:
            np.testing.assert_array_equal(got, want, err_msg=where)
    elif isinstance(want, (tuple, list)):
        assert isinstance(got, (tuple, list)) and len(got) == len(want), where
        for index, (a, b) in enumerate(zip(got, want)):
            _same(a, b, f"{where}[{index}]")
    else:
        assert got == want, where


@pytest.mark.parametrize("call", sorted(CALLS))
def test_same_calls_same_results(pairs, call):
    for name, (source, wav) in pairs.items():
        want = CALLS[call](soundfile, str(wav))
        got = CALLS[call](tamrak, str(source))
        _same(got, want, f"{call} on {name}")


def test_results_unpack_and_the_samples_are_the_streams(pairs):
    source, wav = pairs["demo"]
    data, rate = tamrak.read(source)
    assert data.dtype == np.float64 and rate == 44100  # the default is soundfile's
    wav_data, _ = soundfile.read(wav, dtype="int16")
    np.testing.assert_array_equal(pcm_rule(data), wav_data)
    assert len(tamrak.read(source, stop=-100)[0]) == len(wav_data) - 100


def test_blocks_overlap_as_soundfile_counts_them(pairs):
    # blocks(4096, 2048): the second argument is the overlap, so each block
    # starts 2048 frames after the one before.
    source, _ = pairs["demo"]
    blocks = list(tamrak.blocks(source, 4096, 2048, dtype="int16"))
    assert len(blocks) == -(-(176400 - 2048) // 2048) == 86
    whole = tamrak.read(source, dtype="int16")[0]
    for index, block in enumerate(blocks):
        np.testing.assert_array_equal(block, whole[index * 2048:index * 2048 + 4096])
    with tamrak.SoundFile(source) as f:
        assert len(list(f.blocks(4096, overlap=2048))) == 86
        with pytest.raises(ValueError):
            next(f.blocks(100, overlap=100))
        with pytest.raises(TypeError):
            next(f.blocks())


def test_wrong_calls_raise():
    with tamrak.SoundFile(DEMO) as f:
        for frame in (2**64 + 5, 2**64):
            with pytest.raises(ValueError):
                f.seek(frame)
        assert f.tell() == 0
        with pytest.raises(TypeError):
            f.seek(1.5)
        for out, dtype in ((np.empty((10, 2), np.float32), "int16"),
                           (np.empty((10, 2), np.int16), "float64"),
                           (np.empty((10, 2), np.int32), np.int16)):
            with pytest.raises(ValueError):
                f.read(out=out, dtype=dtype)
        for out in (np.empty((10, 1), np.int16), np.empty(10, np.int16),
                    np.empty((10, 2), np.int16)[::2], np.empty((10, 2), np.uint8)):
            with pytest.raises(ValueError):
                f.read(out=out)
        assert f.tell() == 0  # nothing was read
    with pytest.raises(TypeError, match="dtype="):
        tamrak.read(DEMO, "float32")  # the dtype's place before soundfile's order
    with pytest.raises(TypeError):
        tamrak.read(DEMO, 10, stop=20)
    with pytest.raises(ValueError):
        tamrak.SoundFile(DEMO, "w")
    with pytest.raises(TypeError):
        tamrak.SoundFile(DEMO, samplerate=44100)


def test_file_objects_that_cannot_seek_say_so():
    read_fd, write_fd = os.pipe()
    os.write(write_fd, DEMO.read_bytes()[:4096])
    os.close(write_fd)
    with open(read_fd, "rb") as pipe, pytest.raises(OSError) as caught:
        tamrak.read(pipe)
    assert "seek() and tell()" in "\n".join(getattr(caught.value, "__notes__", []))

    class ReadOnly:
        def read(self, count: int = -1) -> bytes:
            return b""

    with pytest.raises(TypeError, match=r"seek\(\) and tell\(\)"):
        tamrak.read(ReadOnly())


def test_file_descriptor_sources(demo_samples):
    fd = os.open(DEMO, os.O_RDONLY)
    data, _ = tamrak.read(fd, dtype="int16", closefd=False)
    np.testing.assert_array_equal(data, demo_samples)
    os.lseek(fd, 0, os.SEEK_SET)
    with tamrak.SoundFile(fd) as f:  # closefd: closing the stream closes it
        assert f.frames == len(demo_samples)
    with pytest.raises(OSError):
        os.fstat(fd)


def test_names_as_soundfile_gives_them():
    assert tamrak.info(DEMO).name == str(DEMO) == tamrak.SoundFile(DEMO).name
    with open(DEMO, "rb") as raw:
        assert tamrak.SoundFile(raw).name is raw
    info = tamrak.info(io.BytesIO(DEMO.read_bytes()))
    assert (info.format, info.subtype, info.endian, info.sections) == ("MIO", "LAPPED", "FILE", 1)
    assert tamrak.info(DEMO.read_bytes()).name is None


@pytest.mark.parametrize("name", ["read", "blocks", "info", "SoundFile", "SoundFile.read",
                                  "SoundFile.blocks", "SoundFile.seek", "SoundFile.tell"])
def test_signatures_are_soundfiles(name):
    # The same parameters in the same places with the same defaults; what
    # tamrak adds comes after them, as keywords only.
    import inspect

    def signature(module):
        value = module
        for part in name.split("."):
            value = getattr(value, part)
        return list(inspect.signature(value).parameters.values())

    ours, theirs = signature(tamrak), signature(soundfile)
    assert [(p.name, p.default, p.kind) for p in ours[:len(theirs)]] == [
        (p.name, p.default, p.kind) for p in theirs]
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in ours[len(theirs):])
