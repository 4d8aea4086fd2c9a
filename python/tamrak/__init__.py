"""Decode MIO audio (the lossy lapped-transform method) into numpy arrays.

The samples are exactly the decoder's: ``int16`` arrays hold what the
``tamrak`` converter writes into a WAV file's data chunk, and ``float32``
arrays hold the synthesis output divided by 32768, unrounded and unclamped.

>>> data, samplerate = tamrak.read("song.mio")              # doctest: +SKIP
>>> with tamrak.open("song.mio") as stream:                  # doctest: +SKIP
...     stream.seek(44100)
...     second = stream.read(44100, dtype="float32")

A *source* is a path (``str`` or ``os.PathLike``), bytes in memory
(``bytes`` are used in place and kept referenced; ``bytearray``,
``memoryview`` and other buffers are copied once), or a binary file object
with ``read``, ``seek`` and ``tell`` (read through the C library's
callbacks; an exception the file object raises comes out of the call that
made the library read).

Decoding runs with the global interpreter lock released, so threads that
decode different streams run at once. ``threads`` asks the library for
decoding threads of its own within one stream: ``None`` (the default) or 0
for one per core the process may run on (one fewer with 3 or more cores,
the calling thread working too), 1 to decode on the calling thread, up to
256. A :class:`ThreadPool` given as ``threads`` lends its threads instead:
started once and shared by any number of streams, which may be read from
different threads at once.

>>> with tamrak.ThreadPool() as pool:                        # doctest: +SKIP
...     parts = [tamrak.read(path, threads=pool) for path in paths]

Every thread count, and every pool, gives the same samples.
"""

from __future__ import annotations

import atexit
import ctypes
import operator
import os
import threading
import weakref
from dataclasses import dataclass
from typing import Any, BinaryIO, Iterator, Literal, Optional, Union

import numpy as np

from tamrak import _clib
from tamrak._clib import lib as _lib

__all__ = [
    "DamagedError",
    "Error",
    "Info",
    "NotMioError",
    "ReadResult",
    "RefusedError",
    "Stop",
    "Stream",
    "ThreadPool",
    "info",
    "open",
    "read",
]

__version__: str = _lib.tamrak_version_string().decode("ascii")

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, BinaryIO]
DType = Literal["int16", "float32"]
OnDamage = Literal["raise", "truncate"]
Threads = Union[int, "ThreadPool", None]

_TYPES = {"int16": (np.int16, _lib.tamrak_read_s16), "float32": (np.float32, _lib.tamrak_read_f32)}
_CODERS = {-1: "huffman", -4: "huffman", -16: "NEMESIS"}
# Frames a whole-stream read allocates at first, whatever the records claim
# (a damaged file may claim far more than it holds); the array grows from there.
_FIRST_ALLOCATION = 1 << 24


# ---- Errors -------------------------------------------------------------------


class Error(Exception):
    """A stream that could not be decoded. ``result`` is the C library's result
    code and ``message`` its description."""

    def __init__(self, message: str, result: int) -> None:
        super().__init__(message)
        self.message = message
        self.result = result


class NotMioError(Error):
    """The input is not a lapped-transform MIO stream of a kind this library
    decodes (unknown transform or coder, channel count other than 1 or 2,
    sample width, block degree, or too short for the information block)."""


class RefusedError(Error):
    """A recognised MIO stream of a refused kind: lossless, stereo with
    transform code 0x105, or NEMESIS-coded. It gives no samples."""


class DamagedError(Error):
    """Decoding stopped before the end of the stream: a damaged packet, a
    packet larger than the decoder accepts, or a stream cut short.

    ``stop`` tells where; ``data`` holds the frames the failing call decoded
    before that point (for :func:`read`, everything from ``start``)."""

    def __init__(self, message: str, result: int, stop: "Stop", data: Optional[np.ndarray] = None):
        super().__init__(message, result)
        self.stop = stop
        self.data = data


def _error_class(result: int) -> type:
    if result < 0:
        return RefusedError
    if result == _clib.NOT_LAPPED_STREAM:
        return NotMioError
    return DamagedError


def _status_class(status: _clib.Status) -> type:
    """The exception for a stream the C library finds refused or damaged."""
    if status.status == _clib.STATUS_REFUSED:
        return RefusedError if status.problem == _clib.PROBLEM_REFUSED_KIND else NotMioError
    return DamagedError


def _status_text(status: _clib.Status) -> str:
    return status.text.decode("utf-8", "replace")


# ---- Records ------------------------------------------------------------------


@dataclass(frozen=True)
class Stop:
    """Where decoding ended before the end of the stream."""

    result: int  #: the C library's result code (packet failed, too large, ...)
    message: str  #: its description
    frames: int  #: frames the stream gave in all
    record_index: int  #: the record at which decoding stopped, from 0
    record_offset: int  #: the byte offset of that record's header
    #: what is wrong, as the C library names it: "packet_failed",
    #: "packet_too_large", "cut_headers", "cut_payload", "cut_information_block", ...
    problem: str = ""


@dataclass(frozen=True)
class Info:
    """What a stream holds, from its information block and record headers
    alone (nothing is decoded)."""

    samplerate: int
    channels: int
    frames: int  #: frames per channel the records claim
    duration: float  #: frames / samplerate, in seconds
    kind: str  #: "lapped", "lossless", "stereo_0x105", "nemesis" or "not_mio"
    transform_code: int
    coder: str  #: "huffman", "NEMESIS" or "unknown"
    coder_code: int
    bits_per_sample: int
    position_degree: int  #: blocks of 2 ** position_degree samples
    bytes: int  #: size of the whole input
    bitrate_kbps: float  #: kilobits per second of the whole input, to one decimal
    decodable: bool  #: the packets decode (not a refused kind, not something else)
    problem: str  #: why not, in words; "" when decodable


class ReadResult(tuple):
    """``(data, samplerate)``, as :func:`read` returns it, with ``stop``: None
    when the stream decoded to its end (or to the frames asked for), else the
    :class:`Stop` where it ended (with ``on_damage="truncate"``)."""

    stop: Optional[Stop]

    def __new__(cls, data: np.ndarray, samplerate: int, stop: Optional[Stop]) -> "ReadResult":
        self = super().__new__(cls, (data, samplerate))
        self.stop = stop
        return self

    @property
    def data(self) -> np.ndarray:
        return self[0]

    @property
    def samplerate(self) -> int:
        return self[1]


# ---- Sources ------------------------------------------------------------------


class _FileCallbacks:
    """The C callbacks over a Python binary file object. An exception raised by
    the file object is kept in ``pending`` (the first one, until it is raised)
    and the library is told of a failure; the stream re-raises it once the
    library call returns."""

    def __init__(self, file: Any) -> None:
        self.file = file
        self.pending: Optional[BaseException] = None
        self.readinto = getattr(file, "readinto", None)
        self.calling = threading.local()  # ``now``: the thread is in a callback
        self.struct = _clib.Callbacks(
            ctypes.sizeof(_clib.Callbacks),
            _clib.READ_CALLBACK(self._noted(self._read)),
            _clib.SEEK_CALLBACK(self._noted(self._seek)),
            _clib.TELL_CALLBACK(self._noted(self._tell)),
            _clib.SIZE_CALLBACK(),
        )

    def _noted(self, callback: Any) -> Any:
        calling = self.calling

        def run(*arguments: Any) -> Any:
            calling.now = True
            try:
                return callback(*arguments)
            finally:
                calling.now = False

        return run

    def _keep_first(self, error: BaseException) -> None:
        # Decoding threads read ahead, so a later part of the input may fail
        # too before the caller's call returns; the first failure stopped it.
        if self.pending is None:
            self.pending = error

    def _read(self, _user: Any, buffer: int, count: int) -> int:
        try:
            done = 0
            while done < count:  # fewer bytes only at the end of the input
                target = (ctypes.c_char * (count - done)).from_address(buffer + done)
                if self.readinto is not None:
                    got = self.readinto(memoryview(target).cast("B"))
                else:
                    data = self.file.read(count - done)
                    got = len(data)
                    if got > count - done:
                        raise ValueError("the file object's read() gave more bytes than asked for")
                    ctypes.memmove(target, data, got)
                if not got:
                    break
                done += got
            return done
        except BaseException as error:  # re-raised by the stream's call
            self._keep_first(error)
            return -1

    def _seek(self, _user: Any, offset: int, whence: int) -> int:
        try:
            self.file.seek(offset, whence)
            return 0
        except BaseException as error:
            self._keep_first(error)
            return -1

    def _tell(self, _user: Any) -> int:
        try:
            return int(self.file.tell())
        except BaseException as error:
            self._keep_first(error)
            return -1


def _is_path(source: Any) -> bool:
    return isinstance(source, (str, os.PathLike))


# ---- Thread pools -------------------------------------------------------------

_CLOSED_POOL = "cannot give a closed tamrak.ThreadPool to a stream"


def _thread_count(threads: Any, accepted: str) -> int:
    """The library's count for ``threads``: None gives 0, one per core but one."""
    if threads is None:
        return 0
    try:
        count = operator.index(threads)
    except TypeError:
        count = -1
    if not 0 <= count <= 256:
        raise ValueError(f"threads must be {accepted}, not {threads!r}")
    return count


class ThreadPool:
    """Decoding threads started once and shared by any number of streams.

    Given as ``threads`` to :func:`open`, :class:`Stream` or :func:`read`, it
    puts the stream on its threads in place of threads of its own, so that
    opening, seeking and closing streams starts and ends no thread. Streams of
    one pool may be read from different Python threads at once; a stream whose
    turn on the pool has not come decodes on its calling thread meanwhile, and
    each gives the samples of one thread.

    ``threads``: None or 0 for one per core the process may run on (one fewer
    with 3 or more cores), else 1 to 256. A context manager whose exit closes
    it."""

    def __init__(self, threads: Optional[int] = None) -> None:
        count = _thread_count(threads, "None or 0 to 256")
        self._lock = threading.Lock()
        self._handle = ctypes.c_void_p()
        result = _lib.tamrak_thread_pool_create(ctypes.byref(self._handle), count)
        if result != _clib.OK:  # the count was checked: only memory fails
            raise MemoryError(_clib.strerror(result))
        _OPEN_POOLS.add(self)

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Let go of the pool (again: nothing). Streams already on it go on
        decoding on its threads, which end once no open stream has them; it
        cannot be given to a new stream."""
        with self._lock:
            if self._handle:
                _lib.tamrak_thread_pool_free(self._handle)
                self._handle = ctypes.c_void_p()

    def _lend(self, stream: ctypes.c_void_p) -> int:
        """Put a stream that has not decoded yet on the pool (it keeps the
        library's pool until it is closed)."""
        with self._lock:
            if not self._handle:
                raise ValueError(_CLOSED_POOL)
            return int(_lib.tamrak_set_thread_pool(stream, self._handle))

    def __enter__(self) -> "ThreadPool":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle:
            _lib.tamrak_thread_pool_free(handle)

    def __repr__(self) -> str:
        return f"<tamrak.ThreadPool {'closed' if self.closed else 'open'}>"


# ---- Streams ------------------------------------------------------------------


class Stream:
    """An open MIO stream: frames read from a position, exact seeks.

    Made by :func:`open`; a context manager whose exit closes it. One stream
    is used by one thread at a time (calls from others wait). ``threads``: a
    count of decoding threads of its own, or a :class:`ThreadPool` to decode
    on (see the module's description)."""

    def __init__(self, source: Source, threads: Threads = None, on_damage: OnDamage = "raise"):
        if on_damage not in ("raise", "truncate"):
            raise ValueError(f"on_damage must be 'raise' or 'truncate', not {on_damage!r}")
        if isinstance(threads, ThreadPool):
            if threads.closed:
                raise ValueError(_CLOSED_POOL)
        else:
            count = _thread_count(threads, "None, 0 to 256 or a tamrak.ThreadPool")
        self._handle = ctypes.c_void_p()
        self._keep: Any = None  # what the library reads from: bytes in place, callbacks
        self._callbacks: Optional[_FileCallbacks] = None
        self._lock = threading.Lock()
        self._on_damage = on_damage
        self.name = os.fsdecode(source) if _is_path(source) else None
        self._open(source)
        try:
            raw = _clib.Info()
            _lib.tamrak_info(self._handle, ctypes.byref(raw))
            self._raw_info = raw
            self._claimed: Optional[int] = None  # walked on first use
            if isinstance(threads, ThreadPool):
                self._check(threads._lend(self._handle))
            else:
                self._check(_lib.tamrak_set_threads(self._handle, count))
        except BaseException:
            self.close()
            raise

    def _open(self, source: Source) -> None:
        handle = ctypes.byref(self._handle)
        if _is_path(source):
            path = os.fsencode(source)
            result = _lib.tamrak_open_path(handle, path)
            if result == _clib.OPEN_FAILED:
                number = ctypes.get_errno()
                raise OSError(number, os.strerror(number), os.fsdecode(source))
        elif isinstance(source, bytes):
            self._keep = source
            result = _lib.tamrak_open_memory(handle, source, len(source))
        elif isinstance(source, (bytearray, memoryview)) or _is_buffer(source):
            flat = source if isinstance(source, bytearray) else memoryview(source).cast("B")
            view = np.frombuffer(flat, dtype=np.uint8)
            result = _lib.tamrak_open_memory_copy(handle, view.ctypes.data, view.size)
        elif hasattr(source, "read") and hasattr(source, "seek") and hasattr(source, "tell"):
            self._callbacks = _FileCallbacks(source)
            self._keep = self._callbacks
            result = _lib.tamrak_open_callbacks(handle, ctypes.byref(self._callbacks.struct), None)
            _READING_PYTHON.add(self)
            name = getattr(source, "name", None)  # an open file's path; a descriptor is no name
            self.name = name if isinstance(name, str) else None
        else:
            raise TypeError(
                "source must be a path, bytes-like object or binary file object, not "
                + type(source).__name__)
        self._raise_pending()
        if result == _clib.NOT_SEEKABLE:
            raise OSError(f"tamrak: {_clib.strerror(result)}: {self.name or 'the input'}")
        self._check(result)

    # -- result handling

    def _raise_pending(self) -> None:
        if self._callbacks is not None and self._callbacks.pending is not None:
            error, self._callbacks.pending = self._callbacks.pending, None
            raise error

    def _check(self, result: int) -> None:
        if result == _clib.OK:
            return
        self._raise_pending()
        if result == _clib.OUT_OF_MEMORY:
            raise MemoryError(_clib.strerror(result))
        if result == _clib.READ_FAILED:
            raise OSError(f"tamrak: {_clib.strerror(result)}: {self.name or 'the input'}")
        raise _error_class(result)(self._describe(result), result)

    def _describe(self, result: int) -> str:
        text = _clib.strerror(result)
        return f"{self.name}: {text}" if self.name else text

    def _status(self) -> _clib.Status:
        status = _clib.Status()
        _lib.tamrak_status(self._live(), ctypes.byref(status))
        return status

    def _require_decodable(self) -> None:
        decodable = self._raw_info.decodable
        if decodable != _clib.OK:
            status = self._status()
            raise _status_class(status)(self._describe_status(status), decodable)

    def _describe_status(self, status: _clib.Status) -> str:
        text = _status_text(status)
        return f"{self.name}: {text}" if self.name else text

    def _stop_error(self, result: int, data: Optional[np.ndarray]) -> Optional[Error]:
        """The error for a read or seek that ended with `result`, as the
        stream's status tells it; None when the stream is whole so far."""
        status = self._status()
        if status.status == _clib.STATUS_REFUSED:
            return _status_class(status)(self._describe_status(status), int(status.decodable))
        if status.decoded and status.status == _clib.STATUS_DAMAGED:
            return DamagedError(self._describe_status(status), int(status.result),
                                self._stop_point(status), data)
        if result == _clib.END_OF_STREAM:
            return None
        # Decoding stopped where a seek began past packets it did not check.
        stop = Stop(result, _clib.strerror(result), int(_lib.tamrak_tell(self._live())), 0, 0)
        return _damage_error(self._describe(result), result, stop, data)

    def _live(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("I/O operation on a closed tamrak stream")
        return self._handle

    # -- properties

    # A file that is not a MIO stream has no rate, channels or frames: 0.

    @property
    def samplerate(self) -> int:
        return int(self._raw_info.sample_rate) if self._raw_info.kind != _clib.KIND_NOT_MIO else 0

    @property
    def channels(self) -> int:
        return int(self._raw_info.channel_count) if self._raw_info.kind != _clib.KIND_NOT_MIO else 0

    @property
    def frames(self) -> int:
        """Frames per channel the records claim; a damaged stream may give fewer.
        (A walk of the record headers on first use, no decoding.)"""
        with self._lock:
            return self._claimed_frames()

    def _claimed_frames(self) -> int:
        if self._raw_info.kind == _clib.KIND_NOT_MIO:
            return 0
        if self._claimed is None:
            claimed = ctypes.c_uint64()
            self._check(_lib.tamrak_frames_claimed(self._live(), ctypes.byref(claimed)))
            self._claimed = claimed.value
        return self._claimed

    @property
    def closed(self) -> bool:
        return not self._handle

    @property
    def info(self) -> Info:
        """What the stream holds (as :func:`info` tells)."""
        with self._lock:
            return _make_info(self._raw_info, self._claimed_frames(), self._status())

    @property
    def stop(self) -> Optional[Stop]:
        """Where decoding stopped before the end, once known; None otherwise."""
        with self._lock:
            return self._stop_point()

    def _stop_point(self, status: Optional[_clib.Status] = None) -> Optional[Stop]:
        status = status or self._status()
        if not status.decoded or status.status != _clib.STATUS_DAMAGED:
            return None
        return Stop(int(status.result), _status_text(status), int(status.decoded_frames),
                    int(status.record_index), int(status.byte_offset),
                    _lib.tamrak_problem_name(status.problem).decode("ascii"))

    # -- reading

    def read(self, frames: int = -1, dtype: DType = "int16", always_2d: bool = False,
             out: Optional[np.ndarray] = None) -> np.ndarray:
        """Read up to ``frames`` frames (all that remain for -1) from the position.

        Gives an array of shape (frames, channels), or (frames,) for a mono
        stream unless ``always_2d``; fewer frames than asked only at the end of
        the stream or, with ``on_damage="truncate"``, where decoding stopped
        (see :attr:`stop`). With ``on_damage="raise"`` a stop raises
        :class:`DamagedError` holding the frames decoded before it. ``out``, a
        C-contiguous array of the dtype with ``channels`` columns, is filled
        in place (and a view of its filled rows returned)."""
        with self._lock:
            data, result = self._read_locked(frames, dtype, out)
            return self._finish_read(data, result, always_2d)

    def _read_locked(self, frames: int, dtype: str, out: Optional[np.ndarray]):
        handle = self._live()
        self._require_decodable()
        numpy_type, function = _read_function(dtype)
        channels = self.channels
        if out is not None:
            if out.dtype != numpy_type or not out.flags.c_contiguous or not out.flags.writeable:
                raise ValueError(f"out must be a writeable C-contiguous {dtype} array")
            capacity = out.shape[0] if out.ndim else 0
            if (out.ndim == 2 and out.shape[1] != channels) or out.ndim not in (1, 2) or (
                    out.ndim == 1 and channels != 1):
                raise ValueError(f"out must have {channels} column(s)")
            if frames < 0 or frames > capacity:
                frames = capacity
            got = ctypes.c_uint64()
            result = function(handle, out.ctypes.data, frames, ctypes.byref(got))
            return out.reshape(capacity, channels)[: got.value], result
        # No stream gives more frames than its records claim; a damaged one
        # may claim far more than it holds, so a large read starts from a
        # bounded array and grows it in place (realloc of large blocks moves
        # no pages), trimmed at the end.
        try:
            claimed = self._claimed_frames()
        except OSError:
            # The record walk met a read error: what decodes before it still
            # comes, in an array grown as it fills.
            claimed = None
        position = int(_lib.tamrak_tell(handle))
        remaining = (1 << 62) if claimed is None else claimed - min(position, claimed)
        to_the_end = frames < 0 or frames >= remaining
        if to_the_end:
            frames = remaining
        size = min(frames, _FIRST_ALLOCATION)
        data = np.empty((size, channels), dtype=numpy_type)
        filled = 0
        while True:
            got = ctypes.c_uint64()
            pointer = data.ctypes.data + filled * channels * data.itemsize
            result = function(handle, pointer, size - filled, ctypes.byref(got))
            filled += got.value
            if result != _clib.OK or filled == frames:
                break
            size = min(size * 2, frames)
            data.resize((size, channels), refcheck=False)
        if filled < size:
            data.resize((filled, channels), refcheck=False)
        if to_the_end and result == _clib.OK:
            # Every claimed frame came: one more read meets the end, after
            # which the stream's status tells whether it was whole.
            spare = np.empty((1, channels), dtype=numpy_type)
            result = function(handle, spare.ctypes.data, 1, ctypes.byref(got))
        return data, result

    def _finish_read(self, data: np.ndarray, result: int, always_2d: bool) -> np.ndarray:
        if not always_2d and self.channels == 1:
            data = data.reshape(-1)
        if result == _clib.OK:
            return data
        self._raise_pending()
        if result == _clib.OUT_OF_MEMORY:
            raise MemoryError(_clib.strerror(result))
        if result == _clib.READ_FAILED:
            raise OSError(f"tamrak: {_status_text(self._status())}: {self.name or 'the input'}")
        error = self._stop_error(result, data)
        if error is not None and (not isinstance(error, DamagedError) or self._on_damage == "raise"):
            raise error
        return data

    def blocks(self, blocksize: int, frames: int = -1, dtype: DType = "int16",
               always_2d: bool = False) -> Iterator[np.ndarray]:
        """Yield arrays of ``blocksize`` frames from the position (the last one
        may be shorter) until ``frames`` frames (-1: the end) were given."""
        if blocksize <= 0:
            raise ValueError("blocksize must be at least 1")
        left = frames
        while left != 0:
            want = blocksize if left < 0 else min(blocksize, left)
            block = self.read(want, dtype=dtype, always_2d=always_2d)
            if len(block) == 0:
                return
            yield block
            if left > 0:
                left -= len(block)
            if len(block) < want:
                return

    def tell(self) -> int:
        """The position, in frames from the start."""
        with self._lock:
            return int(_lib.tamrak_tell(self._live()))

    def seek(self, frame: int, whence: int = os.SEEK_SET) -> int:
        """Move the position to ``frame`` (from the start, the position or the
        claimed end, by ``whence``), exactly: the frames read from there are
        those a read from the start gives there. A frame beyond the stream's
        last one moves to its end. Gives the new position."""
        with self._lock:
            handle = self._live()
            self._require_decodable()
            if whence == os.SEEK_CUR:
                frame += int(_lib.tamrak_tell(handle))
            elif whence == os.SEEK_END:
                frame += self._claimed_frames()
            elif whence != os.SEEK_SET:
                raise ValueError(f"whence must be os.SEEK_SET, SEEK_CUR or SEEK_END, not {whence!r}")
            if frame < 0:
                raise ValueError(f"cannot seek to frame {frame}, before the start")
            result = _lib.tamrak_seek(handle, frame)
            if result not in (_clib.OK, _clib.END_OF_STREAM):
                self._raise_pending()
                if result == _clib.READ_FAILED:
                    raise OSError(f"tamrak: {_status_text(self._status())}: {self.name or 'the input'}")
                if result == _clib.OUT_OF_MEMORY:
                    raise MemoryError(_clib.strerror(result))
                error = self._stop_error(result, None)
                if error is not None and self._on_damage == "raise":
                    raise error
            return int(_lib.tamrak_tell(handle))

    def close(self) -> None:
        """Free the stream (its decoding threads end); later calls raise ValueError."""
        with self._lock:
            if self._handle:
                _lib.tamrak_close(self._handle)
                self._handle = ctypes.c_void_p()
            self._keep = None
            self._callbacks = None

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        callbacks = getattr(self, "_callbacks", None)
        if callbacks is not None and getattr(callbacks.calling, "now", False):
            # The collector freed the stream inside its own callback, on a
            # decoding thread that closing waits for: another thread closes
            # it, the callbacks kept until then, and the interpreter's exit
            # waits for it (started from a thread the library made, it would
            # be a daemon).
            threading.Thread(target=_close_later, args=(handle, callbacks), daemon=False).start()
            return
        _lib.tamrak_close(handle)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.samplerate} Hz, {self.channels} channel(s)"
        return f"<tamrak.Stream {self.name or ''!s} {state}>"


# Streams over Python file objects, whose decoding threads (their own or a
# pool's) call back into the interpreter. They are closed when the
# interpreter begins to exit, which joins their own threads and waits for
# a pool's to leave them: a thread of the library that asked for the
# interpreter lock after that would be ended inside the library. The pools
# still open are let go then too, so that their threads end before the
# interpreter does where no open stream has them left (any other stream is
# over memory or a path and never calls into the interpreter).
_READING_PYTHON: "weakref.WeakSet[Stream]" = weakref.WeakSet()
_OPEN_POOLS: "weakref.WeakSet[ThreadPool]" = weakref.WeakSet()


@atexit.register
def _close_at_exit() -> None:
    for stream in list(_READING_PYTHON):
        if stream._lock.acquire(timeout=10):  # a daemon thread may be reading
            stream._lock.release()
            stream.close()
    for pool in list(_OPEN_POOLS):
        pool.close()


def _close_later(handle: ctypes.c_void_p, _callbacks: _FileCallbacks) -> None:
    _lib.tamrak_close(handle)


def _is_buffer(source: Any) -> bool:
    try:
        memoryview(source)
    except TypeError:
        return False
    return True


def _read_function(dtype: Any):
    key = np.dtype(dtype).name if not isinstance(dtype, str) else dtype
    try:
        return _TYPES[key]
    except KeyError:
        raise ValueError(f"dtype must be 'int16' or 'float32', not {dtype!r}") from None


def _damage_error(message: str, result: int, stop: Stop, data: Optional[np.ndarray]) -> Error:
    cls = _error_class(result)
    if cls is DamagedError:
        return DamagedError(message, result, stop, data)
    return cls(message, result)


def _make_info(raw: _clib.Info, claimed: int, status: _clib.Status) -> Info:
    # The numbers of a file that is not a MIO stream mean nothing: 0.
    known = status.kind != _clib.KIND_NOT_MIO
    rate = int(raw.sample_rate) if known else 0
    claimed = claimed if known else 0
    duration = claimed / rate if rate else 0.0
    size = int(raw.input_size)
    bitrate = round(size * 8.0 / duration / 100.0) / 10.0 if duration > 0 else 0.0
    decodable = raw.decodable == _clib.OK
    return Info(
        samplerate=rate,
        channels=int(raw.channel_count) if known else 0,
        frames=claimed,
        duration=duration,
        kind=_lib.tamrak_kind_name(status.kind).decode("ascii"),
        transform_code=int(raw.transform_code),
        coder=_CODERS.get(int(raw.coder_code), "unknown"),
        coder_code=int(raw.coder_code),
        bits_per_sample=int(raw.bits_per_sample),
        position_degree=int(raw.position_degree),
        bytes=size,
        bitrate_kbps=bitrate,
        decodable=decodable,
        problem="" if decodable else _status_text(status),
    )


# ---- Module-level calls ----------------------------------------------------------


def open(source: Source, threads: Threads = None, on_damage: OnDamage = "raise") -> Stream:
    """Open a MIO stream for reading frames and seeking (see :class:`Stream`).

    Raises OSError when a path cannot be opened or the input cannot seek.
    Reading or seeking in a stream of a refused kind raises
    :class:`RefusedError`, in one that is not a MIO stream this library
    decodes :class:`NotMioError`."""
    return Stream(source, threads=threads, on_damage=on_damage)


def read(source: Source, dtype: DType = "int16", frames: int = -1, start: int = 0,
         stop: Optional[int] = None, threads: Threads = None, always_2d: bool = False,
         on_damage: OnDamage = "raise") -> ReadResult:
    """Decode a stream (or ``frames`` frames of it from frame ``start``, or
    up to frame ``stop``) into ``(data, samplerate)``.

    ``data`` has shape (frames, channels), or (frames,) for a mono stream
    unless ``always_2d``. A stream that stops decoding early raises
    :class:`DamagedError` (whose ``data`` holds what decoded), or with
    ``on_damage="truncate"`` gives what decoded, with the stop point in the
    result's ``stop``. Refused and non-MIO inputs raise :class:`RefusedError`
    and :class:`NotMioError`."""
    if stop is not None:
        if frames >= 0:
            raise ValueError("give frames or stop, not both")
        frames = max(0, stop - start)
    with Stream(source, threads=threads, on_damage=on_damage) as stream:
        if start:
            stream.seek(start)
        data = stream.read(frames, dtype=dtype, always_2d=always_2d)
        return ReadResult(data, stream.samplerate, stream.stop)


def info(source: Source) -> Info:
    """What a stream holds (rate, channels, claimed frames, duration, kind,
    coder, bit rate, whether it decodes) from its headers alone."""
    with Stream(source, threads=1) as stream:
        return stream.info
