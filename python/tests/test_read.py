"""tamrak.read and tamrak.info on every conformance vector, through every kind
of source, against the samples of tamrak's WAV and miotool's report."""

from __future__ import annotations

import json
import subprocess

import numpy as np
import pytest

import tamrak
from conftest import (CASES, DAMAGED, DECODING, DEMO, NOT_WHOLE, WHOLE, expected, mio, pcm_rule, program,
                      wav_samples)


def as_returned(samples: np.ndarray) -> np.ndarray:
    """soundfile's shape rule: mono streams give one dimension."""
    return samples.reshape(-1) if samples.shape[1] == 1 else samples


@pytest.mark.parametrize("name", CASES)
def test_vector_through_every_source(name, source_of):
    want = expected(name)
    rate = wav_samples(mio(name).with_suffix(".wav"))[1]
    if name in WHOLE:
        data, samplerate = tamrak.read(source_of(mio(name)), dtype="int16")
        assert samplerate == rate
        assert data.dtype == np.int16
        np.testing.assert_array_equal(data, as_returned(want))
        return
    error, stop_at = NOT_WHOLE[name]
    assert len(want) == 0 or error is tamrak.DamagedError
    source = source_of(mio(name))
    with pytest.raises(error) as caught:
        tamrak.read(source, dtype="int16")
    if isinstance(source, str):  # the message names the path
        assert str(caught.value).startswith(source + ": ")
    assert (caught.value.result < 0) == (error is tamrak.RefusedError)
    if error is tamrak.DamagedError:
        # Raised with what decoded before the stop, which is what tamrak wrote.
        np.testing.assert_array_equal(caught.value.data, as_returned(want))
        assert (caught.value.stop.record_index, caught.value.stop.record_offset) == stop_at
        assert caught.value.stop.frames == len(want)


@pytest.mark.parametrize("name", DAMAGED)
def test_damaged_stream_truncated_on_request(name):
    result = tamrak.read(mio(name), on_damage="truncate", always_2d=True, dtype="int16")
    data, samplerate = result
    np.testing.assert_array_equal(data, expected(name))
    assert result.stop is not None
    assert result.stop.result > 0 and result.stop.message
    assert (result.stop.record_index, result.stop.record_offset) == NOT_WHOLE[name][1]
    assert result.stop.frames == len(data)


def test_whole_stream_has_no_stop_point():
    result = tamrak.read(DEMO, on_damage="truncate", dtype="int16")
    assert result.stop is None


@pytest.mark.parametrize("name", DECODING)
def test_float32_gives_int16_through_the_pcm_rule(name):
    floats = tamrak.read(mio(name), dtype="float32", always_2d=True, on_damage="truncate").data
    assert floats.dtype == np.float32
    np.testing.assert_array_equal(pcm_rule(floats), expected(name))


def test_float32_is_unclamped_where_the_int16_clips():
    # Among the vectors some samples lie at or beyond full scale; the floats
    # keep their size where the int16 samples stop at the limits.
    beyond = 0
    for name in WHOLE:
        floats = tamrak.read(mio(name), dtype="float32").data
        ints = expected(name).reshape(floats.shape)
        clipped = (ints == 32767) | (ints == -32768)
        finite = np.isfinite(floats)
        beyond += int(np.count_nonzero((np.abs(floats) > 1.0) & finite))
        assert np.all(finite[~clipped])  # not-a-number samples come out as -32768 only
    assert beyond > 0


@pytest.mark.parametrize("always_2d", [False, True])
@pytest.mark.parametrize("name", ["r05_mono_s10_sparse", "s06_sine_stereo_s10_code3"])
def test_shape_follows_soundfile(name, always_2d):
    want = expected(name)
    data, _ = tamrak.read(mio(name), always_2d=always_2d, dtype="int16")
    mono = want.shape[1] == 1
    assert data.shape == (want.shape if always_2d or not mono else (len(want),))


@pytest.mark.parametrize("name", ["r05_mono_s10_sparse", "r17_stereo_s12_big", "s04_chirp_mono_s12_code0"])
@pytest.mark.parametrize("start,frames,stop", [
    (0, 0, None), (0, 1, None), (1, 1000, None), (777, -1, None), (4095, 5000, None),
    (10000, None, 12345), (0, None, 1), (10**9, -1, None), (100, None, 50),
])
def test_part_of_a_stream(name, start, frames, stop):
    want = as_returned(expected(name))
    kwargs = {"start": start, "stop": stop} if frames is None else {"start": start, "frames": frames}
    data, _ = tamrak.read(mio(name), **kwargs, dtype="int16")
    end = stop if frames is None else (len(want) if frames < 0 else start + frames)
    np.testing.assert_array_equal(data, want[start:max(start, end)])


@pytest.mark.parametrize("threads", [0, 1, 2, 7])
def test_library_threads_give_the_same_samples(threads):
    for name in ["r17_stereo_s12_big", "r05_mono_s10_sparse", "e16_first_marker_1"]:
        data = tamrak.read(mio(name), threads=threads, on_damage="truncate", dtype="int16").data
        np.testing.assert_array_equal(data, as_returned(expected(name)))


def test_demo_equals_the_converter(demo_samples):
    data, samplerate = tamrak.read(DEMO, dtype="int16")
    assert samplerate == 44100
    np.testing.assert_array_equal(data, demo_samples)


@pytest.mark.parametrize("name", CASES)
def test_info_tells_what_miotool_info_tells(name):
    report = json.loads(subprocess.run(
        [program("TAMRAK_MIOTOOL"), "info", "--json", str(mio(name))],
        stdout=subprocess.PIPE, check=False, text=True).stdout)
    got = tamrak.info(mio(name))
    assert got.bytes == report.get("bytes", got.bytes)
    assert got.decodable == (report["status"] in ("ok", "damaged"))
    if report["kind"] is None:  # not a MIO stream at all: miotool describes nothing
        assert got.kind == "not_mio"
        assert (got.samplerate, got.channels, got.frames, got.duration) == (0, 0, 0, 0.0)
        return
    assert (got.samplerate, got.channels, got.frames) == (
        report["sample_rate"], report["channels"], report["claimed_samples"])
    assert got.duration == pytest.approx(report["claimed_seconds"], rel=1e-12)
    assert (got.kind, got.transform_code, got.coder, got.coder_code) == (
        report["kind"], report["transform_code"], report["coder"], report["coder_code"])
    assert (got.bits_per_sample, got.position_degree) == (
        report["bits_per_sample"], report["position_degree"])
    assert got.bitrate_kbps == report["bitrate_kbps"]
    assert (got.problem == "") == got.decodable


def test_info_of_every_source_kind(source_of):
    got = tamrak.info(source_of(DEMO))
    assert (got.samplerate, got.channels, got.frames, got.duration) == (44100, 2, 176400, 4.0)
    assert got.decodable and got.kind == "lapped" and got.coder == "huffman"


@pytest.mark.parametrize("first", [1, 1000, 4096])
def test_whole_reads_past_the_first_allocation(monkeypatch, first):
    # Long streams are read into an array that grows: the same samples.
    monkeypatch.setattr(tamrak, "_FIRST_ALLOCATION", first)
    for name in ["r17_stereo_s12_big", "s04_chirp_mono_s12_code0", "e16_first_marker_1"]:
        for dtype in ("int16", "float32"):
            data = tamrak.read(mio(name), dtype=dtype, always_2d=True, on_damage="truncate").data
            ints = data if dtype == "int16" else pcm_rule(data)
            np.testing.assert_array_equal(ints, expected(name))
