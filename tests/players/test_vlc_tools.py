"""The VLC module through VLC's own player: cvlc with the afile audio output
writing raw 16-bit samples (no resampling, no volume change, no time
stretching) gives tamrak's data chunk on streams mono and stereo at several
rates, --start-time starts on the exact frame, and the length VLC reports is
the one the records claim.

The build passes VLC_PLUGIN_PATH (the built module's folder) and
TAMRAK_VLC_LENGTH (a libvlc program that prints the length VLC reports)."""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from conftest import ALL_INPUTS, DEMO, VECTORS, miotool_info, program, tamrak_samples

LIMIT = 120  # seconds
BUILT_MODULES = os.environ.get("VLC_PLUGIN_PATH", "")
PLAYED = ["r01_mono_s8", "r03_mono_s9_dense", "r07_mono_s11_dense", "s02_sine_mono_s9_weights",
          "s06_sine_stereo_s10_code3", "r17_stereo_s12_big", "e44_degree5",
          "r13_mono_0x105_s10", "e27_sample_count_zero"]


@pytest.fixture
def shared_dir():
    """A scratch folder VLC can write to: cvlc does not run as root, so under
    root it runs as nobody (setpriv)."""
    folder = tempfile.mkdtemp(prefix="tamrak-vlc-")
    os.chmod(folder, 0o777)
    yield pathlib.Path(folder)
    shutil.rmtree(folder, ignore_errors=True)


def cvlc(folder: pathlib.Path, *arguments: str) -> tuple[bytes, str]:
    """Plays with cvlc into folder/out.raw: the samples written and the log."""
    out = folder / "out.raw"
    command = ["cvlc", "-v", "--play-and-exit", "--no-video", "--aout=afile",
               f"--audiofile-file={out}", "--audiofile-format=s16", "--no-audiofile-wav",
               "--no-audio-time-stretch", "--audio-replay-gain-mode=none", "--gain=1",
               "--intf=dummy", *arguments]
    environment = dict(os.environ, HOME=str(folder))
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
    run = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=LIMIT)
    samples = out.read_bytes() if out.exists() else b""
    if out.exists():
        out.unlink()
    return samples, run.stderr


@pytest.mark.parametrize("name", PLAYED)
def test_cvlc_writes_tamraks_samples(name, shared_dir, tmp_path):
    mio = VECTORS / f"{name}.mio"
    samples, log = cvlc(shared_dir, str(mio))
    assert samples == tamrak_samples(mio, tmp_path), log


# (vector, --start-time): a time seek starts on the first frame at or after it.
STARTS = [("s06_sine_stereo_s10_code3", "0.5"), ("s06_sine_stereo_s10_code3", "1.23456"),
          ("r07_mono_s11_dense", "1.234567"), ("r17_stereo_s12_big", "0.7"),
          ("r03_mono_s9_dense", "0.1")]


@pytest.mark.parametrize("name,start", STARTS)
def test_start_time_lands_on_the_exact_frame(name, start, shared_dir, tmp_path):
    mio = VECTORS / f"{name}.mio"
    info = miotool_info(mio)
    microseconds = round(float(start) * 1_000_000)
    frame = -(-microseconds * info.rate // 1_000_000)  # rounded up
    samples, log = cvlc(shared_dir, f"--start-time={start}", str(mio))
    expected = tamrak_samples(mio, tmp_path)[frame * 2 * info.channels:]
    assert len(samples) == len(expected) and samples == expected, log


def test_damage_plays_the_sound_before_it_and_names_the_record(shared_dir, tmp_path):
    mio = VECTORS / "e16_first_marker_1.mio"
    samples, log = cvlc(shared_dir, str(mio))
    assert samples == tamrak_samples(mio, tmp_path) and samples
    assert ("the MIO stream is damaged: decoding stopped at record 1 (byte 1459)" in log), log


@pytest.mark.parametrize("name,reason", [("e01_lossless", "lossless stream"),
                                         ("e06_nemesis", "NEMESIS-coded stream")])
def test_refused_kind_is_taken_and_refused_with_the_reason(name, reason, shared_dir):
    samples, log = cvlc(shared_dir, str(VECTORS / f"{name}.mio"))
    assert samples == b""
    assert f"this MIO stream cannot be played: {reason}: refused" in log, log


def test_another_kind_of_file_named_mio_is_left_to_its_own_module(shared_dir):
    wav = VECTORS / "r11_stereo_s10_zero_scales.wav"
    renamed = shared_dir / "renamed.mio"
    shutil.copyfile(wav, renamed)
    os.chmod(renamed, 0o644)
    samples, log = cvlc(shared_dir, "-vv", str(renamed))
    assert not re.search(r"using demux module \"tamrak\"", log), log
    # VLC's own WAV reader plays it.
    assert samples == wav.read_bytes()[44:], log


def test_reported_length_is_the_claimed_frames():
    inputs = [p for p in ALL_INPUTS + [DEMO] if miotool_info(p).status != 2]
    run = subprocess.run([program("TAMRAK_VLC_LENGTH"), *map(str, inputs)], capture_output=True,
                         text=True, timeout=LIMIT, check=True)
    reported = dict(line.rsplit(" ", 1) for line in run.stdout.splitlines())
    for mio in inputs:
        info = miotool_info(mio)
        microseconds = info.frames * 1_000_000 // info.rate
        # libvlc gives milliseconds, rounded to the nearest.
        assert int(reported[str(mio)]) == (microseconds + 500) // 1000, mio.name


def test_installed_module_plays_from_its_prefix(shared_dir, tmp_path):
    prefix = shared_dir / "prefix"
    subprocess.run(["cmake", "--install", os.environ["TAMRAK_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL, timeout=LIMIT)
    module = prefix / "lib" / "vlc" / "plugins" / "demux" / "libtamrak_plugin.so"
    assert module.is_file()
    os.environ["VLC_PLUGIN_PATH"] = str(prefix / "lib" / "vlc" / "plugins")
    try:
        samples, log = cvlc(shared_dir, "--start-time=1", str(DEMO))
    finally:
        os.environ["VLC_PLUGIN_PATH"] = BUILT_MODULES
    rate, channels = miotool_info(DEMO).rate, miotool_info(DEMO).channels
    assert samples == tamrak_samples(DEMO, tmp_path)[rate * 2 * channels:], log
