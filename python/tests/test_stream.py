"""tamrak.open: frame reads of any size, exact seeks, blocks, the stream's
facts and life cycle, against the samples of tamrak's WAV."""

from __future__ import annotations

import io
import os

import numpy as np
import pytest

import tamrak
from conftest import DAMAGED, DEMO, WHOLE, expected, mio

# Multi-packet vectors of every block size, mono and stereo, and one stream
# whose packets continue the entropy model (r11: zero scales, stereo).
SEEKABLE = ["r01_mono_s8", "r05_mono_s10_sparse", "r09_mono_s12", "r11_stereo_s10_zero_scales",
            "r17_stereo_s12_big", "s04_chirp_mono_s12_code0", "e27_sample_count_zero"]


@pytest.mark.parametrize("name", SEEKABLE)
def test_random_seeks_read_what_a_straight_read_gives(name, source_of):
    want = expected(name)
    rng = np.random.default_rng(len(name))
    with tamrak.open(source_of(mio(name)), threads=1) as stream:
        assert stream.frames == len(want)
        for frame in rng.integers(0, len(want) + 50, size=40):
            count = int(rng.integers(0, 3000))
            assert stream.seek(int(frame)) == min(frame, len(want))
            got = stream.read(count, always_2d=True, dtype="int16")
            np.testing.assert_array_equal(got, want[frame:frame + count])
            assert stream.tell() == min(frame + count, len(want))


def test_seek_whence_and_past_the_end():
    want = expected("r17_stereo_s12_big")
    with tamrak.open(mio("r17_stereo_s12_big")) as stream:
        assert stream.seek(-100, os.SEEK_END) == len(want) - 100
        np.testing.assert_array_equal(stream.read(dtype="int16"), want[-100:])
        assert stream.seek(-1000, os.SEEK_CUR) == len(want) - 1000
        assert stream.seek(10, os.SEEK_CUR) == len(want) - 990
        np.testing.assert_array_equal(stream.read(5, dtype="int16"), want[-990:-985])
        assert stream.seek(len(want) + 12345) == len(want)
        assert stream.read(dtype="int16").shape == (0, 2)
        assert stream.seek(0) == 0
        np.testing.assert_array_equal(stream.read(3, dtype="int16"), want[:3])
        with pytest.raises(ValueError):
            stream.seek(-1)


@pytest.mark.parametrize("dtype", ["int16", "float32"])
@pytest.mark.parametrize("blocksize", [1, 7, 1000, 4096, 10**6])
def test_blocks_joined_equal_read(blocksize, dtype):
    for name in ["r05_mono_s10_sparse", "s06_sine_stereo_s10_code3"]:
        whole = tamrak.read(mio(name), dtype=dtype, always_2d=True).data
        with tamrak.open(mio(name)) as stream:
            blocks = list(stream.blocks(blocksize, dtype=dtype, always_2d=True))
        assert all(len(b) == blocksize for b in blocks[:-1])
        assert 0 < len(blocks[-1]) <= blocksize
        np.testing.assert_array_equal(np.concatenate(blocks), whole)


def test_blocks_from_a_position_for_some_frames():
    want = expected("s04_chirp_mono_s12_code0").reshape(-1)
    with tamrak.open(mio("s04_chirp_mono_s12_code0")) as stream:
        stream.seek(12345)
        blocks = list(stream.blocks(1000, frames=4500, dtype="int16"))
        assert [len(b) for b in blocks] == [1000] * 4 + [500]
        np.testing.assert_array_equal(np.concatenate(blocks), want[12345:12345 + 4500])
        assert stream.tell() == 12345 + 4500


@pytest.mark.parametrize("dtype", ["int16", "float32"])
def test_reads_of_uneven_sizes_add_up_to_the_stream(dtype):
    whole = tamrak.read(DEMO, dtype=dtype).data
    assert whole.shape == (176400, 2)
    sizes = [0, 1, 2, 3, 511, 4096, 1, 65535, 65537, 40000]
    with tamrak.open(DEMO) as stream:
        parts = [stream.read(size, dtype=dtype) for size in sizes]
        parts.append(stream.read(-1, dtype=dtype))
        assert stream.read(10, dtype=dtype).shape == (0, 2)
    assert [len(p) for p in parts[:-1]] == sizes
    np.testing.assert_array_equal(np.concatenate(parts), whole)


def test_read_into_a_caller_array():
    want = expected("s06_sine_stereo_s10_code3")
    out = np.full((5000, 2), 7, dtype=np.int16)
    with tamrak.open(mio("s06_sine_stereo_s10_code3")) as stream:
        stream.seek(len(want) - 3000)
        got = stream.read(out=out, dtype="int16")
    assert got.shape == (3000, 2) and np.shares_memory(got, out)
    np.testing.assert_array_equal(out[:3000], want[-3000:])
    assert np.all(out[3000:] == 7)
    with tamrak.open(DEMO) as stream, pytest.raises(ValueError):
        stream.read(out=np.empty((10, 1), dtype=np.int16))


@pytest.mark.parametrize("name", WHOLE)
def test_facts_of_the_open_stream(name):
    want = expected(name)
    with tamrak.open(mio(name)) as stream:
        assert stream.frames == len(want)
        assert stream.channels == want.shape[1]
        assert stream.samplerate == tamrak.info(mio(name)).samplerate
        assert stream.stop is None
        stream.read(dtype="int16")
        assert stream.stop is None and stream.tell() == len(want)


@pytest.mark.parametrize("name", DAMAGED)
def test_damaged_stream_in_pieces(name):
    want = expected(name)
    with tamrak.open(mio(name)) as stream:
        # The records claim more than decodes, but for a last payload cut
        # after the bits its packet needed.
        assert stream.frames > len(want) or name == "e23_length_past_end"
        got = []
        with pytest.raises(tamrak.DamagedError) as caught:
            while True:
                got.append(stream.read(700, always_2d=True, dtype="int16"))
        got.append(caught.value.data.reshape(-1, want.shape[1]))
        np.testing.assert_array_equal(np.concatenate(got), want)
        assert stream.stop == caught.value.stop
    with tamrak.open(mio(name), on_damage="truncate") as stream:
        np.testing.assert_array_equal(stream.read(always_2d=True, dtype="int16"), want)
        assert stream.stop.frames == len(want)
        assert stream.read(dtype="int16").size == 0
        stream.seek(0)
        np.testing.assert_array_equal(stream.read(always_2d=True, dtype="int16"), want)


def test_closed_stream_refuses_calls():
    stream = tamrak.open(DEMO)
    with stream:
        stream.read(10, dtype="int16")
    assert stream.closed
    for call in (lambda: stream.read(1, dtype="int16"), lambda: stream.seek(0), stream.tell):
        with pytest.raises(ValueError):
            call()
    stream.close()  # again: nothing


def test_bytes_source_outlives_the_caller_reference(demo_samples):
    data = DEMO.read_bytes()
    stream = tamrak.open(data)
    del data
    with stream:
        np.testing.assert_array_equal(stream.read(dtype="int16"), demo_samples)


def test_copied_buffer_does_not_follow_later_changes(demo_samples):
    buffer = bytearray(DEMO.read_bytes())
    with tamrak.open(buffer) as stream:
        buffer[188:] = bytes(len(buffer) - 188)  # the records wiped after opening
        np.testing.assert_array_equal(stream.read(dtype="int16"), demo_samples)


def test_file_object_position_is_the_librarys(demo_samples):
    # Bytes before the stream in the same file object are not part of it:
    # the library reads from position 0 of the file object it is given.
    data = DEMO.read_bytes()
    f = io.BytesIO(data)
    f.seek(1000)
    with tamrak.open(f) as stream:
        np.testing.assert_array_equal(stream.read(dtype="int16"), demo_samples)

