"""The errors a caller meets: each class from the input that gives it, the
operating system's errors for paths, and a file object that raises."""

from __future__ import annotations

import errno
import io
import os

import numpy as np
import pytest

import tamrak
from conftest import DEMO, NOT_WHOLE, mio


def test_error_classes_form_one_family():
    for cls in (tamrak.RefusedError, tamrak.NotMioError, tamrak.DamagedError):
        assert issubclass(cls, tamrak.Error) and issubclass(cls, Exception)
    assert len({tamrak.RefusedError, tamrak.NotMioError, tamrak.DamagedError}) == 3


# Inputs made here, beyond the vectors: the class each gives and when (at
# open, or at the first read).
def _cut(data: bytes, size: int) -> bytes:
    return data[:size]


def _flipped(data: bytes, at: int) -> bytes:
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


MADE = {
    "empty": (lambda d: b"", tamrak.NotMioError),
    "text": (lambda d: b"RIFF this is not a MIO stream at all" * 20, tamrak.NotMioError),
    "header_only": (lambda d: _cut(d, 188), None),  # decodes, to no frames
    "cut_in_first_packet": (lambda d: _cut(d, 2000), tamrak.DamagedError),
    "coder_unknown": (lambda d: d[:140] + (7).to_bytes(4, "little", signed=True) + d[144:],
                      tamrak.NotMioError),
}


@pytest.mark.parametrize("case", sorted(MADE))
def test_made_inputs_give_their_error(case):
    make, error = MADE[case]
    data = make(DEMO.read_bytes())
    info = tamrak.info(data)
    assert info.decodable == (error in (None, tamrak.DamagedError))
    if error is None:
        assert tamrak.read(data, dtype="int16").data.shape == (0, 2)
        return
    with pytest.raises(error) as caught:
        tamrak.read(data, dtype="int16")
    assert caught.value.message and isinstance(caught.value.result, int)


def test_coder_code_position_is_the_one_info_reports():
    # The made "coder_unknown" input above changes the bytes info reads the
    # coder from: check that they hold -1 in the demo.
    data = DEMO.read_bytes()
    assert int.from_bytes(data[140:144], "little", signed=True) == tamrak.info(DEMO).coder_code == -1


@pytest.mark.parametrize("name", sorted(NOT_WHOLE))
def test_refusals_raise_at_the_first_read_or_seek(name):
    error = NOT_WHOLE[name][0]
    with tamrak.open(mio(name)) as stream:  # opening tells the facts
        assert stream.info.decodable == (error is tamrak.DamagedError)
        if error is tamrak.DamagedError:
            return
        for call in (lambda: stream.read(10, dtype="int16"), lambda: stream.seek(5)):
            with pytest.raises(error):
                call()


def test_damaged_seek_raises_or_stops_at_the_damage():
    name = "e16_first_marker_1"
    with tamrak.open(mio(name)) as stream, pytest.raises(tamrak.DamagedError) as caught:
        stream.seek(3000)
    assert caught.value.stop.frames == 2000
    with tamrak.open(mio(name), on_damage="truncate") as stream:
        assert stream.seek(3000) == 2000
        assert stream.read(dtype="int16").size == 0


def test_paths_give_the_systems_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        tamrak.read(tmp_path / "missing.mio", dtype="int16")
    assert caught.value.filename == str(tmp_path / "missing.mio")
    with pytest.raises(IsADirectoryError):
        tamrak.open(tmp_path)
    locked = tmp_path / "locked.mio"
    locked.write_bytes(DEMO.read_bytes())
    locked.chmod(0)
    if os.geteuid() != 0:  # root reads it anyway
        with pytest.raises(PermissionError):
            tamrak.info(locked)


def test_wrong_arguments():
    with pytest.raises(TypeError):
        tamrak.read(12.5, dtype="int16")
    with pytest.raises(OSError) as caught:  # an int is a file descriptor
        tamrak.read(12345, dtype="int16")
    assert caught.value.errno == errno.EBADF
    for dtype in ("float16", ">i2", "uint8", "complex64", "nonsense"):
        with pytest.raises(ValueError):
            tamrak.read(DEMO, dtype=dtype)
    with pytest.raises(ValueError):
        tamrak.read(DEMO, on_damage="ignore", dtype="int16")
    with pytest.raises(ValueError):
        tamrak.open(DEMO, threads=257)
    with tamrak.open(DEMO) as stream, pytest.raises(ValueError):
        list(stream.blocks(0, dtype="int16"))


class Failure(Exception):
    """What the file objects below raise."""


class FailingFile(io.RawIOBase):
    """A file object over bytes whose reads of at least `smallest` bytes raise
    past byte `fail_after` (by default only the reads of packet data: the
    information block is 40 bytes, record headers 24), and whose seeks raise
    when `seek_fails`."""

    def __init__(self, data: bytes, fail_after: int | None = None, seek_fails: bool = False,
                 smallest: int = 41):
        self.inner = io.BytesIO(data)
        self.fail_after = fail_after
        self.smallest = smallest
        self.seek_fails = seek_fails
        self.raised: list[BaseException] = []

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        if (self.fail_after is not None and len(buffer) >= self.smallest
                and self.inner.tell() + len(buffer) > self.fail_after):
            error = Failure(f"read at {self.inner.tell()}")
            self.raised.append(error)
            raise error
        return self.inner.readinto(buffer)

    def seek(self, offset: int, whence: int = 0) -> int:
        if self.seek_fails:
            error = io.UnsupportedOperation("no seeking here")
            self.raised.append(error)
            raise error
        return self.inner.seek(offset, whence)

    def tell(self) -> int:
        return self.inner.tell()


def test_file_object_that_cannot_seek():
    f = FailingFile(DEMO.read_bytes(), seek_fails=True)
    with pytest.raises(io.UnsupportedOperation) as caught:
        tamrak.open(f)
    assert caught.value is f.raised[0]


def test_file_object_raising_while_opened():
    f = FailingFile(DEMO.read_bytes(), fail_after=100, smallest=0)
    with pytest.raises(Failure) as caught:
        tamrak.open(f)
    # The library narrows a failed read down to its first failing byte, so the
    # file may raise again; the first failure is the one that comes out.
    assert caught.value is f.raised[0]


@pytest.mark.parametrize("threads", [1, 4])
def test_file_object_raising_while_decoding(threads, demo_samples):
    data = DEMO.read_bytes()
    f = FailingFile(data, fail_after=len(data) // 2)
    stream = tamrak.open(f, threads=threads)
    got = []
    with stream, pytest.raises(Failure) as caught:
        while True:
            block = stream.read(4096, dtype="int16")
            assert len(block) == 4096  # the failure comes out, never a short read
            got.append(block)
    assert caught.value is f.raised[0]
    # What came before the failure is what the stream holds there.
    if got:
        joined = np.concatenate(got)
        np.testing.assert_array_equal(joined, demo_samples[:len(joined)])


def test_file_object_raising_in_a_seek(demo_samples):
    data = DEMO.read_bytes()
    f = FailingFile(data)
    with tamrak.open(f) as stream:
        f.fail_after = 200
        with pytest.raises(Failure) as caught:
            stream.seek(150000)
        assert caught.value is f.raised[0]


def test_library_errno_is_not_taken_from_elsewhere(tmp_path):
    # An OSError from a path carries the errno of the failed open, whatever
    # happened before it in this thread.
    try:
        os.open(tmp_path / "nothing-here", os.O_RDONLY)
    except FileNotFoundError:
        pass
    with pytest.raises(IsADirectoryError) as caught:
        tamrak.read(tmp_path, dtype="int16")
    assert caught.value.errno == errno.EISDIR
