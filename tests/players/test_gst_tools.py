"""The GStreamer plug-in through GStreamer's own tools: gst-launch-1.0
pipelines (the element by name, auto-plugged by uridecodebin and by playbin)
write the bytes of tamrak's data chunk for every conformance vector;
gst-discoverer-1.0 tells the duration, rate and channels miotool does, and
takes no other kind of file for MIO; a pipe gets an error, not a hang.

The build passes GST_PLUGIN_PATH (the built plug-in's folder) and a registry
of the tests' own in GST_REGISTRY."""

from __future__ import annotations

import os
import pathlib
import re
import subprocess

import pytest

from conftest import ALL_INPUTS, DEMO, VECTORS, miotool_info, tamrak_samples

INPUTS = ALL_INPUTS + [DEMO]
LIMIT = 120  # seconds: a pipeline that hangs fails instead of stalling the suite


def launch(*pipeline: str, failing: bool = False) -> subprocess.CompletedProcess:
    """gst-launch-1.0 on the pipeline. gst-launch-1.0 itself now and then
    hangs after an error while the pipeline prerolls, whatever element posts
    it (wavparse on a file that is no WAV does too): a pipeline expected to
    fail is given a shorter time and run again should that happen."""
    for _ in range(2 if failing else 0):
        try:
            return subprocess.run(["gst-launch-1.0", "-q", *pipeline], capture_output=True,
                                  text=True, timeout=10)
        except subprocess.TimeoutExpired:
            pass
    return subprocess.run(["gst-launch-1.0", "-q", *pipeline], capture_output=True, text=True,
                          timeout=LIMIT)


def refused(mio: pathlib.Path) -> bool:
    """miotool refuses it: not MIO audio this library plays."""
    return miotool_info(mio).status == 2


@pytest.mark.parametrize("mio", INPUTS, ids=lambda p: p.stem)
@pytest.mark.parametrize("how", ["element", "uridecodebin", "playbin"])
def test_pipeline_writes_tamraks_samples(mio, how, tmp_path):
    out = tmp_path / "out.raw"
    failing = refused(mio)
    if how == "element":
        run = launch("filesrc", f"location={mio}", "!", "tamrakdec", "!", "filesink",
                     f"location={out}", failing=failing)
    elif how == "uridecodebin":
        run = launch("uridecodebin", f"uri={mio.as_uri()}", "!", "filesink", f"location={out}",
                     failing=failing)
    else:
        run = launch("playbin", f"uri={mio.as_uri()}", f"audio-sink=filesink location={out}",
                     failing=failing)
    expected = tamrak_samples(mio, tmp_path)
    assert (out.read_bytes() if out.exists() else b"") == expected
    if failing:
        assert run.returncode != 0
        if how == "element":
            # The element itself says why.
            assert re.search(r"TamrakDec.*: (This MIO stream cannot be played|Not MIO audio)",
                             run.stderr), run.stderr
    else:
        assert run.returncode == 0, run.stderr  # EOS reached


def test_damage_is_a_warning_naming_the_record(tmp_path):
    run = subprocess.run(["gst-launch-1.0", "filesrc",
                          f"location={VECTORS / 'e16_first_marker_1.mio'}", "!", "tamrakdec",
                          "!", "fakesink"], capture_output=True, text=True, timeout=LIMIT)
    assert run.returncode == 0
    assert run.stdout.count("WARNING: from element") == 1
    assert ("The MIO stream is damaged: decoding stopped at record 1 (byte 1459)."
            in run.stdout), run.stdout
    assert "Got EOS" in run.stdout


def discover(path: pathlib.Path) -> str:
    return subprocess.run(["gst-discoverer-1.0", str(path)], capture_output=True, text=True,
                          timeout=LIMIT).stdout


@pytest.mark.parametrize("mio", [p for p in INPUTS if miotool_info(p).status != 2],
                         ids=lambda p: p.stem)
def test_discoverer_tells_what_miotool_does(mio):
    info = miotool_info(mio)
    text = discover(mio)
    assert "audio #0: audio/x-mio" in text, text
    nanoseconds = info.frames * 1_000_000_000 // info.rate
    seconds, fraction = divmod(nanoseconds, 1_000_000_000)
    duration = f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}.{fraction:09d}"
    assert f"Duration: {duration}\n" in text, text
    assert re.search(rf"Channels: {info.channels}\b", text), text
    assert f"Sample rate: {info.rate}\n" in text, text
    assert "Seekable: yes" in text


@pytest.mark.parametrize("kind", ["wav", "flac", "text"])
def test_discoverer_claims_no_other_file_renamed_mio(kind, tmp_path):
    source = tmp_path / "source.wav"
    if kind == "text":
        source = tmp_path / "source.txt"
        source.write_text("A few lines of text.\n" * 40)
    else:
        subprocess.run(["sox", "-n", "-r", "22050", "-c", "2", "-b", "16",
                        str(tmp_path / f"source.{kind}"), "synth", "0.5", "sine", "440"],
                       check=True, timeout=LIMIT)
        source = tmp_path / f"source.{kind}"
    renamed = tmp_path / "renamed.mio"
    renamed.write_bytes(source.read_bytes())
    text = discover(renamed)
    assert "x-mio" not in text and "MIO" not in text, text
    if kind == "text":
        assert "An error was encountered while discovering the file" in text
    else:
        assert "Duration: 0:00:00.500000000" in text, text  # its own reader took it


def test_an_input_read_straight_through_is_an_error_not_a_hang():
    mio = VECTORS / "s06_sine_stereo_s10_code3.mio"
    with mio.open("rb") as pipe_input:
        run = subprocess.run(
            "cat | timeout 60 gst-launch-1.0 fdsrc ! tamrakdec ! fakesink", shell=True,
            stdin=pipe_input, capture_output=True, text=True, timeout=LIMIT)
    assert run.returncode != 0
    assert re.search(r"ERROR: from element .*TamrakDec.*: MIO audio needs an input that can be "
                     r"read at any position", run.stdout + run.stderr), run.stdout + run.stderr


def test_installed_plugin_plays_from_its_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["TAMRAK_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL, timeout=LIMIT)
    plugin = prefix / "lib" / "gstreamer-1.0" / "libgsttamrak.so"
    assert plugin.is_file()
    out = tmp_path / "out.raw"
    environment = dict(os.environ, GST_PLUGIN_PATH=str(plugin.parent),
                       GST_REGISTRY=str(tmp_path / "registry.bin"))
    run = subprocess.run(["gst-launch-1.0", "-q", "playbin", f"uri={DEMO.as_uri()}",
                          f"audio-sink=filesink location={out}"], env=environment,
                         capture_output=True, text=True, timeout=LIMIT)
    assert run.returncode == 0, run.stderr
    assert out.read_bytes() == tamrak_samples(DEMO, tmp_path)
