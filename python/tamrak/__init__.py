"""Decode MIO audio (the lossy lapped-transform method) into numpy arrays,
with the calls of the ``soundfile`` package: ``import tamrak as sf`` and
``sf.read``, ``sf.blocks``, ``sf.info`` and ``sf.SoundFile`` work as there.

The samples are exactly the decoder's: ``int16`` arrays hold what the
``tamrak`` converter writes into a WAV file's data chunk, ``int32`` ones the
same shifted into the high 16 bits, and ``float32`` and ``float64`` arrays
the synthesis output divided by 32768, unrounded and unclamped.

>>> data, samplerate = tamrak.read("song.mio")              # doctest: +SKIP
>>> with tamrak.SoundFile("song.mio") as f:                  # doctest: +SKIP
...     f.seek(44100)
...     second = f.read(44100, dtype="float32")

A *source* is a path (``str`` or ``os.PathLike``), bytes in memory
(``bytes`` are used in place and kept referenced; ``bytearray``,
``memoryview`` and other buffers are copied once), a binary file object
with ``read``, ``seek`` and ``tell`` (read through the C library's
callbacks; an exception the file object raises comes out of the call that
made the library read), or an open file descriptor (an ``int``).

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

import _thread
import atexit
import ctypes
import io
import operator
import os
import queue
import threading
import weakref
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Iterator, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from tamrak import _clib
from tamrak._clib import lib as _lib

__all__ = [
    "DamagedError",
    "Error",
    "Info",
    "NotMioError",
    "ReadResult",
    "RefusedError",
    "SEEK_CUR",
    "SEEK_END",
    "SEEK_SET",
    "SoundFile",
    "Stop",
    "Stream",
    "ThreadPool",
    "blocks",
    "info",
    "open",
    "read",
]

__version__: str = _lib.tamrak_version_string().decode("ascii")

SEEK_SET = os.SEEK_SET
SEEK_CUR = os.SEEK_CUR
SEEK_END = os.SEEK_END

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, BinaryIO, int]
DType = Union[Literal["float64", "float32", "int32", "int16"], "npt.DTypeLike"]
OnDamage = Literal["raise", "truncate"]
Threads = Union[int, "ThreadPool", None]
Array = npt.NDArray[Any]


class _DefaultDType(str):
    """The default ``dtype`` ("float64"), told apart from one given: with
    ``out``, an array's own dtype is used unless a dtype was given."""

    __slots__ = ()


_FLOAT64: Any = _DefaultDType("float64")

# dtype -> (numpy type, the library's read function, the conversion of its
# samples into the dtype, or None when the library writes the dtype itself).
_Conversion = Optional[Callable[[Array, Array], None]]


def _into_int32(samples: Array, target: Array) -> None:
    np.left_shift(samples, 16, out=target, dtype=np.int32)


def _into_float64(samples: Array, target: Array) -> None:
    target[...] = samples


_TYPES: dict[str, tuple[type, Any, _Conversion]] = {
    "float64": (np.float64, _lib.tamrak_read_f32, _into_float64),
    "float32": (np.float32, _lib.tamrak_read_f32, None),
    "int32": (np.int32, _lib.tamrak_read_s16, _into_int32),
    "int16": (np.int16, _lib.tamrak_read_s16, None),
}
_CODERS = {-1: "huffman", -4: "huffman", -16: "NEMESIS"}
# Frames a whole-stream read allocates at first, whatever the records claim
# (a damaged file may claim far more than it holds); the array grows from there.
_FIRST_ALLOCATION = 1 << 24
# Frames converted at a time for the dtypes the library does not write itself.
_CONVERSION_FRAMES = 1 << 16
_LARGEST_FRAME = (1 << 64) - 1


# ---- Errors -------------------------------------------------------------------


class Error(Exception):
    """A stream that could not be decoded. ``result`` is the C library's result
    code and ``message`` its description. Errors pickle and copy with all
    their fields, so they cross process boundaries as themselves."""

    def __init__(self, message: str, result: int) -> None:
        super().__init__(message)
        self.message = message
        self.result = result

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.result), self.__dict__)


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

    def __init__(self, message: str, result: int, stop: "Stop", data: Optional[Array] = None):
        super().__init__(message, result)
        self.stop = stop
        self.data = data

    def __reduce__(self) -> Any:
        return (type(self), (self.message, self.result, self.stop, self.data), self.__dict__)


def _error_class(result: int) -> type[Error]:
    if result < 0:
        return RefusedError
    if result == _clib.NOT_LAPPED_STREAM:
        return NotMioError
    return DamagedError


def _status_class(status: _clib.Status) -> type[Error]:
    """The exception for a stream the C library finds refused or damaged."""
    if status.status == _clib.STATUS_REFUSED:
        return RefusedError if status.problem == _clib.PROBLEM_REFUSED_KIND else NotMioError
    return DamagedError


def _status_text(status: _clib.Status) -> str:
    return str(status.text.decode("utf-8", "replace"))


def _stop_of(status: _clib.Status) -> "Stop":
    """Where a damaged stream's decoding stopped, as its status tells."""
    return Stop(int(status.result), _status_text(status), int(status.decoded_frames),
                int(status.record_index), int(status.byte_offset),
                str(_lib.tamrak_problem_name(status.problem).decode("ascii")))


def _kind_name(kind: int) -> str:
    return str(_lib.tamrak_kind_name(kind).decode("ascii"))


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
    alone (nothing is decoded). The fields of soundfile's info come after
    the stream's own."""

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
    name: Any = None  #: the path, the file object, or None for bytes
    format: str = "MIO"
    subtype: str = "LAPPED"  #: the kind, in capitals
    endian: str = "FILE"
    format_info: str = "MIO audio"
    subtype_info: str = "Lapped transform"
    sections: int = 1
    extra_info: str = ""


class ReadResult(Tuple[Array, int]):
    """``(data, samplerate)``, as :func:`read` returns it, with ``stop``: None
    when the stream decoded to its end (or to the frames asked for), else the
    :class:`Stop` where it ended (with ``on_damage="truncate"``). It pickles
    and copies as itself."""

    stop: Optional[Stop]

    def __new__(cls, data: Array, samplerate: int, stop: Optional[Stop] = None) -> "ReadResult":
        self = super().__new__(cls, (data, samplerate))  # type: ignore[arg-type]
        self.stop = stop
        return self

    def __reduce__(self) -> Any:
        return (type(self), (self[0], self[1], self.stop))

    @property
    def data(self) -> Array:
        return self[0]

    @property
    def samplerate(self) -> int:
        return self[1]


# ---- Sources ------------------------------------------------------------------

_NEEDS_SEEK = ("tamrak reads a file object through its read(), seek() and tell(), and {what}: "
               "read it into bytes first (tamrak.read(file.read())) or give a path")


class _FileCallbacks:
    """The C callbacks over a Python binary file object. An exception raised by
    the file object is kept in ``pending`` (the first one, until it is raised)
    and the library is told of a failure; the stream re-raises it once the
    library call returns. Once ``stopped`` (the caller's wait was interrupted)
    every callback fails at once, so that the library's call ends soon."""

    def __init__(self, file: Any) -> None:
        self.file = file
        self.pending: Optional[BaseException] = None
        self.stopped = False
        self.readinto = getattr(file, "readinto", None)
        self.calling = threading.local()  # ``now``: the thread is in a callback
        self.struct = _clib.Callbacks(
            ctypes.sizeof(_clib.Callbacks),
            _clib.READ_CALLBACK(self._read),
            _clib.SEEK_CALLBACK(self._seek),
            _clib.TELL_CALLBACK(self._tell),
            _clib.SIZE_CALLBACK(),  # type: ignore[call-overload]  # no size: a null pointer
        )

    def stop(self, error: BaseException) -> None:
        """The caller was interrupted by ``error``: every callback fails from now on."""
        self.keep_first(error)
        self.stopped = True

    def keep_first(self, error: BaseException) -> None:
        # Decoding threads read ahead, so a later part of the input may fail
        # too before the caller's call returns; the first failure stopped it.
        if self.pending is None:
            self.pending = error

    # Each callback starts with its ``try``, so that whatever is raised in it
    # reaches the caller. (Signal handlers, which run in the main thread
    # only, never run here: see _call_off_main.)
    def _read(self, _user: Any, buffer: int, count: int) -> int:
        try:
            self.calling.now = True
            if self.stopped:
                return -1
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
                if got is None:
                    raise io.BlockingIOError(0, "the file object has no data ready (non-blocking)")
                if not got:
                    break
                done += got
            return done
        except BaseException as error:  # re-raised by the stream's call
            self.keep_first(error)
            return -1
        finally:
            self.calling.now = False

    def _seek(self, _user: Any, offset: int, whence: int) -> int:
        try:
            self.calling.now = True
            if self.stopped:
                return -1
            self.file.seek(offset, whence)
            return 0
        except BaseException as error:
            _note_seeking(error)
            self.keep_first(error)
            return -1
        finally:
            self.calling.now = False

    def _tell(self, _user: Any) -> int:
        try:
            self.calling.now = True
            if self.stopped:
                return -1
            return int(self.file.tell())
        except BaseException as error:
            _note_seeking(error)
            self.keep_first(error)
            return -1
        finally:
            self.calling.now = False


def _note_seeking(error: BaseException) -> None:
    """Tell, under the file object's own error, that tamrak needs seek and tell
    (a pipe or socket has neither)."""
    note = _NEEDS_SEEK.format(what="this one failed to seek or tell")
    if isinstance(error, OSError) and note not in getattr(error, "__notes__", ()):
        error.add_note(note)


class _OffMain:
    """The one thread that makes, for the main thread, the library calls of
    streams over file objects.

    A signal handler runs in the main thread between any two steps of Python
    code, so also on entry to a ctypes callback, before the callback's own
    ``try``: ctypes would print the exception and hand the library an
    undefined result, and the caller would get a misleading error, or even a
    short array. So the main thread never runs a callback: it waits here
    while this thread calls the library, and an exception raised by a signal
    handler during the wait (KeyboardInterrupt from Ctrl-C, or any other)
    makes every callback fail from then on; once the library's call has
    returned, the exception is raised to the caller as itself. Should it
    leave the wait at a step no ``try`` covers, the call still ends safely:
    the job holds the stream and the array written into, and the stream's
    later calls, closing too, queue behind it."""

    def __init__(self) -> None:
        self._jobs: "queue.SimpleQueue[tuple[SoundFile, Callable[..., Any], tuple[Any, ...], Any, list[Any], Any]]" = (
            queue.SimpleQueue())
        self._thread: Optional[threading.Thread] = None
        self._starting = threading.Lock()

    def reset_in_child(self) -> None:
        """After a fork: the child has no such thread (yet)."""
        self.__init__()  # type: ignore[misc]

    def call(self, stream: "SoundFile", callbacks: _FileCallbacks, function: Callable[..., Any],
             arguments: tuple[Any, ...], keep: Any) -> Any:
        if threading.get_ident() != threading.main_thread().ident:
            with stream._busy:  # behind a call of the main thread's still running
                return function(*arguments)
        self._start()
        done = _thread.allocate_lock()
        done.acquire()
        answer: list[Any] = []
        interrupted: Optional[BaseException] = None
        callbacks.stopped = False
        try:
            self._jobs.put((stream, function, arguments, keep, answer, done))
        except BaseException as error:  # raised by a signal's handler as put returned
            interrupted = error
        # ``answer`` is filled once the call has returned, just before ``done``
        # is released: a handler's exception may come right after the lock
        # was taken, so the answer, not the lock, tells that the call ended.
        while not answer:
            try:
                if interrupted is not None:
                    callbacks.stop(interrupted)
                done.acquire()  # a signal's handler runs here, in this thread
            except BaseException as error:  # the first is the caller's; later ones wait
                if interrupted is None:
                    interrupted = error
        callbacks.stopped = False
        if interrupted is not None:
            if callbacks.pending is interrupted:
                callbacks.pending = None
            raise interrupted
        if answer[0] is not None:
            raise answer[0]
        return answer[1]

    def _start(self) -> None:
        with self._starting:
            if self._thread is None:  # one thread, so that the calls keep their order
                self._thread = threading.Thread(target=self._serve, name="tamrak-calls", daemon=True)
                self._thread.start()

    def _serve(self) -> None:
        while True:
            stream, function, arguments, keep, answer, done = self._jobs.get()
            try:
                with stream._busy:
                    outcome = [None, function(*arguments)]
            except BaseException as error:
                outcome = [error, None]
            del stream, function, arguments, keep
            answer[:] = outcome
            done.release()


_off_main = _OffMain()
os.register_at_fork(after_in_child=_off_main.reset_in_child)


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

    Given as ``threads`` to :func:`open`, :class:`SoundFile` or :func:`read`, it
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


class SoundFile:
    """An open MIO stream: frames read from a position, exact seeks, with
    soundfile's ``SoundFile`` calls (``read``, ``blocks``, ``seek``,
    ``tell``, ``frames``, ``len()``, ``seekable()``, ``name``, ``mode``,
    ``format``, ``subtype``, ...).

    A context manager whose exit closes it. One stream is used by one thread
    at a time (calls from others wait). ``mode`` is ``"r"`` (or ``"rb"``): MIO
    files are only read. ``samplerate``, ``channels``, ``subtype`` and
    ``endian`` describe headerless files in soundfile and must stay None;
    ``format`` may be None or ``"MIO"``; ``closefd`` tells whether closing
    the stream closes a file descriptor given as the source. ``threads``: a
    count of decoding threads of its own, or a :class:`ThreadPool` to decode
    on (see the module's description); ``on_damage``: ``"raise"`` or
    ``"truncate"`` (see :func:`read`)."""

    def __init__(self, file: Source, mode: str = "r", samplerate: Optional[int] = None,
                 channels: Optional[int] = None, subtype: Optional[str] = None,
                 endian: Optional[str] = None, format: Optional[str] = None, closefd: bool = True,
                 *, threads: Threads = None, on_damage: OnDamage = "raise") -> None:
        self._handle = ctypes.c_void_p()
        self._keep: Any = None  # what the library reads from: bytes in place, callbacks
        self._callbacks: Optional[_FileCallbacks] = None
        self._finalizer: Optional[weakref.finalize] = None
        self._lock = threading.Lock()
        self._busy = threading.RLock()  # held by a call made off the main thread
        self._scratch: dict[type, Array] = {}  # the library's samples before conversion
        if mode not in ("r", "rb"):
            raise ValueError(f"tamrak only reads: mode must be 'r', not {mode!r}")
        given = [name for name, value in (("samplerate", samplerate), ("channels", channels),
                                          ("subtype", subtype), ("endian", endian)) if value is not None]
        if given:
            raise TypeError("Not allowed for MIO files (they tell their own): " + ", ".join(given))
        if format is not None and str(format).upper() != "MIO":
            raise TypeError(f"tamrak reads MIO files only, not format={format!r}")
        if on_damage not in ("raise", "truncate"):
            raise ValueError(f"on_damage must be 'raise' or 'truncate', not {on_damage!r}")
        count = 0
        if isinstance(threads, ThreadPool):
            if threads.closed:
                raise ValueError(_CLOSED_POOL)
        else:
            count = _thread_count(threads, "None, 0 to 256 or a tamrak.ThreadPool")
        self._mode = mode
        self._on_damage = on_damage
        if isinstance(file, int) and not isinstance(file, bool):
            file = io.open(file, "rb", closefd=closefd)
            self._owned_file: Any = file
        else:
            self._owned_file = None
        if hasattr(file, "__fspath__"):
            file = os.fspath(file)
        self._name: Any = file if _is_path(file) or _is_file_object(file) else None
        self._label = os.fsdecode(file) if _is_path(file) else None  # type: ignore[arg-type]
        try:
            self._open(file)
            # A stream let go of without close() is freed by the collector.
            # A finalizer rather than __del__: close() detaches it, so that a
            # closed stream runs no Python code when it is freed, where an
            # exception a signal handler raised would be lost.
            self._finalizer = weakref.finalize(self, _free_stream, self._handle, self._callbacks)
            self._finalizer.atexit = False
            raw = _clib.Info()
            self._call_direct(_lib.tamrak_info, self._handle, ctypes.byref(raw))
            self._raw_info = raw
            self._claimed: Optional[int] = None  # walked on first use
            if isinstance(threads, ThreadPool):
                self._check(threads._lend(self._handle))
            else:
                self._check(self._call_direct(_lib.tamrak_set_threads, self._handle, count))
        except BaseException:
            self.close()
            raise

    def _open(self, source: Any) -> None:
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
        elif hasattr(source, "read"):
            _require_seekable(source)
            self._callbacks = _FileCallbacks(source)
            self._keep = self._callbacks
            _READING_PYTHON.add(self)
            name = getattr(source, "name", None)  # an open file's path; a descriptor is no name
            self._label = name if isinstance(name, str) else None
            result = self._call(_lib.tamrak_open_callbacks, handle,
                                ctypes.byref(self._callbacks.struct), None)
        else:
            raise TypeError(
                "file must be a path, bytes-like object, binary file object or file descriptor, not "
                + type(source).__name__)
        self._raise_pending()
        if result == _clib.NOT_SEEKABLE:
            raise OSError(f"tamrak: {_clib.strerror(result)}: {self._label or 'the input'}")
        self._check(result)

    def _call(self, function: Any, *arguments: Any, keep: Any = None) -> Any:
        """A call into the library; one on a stream over a file object is made
        off the main thread (see _OffMain), with ``keep`` (the array the
        library writes into) held until it returns."""
        if self._callbacks is None:
            return function(*arguments)
        return _off_main.call(self, self._callbacks, function, arguments, keep)

    def _call_direct(self, function: Any, *arguments: Any) -> Any:
        """A call into the library that never calls back: made here, once no
        call of the stream runs off the main thread."""
        with self._busy:
            return function(*arguments)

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
            raise OSError(f"tamrak: {_clib.strerror(result)}: {self._label or 'the input'}")
        raise _error_class(result)(self._describe(result), result)

    def _describe(self, result: int) -> str:
        text = _clib.strerror(result)
        return f"{self._label}: {text}" if self._label else text

    def _status(self) -> _clib.Status:
        status = _clib.Status()
        self._call(_lib.tamrak_status, self._live(), ctypes.byref(status))
        return status

    def _require_decodable(self) -> None:
        decodable = self._raw_info.decodable
        if decodable != _clib.OK:
            status = self._status()
            raise _status_class(status)(self._describe_status(status), decodable)

    def _describe_status(self, status: _clib.Status) -> str:
        text = _status_text(status)
        return f"{self._label}: {text}" if self._label else text

    def _stop_error(self, result: int, data: Optional[Array]) -> Optional[Error]:
        """The error for a read or seek that ended with `result`, as the
        stream's status tells it; None when the stream is whole so far."""
        status = self._status()
        if status.status == _clib.STATUS_REFUSED:
            return _status_class(status)(self._describe_status(status), int(status.decodable))
        if status.decoded and status.status == _clib.STATUS_DAMAGED:
            return DamagedError(self._describe_status(status), int(status.result),
                                _stop_of(status), data)
        if result == _clib.END_OF_STREAM:
            return None
        # Decoding stopped where a seek began past packets it did not check.
        stop = Stop(result, _clib.strerror(result),
                    int(self._call_direct(_lib.tamrak_tell, self._live())), 0, 0)
        return _damage_error(self._describe(result), result, stop, data)

    def _live(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("I/O operation on a closed tamrak stream")
        return self._handle

    # -- properties

    @property
    def name(self) -> Any:
        """The path (a ``str``), the file object, or None for bytes in memory."""
        return self._name

    @property
    def mode(self) -> str:
        return self._mode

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

    def __len__(self) -> int:
        return self.frames

    def __bool__(self) -> bool:
        return True

    def seekable(self) -> bool:
        """Always True: a stream is read from seekable sources only."""
        return True

    @property
    def format(self) -> str:
        return "MIO"

    @property
    def subtype(self) -> str:
        """The kind of stream in capitals: "LAPPED", "LOSSLESS", "STEREO_0X105", "NEMESIS", "NOT_MIO"."""
        return _kind_name(int(self._raw_info.kind)).upper()

    @property
    def endian(self) -> str:
        return "FILE"

    @property
    def format_info(self) -> str:
        return "MIO audio"

    @property
    def subtype_info(self) -> str:
        return _SUBTYPE_INFO[self.subtype]

    @property
    def sections(self) -> int:
        return 1

    @property
    def extra_info(self) -> str:
        return ""

    def _claimed_frames(self) -> int:
        if self._raw_info.kind == _clib.KIND_NOT_MIO:
            return 0
        if self._claimed is None:
            claimed = ctypes.c_uint64()
            self._check(self._call(_lib.tamrak_frames_claimed, self._live(), ctypes.byref(claimed)))
            self._claimed = int(claimed.value)
        return self._claimed

    @property
    def closed(self) -> bool:
        return not self._handle

    @property
    def info(self) -> Info:
        """What the stream holds (as :func:`info` tells)."""
        with self._lock:
            return _make_info(self._raw_info, self._claimed_frames(), self._status(), self._name)

    @property
    def stop(self) -> Optional[Stop]:
        """Where decoding stopped before the end, once known; None otherwise."""
        with self._lock:
            return self._stop_point()

    def _stop_point(self, status: Optional[_clib.Status] = None) -> Optional[Stop]:
        status = status or self._status()
        if not status.decoded or status.status != _clib.STATUS_DAMAGED:
            return None
        return _stop_of(status)

    # -- reading

    def read(self, frames: int = -1, dtype: DType = _FLOAT64, always_2d: bool = False,
             fill_value: Optional[float] = None, out: Optional[Array] = None) -> Array:
        """Read up to ``frames`` frames (all that remain for -1) from the position.

        Gives an array of shape (frames, channels), or (frames,) for a mono
        stream unless ``always_2d``, of ``dtype``: "float64" (the default),
        "float32", "int32" or "int16". Fewer frames than asked only at the
        end of the stream (``fill_value`` given: the array has the frames
        asked for, those beyond the end set to it) or, with
        ``on_damage="truncate"``, where decoding stopped (see :attr:`stop`).
        With ``on_damage="raise"`` a stop raises :class:`DamagedError` holding
        the frames decoded before it. ``out``, a C-contiguous array of shape
        (n, channels), or (n,) for mono, is filled in place and the part
        filled returned (all of it with ``fill_value``); its dtype is the one
        read, and a ``dtype`` given must be the same."""
        frames = _frame_count(frames, "frames")
        with self._lock:
            data, result = self._read_locked(frames, dtype, always_2d, fill_value, out)
            return self._finish_read(data, result)

    def _read_locked(self, frames: int, dtype: Any, always_2d: bool, fill_value: Optional[float],
                     out: Optional[Array]) -> tuple[Array, int]:
        handle = self._live()
        self._require_decodable()
        channels = self.channels
        if out is not None:
            _check_out(out, dtype, channels)
            if frames < 0 or frames > len(out):
                frames = len(out)
            rows = out.reshape(len(out), channels)
            to_the_end = frames >= self._remaining(handle)
            got, result = self._decode(handle, rows, 0, frames)
            if to_the_end and result == _clib.OK and got == frames:
                result = self._meet_end(handle, rows)
            if fill_value is None or result not in (_clib.OK, _clib.END_OF_STREAM):
                return out[:got], result
            out[got:] = fill_value
            return out, result
        numpy_type = _TYPES[_dtype_name(dtype)][0]
        # No stream gives more frames than its records claim; a damaged one
        # may claim far more than it holds, so a large read starts from a
        # bounded array and grows it in place (realloc of large blocks moves
        # no pages), trimmed at the end.
        remaining = self._remaining(handle)
        wanted = frames
        to_the_end = frames < 0 or frames >= remaining
        if to_the_end:
            frames = remaining
        if fill_value is None or wanted < 0:
            wanted = frames
        size = min(frames, _FIRST_ALLOCATION)
        data: Array = np.empty((size, channels), dtype=numpy_type)
        filled = 0
        while True:
            got, result = self._decode(handle, data, filled, size - filled)
            filled += got
            if result != _clib.OK or filled == frames:
                break
            size = min(size * 2, frames)
            data.resize((size, channels), refcheck=False)
        if to_the_end and result == _clib.OK:
            result = self._meet_end(handle, data)
        # The frames asked for beyond the end take fill_value; a stop before
        # the end is never filled over.
        ended = result in (_clib.OK, _clib.END_OF_STREAM)
        length = wanted if fill_value is not None and ended else filled
        if length != size:
            data.resize((length, channels), refcheck=False)
        if length > filled:
            data[filled:] = fill_value
        if not always_2d and channels == 1:
            data = data.reshape(-1)
        return data, result

    def _remaining(self, handle: ctypes.c_void_p) -> int:
        try:
            claimed = self._claimed_frames()
        except OSError:
            # The record walk met a read error: what decodes before it still
            # comes, in an array grown as it fills.
            return 1 << 62
        return claimed - min(int(self._call_direct(_lib.tamrak_tell, handle)), claimed)

    def _meet_end(self, handle: ctypes.c_void_p, rows: Array) -> int:
        """Every claimed frame came: one more read meets the end, after which
        the stream's status tells whether it was whole (its result)."""
        _, function, conversion = _TYPES[rows.dtype.name]
        native_type: Any = rows.dtype if conversion is None else (
            np.int16 if rows.dtype == np.int32 else np.float32)
        spare = np.empty((1, rows.shape[1]), dtype=native_type)
        got = ctypes.c_uint64()
        return int(self._call(function, handle, spare.ctypes.data, 1, ctypes.byref(got), keep=spare))

    def _decode(self, handle: ctypes.c_void_p, rows: Array, first: int, count: int) -> tuple[int, int]:
        """Decode up to ``count`` frames into rows[first:]: (frames given, result)."""
        _, function, conversion = _TYPES[rows.dtype.name]
        got = ctypes.c_uint64()
        if conversion is None:
            pointer = rows.ctypes.data + first * rows.strides[0]
            result = int(self._call(function, handle, pointer, count, ctypes.byref(got), keep=rows))
            return int(got.value), result
        # The library gives int16 or float32; the other dtypes are converted
        # from them a part at a time.
        native_type = np.int16 if rows.dtype == np.int32 else np.float32
        native = self._scratch.get(native_type)
        if native is None or len(native) < min(count, _CONVERSION_FRAMES):
            native = np.empty((min(count, _CONVERSION_FRAMES), rows.shape[1]), dtype=native_type)
            self._scratch[native_type] = native
        done, result = 0, _clib.OK
        while done < count and result == _clib.OK:
            part = min(count - done, len(native))
            result = int(self._call(function, handle, native.ctypes.data, part, ctypes.byref(got),
                                    keep=native))
            given = int(got.value)
            conversion(native[:given], rows[first + done:first + done + given])
            done += given
            if given < part:
                break
        return done, result

    def _finish_read(self, data: Array, result: int) -> Array:
        if result == _clib.OK:
            return data
        self._raise_pending()
        if result == _clib.OUT_OF_MEMORY:
            raise MemoryError(_clib.strerror(result))
        if result == _clib.READ_FAILED:
            raise OSError(f"tamrak: {_status_text(self._status())}: {self._label or 'the input'}")
        error = self._stop_error(result, data)
        if error is not None and (not isinstance(error, DamagedError) or self._on_damage == "raise"):
            raise error
        return data

    def blocks(self, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
               dtype: DType = _FLOAT64, always_2d: bool = False, fill_value: Optional[float] = None,
               out: Optional[Array] = None) -> Iterator[Array]:
        """Yield blocks of ``blocksize`` frames from the position, each
        starting ``blocksize - overlap`` frames after the one before, until
        ``frames`` frames (-1: all that remain) were read.

        The last block is shorter unless ``fill_value`` is given (it is then
        filled up with it). With ``out`` (and no ``blocksize``) every block
        is ``out`` itself, filled anew; otherwise each is a new array."""
        frames = _frame_count(frames, "frames")
        overlap = _frame_count(overlap, "overlap")
        if out is None:
            if blocksize is None:
                raise TypeError("One of {blocksize, out} must be specified")
            blocksize = _frame_count(blocksize, "blocksize")
            numpy_type = _TYPES[_dtype_name(dtype)][0]
            shape = (blocksize, self.channels) if always_2d or self.channels > 1 else (blocksize,)
            out = np.empty(shape, dtype=numpy_type)
            copy = True
        else:
            if blocksize is not None:
                raise TypeError("Only one of {blocksize, out} may be specified")
            _check_out(out, dtype, self.channels)
            blocksize = len(out)
            copy = False
        if blocksize <= 0:
            raise ValueError("blocksize must be at least 1")
        if not 0 <= overlap < blocksize:
            raise ValueError(f"overlap must be at least 0 and less than blocksize ({blocksize}), "
                             f"not {overlap}")
        with self._lock:
            remaining = self._remaining(self._live())
        if frames < 0 or (frames > remaining and fill_value is None):
            frames = remaining
        kept = 0  # frames at the head of out carried over from the block before
        while frames > 0:
            if kept:
                out[:kept] = out[blocksize - kept:]
            want = min(blocksize - kept, frames)
            got = len(self.read(want, out=out[kept:kept + want], fill_value=fill_value))
            if fill_value is not None:
                out[kept + want:] = fill_value
                length = blocksize
            else:
                length = kept + got
            yield out[:length].copy() if copy else out[:length]
            if got < want and fill_value is None:
                return  # the end of a damaged stream read with on_damage="truncate"
            frames -= want
            kept = overlap

    def tell(self) -> int:
        """The position, in frames from the start."""
        with self._lock:
            return int(self._call_direct(_lib.tamrak_tell, self._live()))

    def seek(self, frames: int, whence: int = SEEK_SET) -> int:
        """Move the position to ``frames`` (from the start, the position or the
        claimed end, by ``whence``), exactly: the frames read from there are
        those a read from the start gives there. A frame beyond the stream's
        last one moves to its end. Gives the new position."""
        frame = _frame_count(frames, "frames")
        with self._lock:
            handle = self._live()
            self._require_decodable()
            if whence == SEEK_CUR:
                frame += int(self._call_direct(_lib.tamrak_tell, handle))
            elif whence == SEEK_END:
                frame += self._claimed_frames()
            elif whence != SEEK_SET:
                raise ValueError(f"whence must be SEEK_SET, SEEK_CUR or SEEK_END, not {whence!r}")
            if frame < 0:
                raise ValueError(f"cannot seek to frame {frame}, before the start")
            if frame > _LARGEST_FRAME:
                raise ValueError(f"cannot seek to frame {frame}, beyond what a stream can hold")
            result = self._call(_lib.tamrak_seek, handle, frame)
            if result not in (_clib.OK, _clib.END_OF_STREAM):
                self._raise_pending()
                if result == _clib.READ_FAILED:
                    raise OSError(f"tamrak: {_status_text(self._status())}: {self._label or 'the input'}")
                if result == _clib.OUT_OF_MEMORY:
                    raise MemoryError(_clib.strerror(result))
                error = self._stop_error(result, None)
                if error is not None and self._on_damage == "raise":
                    raise error
            return int(self._call_direct(_lib.tamrak_tell, handle))

    def close(self) -> None:
        """Free the stream (its decoding threads end); later calls raise ValueError."""
        with self._lock:
            if self._finalizer is not None:
                self._finalizer.detach()
                self._finalizer = None
            _READING_PYTHON.discard(self)  # nor does its weak reference's callback
            if self._handle:
                handle, self._handle = self._handle, ctypes.c_void_p()
                if self._callbacks is not None:
                    # Behind whatever call of the stream is still running or queued.
                    _off_main.call(self, self._callbacks, _close_when_idle, (self, handle), None)
                else:
                    _lib.tamrak_close(handle)
            self._keep = None
            self._callbacks = None
            if self._owned_file is not None:
                self._owned_file.close()
                self._owned_file = None

    def __enter__(self) -> "SoundFile":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.samplerate} Hz, {self.channels} channel(s)"
        return f"<tamrak.SoundFile {self._label or ''!s} {state}>"


Stream = SoundFile  #: the name the stream class had before it took soundfile's

_SUBTYPE_INFO = {"LAPPED": "Lapped transform", "LOSSLESS": "Lossless (refused)",
                 "STEREO_0X105": "Stereo lapped transform 0x105 (refused)",
                 "NEMESIS": "NEMESIS-coded (refused)", "NOT_MIO": "Not a MIO stream"}


# Streams over Python file objects, whose decoding threads (their own or a
# pool's) call back into the interpreter. They are closed when the
# interpreter begins to exit, which joins their own threads and waits for
# a pool's to leave them: a thread of the library that asked for the
# interpreter lock after that would be ended inside the library. The pools
# still open are let go then too, so that their threads end before the
# interpreter does where no open stream has them left (any other stream is
# over memory or a path and never calls into the interpreter).
_READING_PYTHON: "weakref.WeakSet[SoundFile]" = weakref.WeakSet()
_OPEN_POOLS: "weakref.WeakSet[ThreadPool]" = weakref.WeakSet()


@atexit.register
def _close_at_exit() -> None:
    for stream in list(_READING_PYTHON):
        if stream._lock.acquire(timeout=10):  # a daemon thread may be reading
            stream._lock.release()
            stream.close()
    for pool in list(_OPEN_POOLS):
        pool.close()


def _close_when_idle(stream: SoundFile, handle: ctypes.c_void_p) -> None:
    with stream._busy:
        _lib.tamrak_close(handle)


def _close_later(handle: ctypes.c_void_p, _callbacks: _FileCallbacks) -> None:
    _lib.tamrak_close(handle)


def _free_stream(handle: ctypes.c_void_p, callbacks: Optional[_FileCallbacks]) -> None:
    """Frees a stream the collector found unclosed (its finalizer)."""
    if not handle:
        return
    if callbacks is not None and getattr(callbacks.calling, "now", False):
        # The collector freed the stream inside its own callback, on a
        # decoding thread that closing waits for: another thread closes it,
        # the callbacks kept until then, and the interpreter's exit waits for
        # it (started from a thread the library made, it would be a daemon).
        threading.Thread(target=_close_later, args=(handle, callbacks), daemon=False).start()
        return
    _lib.tamrak_close(handle)


def _is_buffer(source: Any) -> bool:
    try:
        memoryview(source)
    except TypeError:
        return False
    return True


def _is_file_object(source: Any) -> bool:
    return hasattr(source, "read") and not _is_buffer(source)


def _require_seekable(file: Any) -> None:
    """A file object the library can read: it seeks and tells."""
    if not (callable(getattr(file, "seek", None)) and callable(getattr(file, "tell", None))):
        raise TypeError(_NEEDS_SEEK.format(what=f"this {type(file).__name__} has no seek() or tell()"))


def _dtype_name(dtype: Any) -> str:
    try:
        numpy_type = np.dtype(dtype)
    except TypeError:
        numpy_type = None
    name = numpy_type.name if numpy_type is not None and numpy_type.isnative else None
    if name not in _TYPES:
        raise ValueError(f"dtype must be one of {sorted(_TYPES)} and not {dtype!r}")
    return name


def _check_out(out: Any, dtype: Any, channels: int) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.ndim not in (1, 2) or (out.ndim == 1 and channels != 1) or (
            out.ndim == 2 and out.shape[1] != channels):
        raise ValueError(f"Invalid shape: {out.shape!r} (a stream of {channels} channel(s))")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError("out must be a writeable C-contiguous array")
    name = _dtype_name(out.dtype)
    if dtype is not _FLOAT64 and _dtype_name(dtype) != name:
        raise ValueError(f"out is a {name} array, not of the dtype {dtype!r} asked for")


def _frame_count(value: Any, what: str) -> int:
    """An integer count or position (True and 1.5 are no frame counts)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be an integer, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__} {value!r}") from None


def _damage_error(message: str, result: int, stop: Stop, data: Optional[Array]) -> Error:
    cls = _error_class(result)
    if cls is DamagedError:
        return DamagedError(message, result, stop, data)
    return cls(message, result)


def _make_info(raw: _clib.Info, claimed: int, status: _clib.Status, name: Any) -> Info:
    # The numbers of a file that is not a MIO stream mean nothing: 0.
    known = status.kind != _clib.KIND_NOT_MIO
    rate = int(raw.sample_rate) if known else 0
    claimed = claimed if known else 0
    duration = claimed / rate if rate else 0.0
    size = int(raw.input_size)
    bitrate = round(size * 8.0 / duration / 100.0) / 10.0 if duration > 0 else 0.0
    decodable = raw.decodable == _clib.OK
    kind = _kind_name(int(status.kind))
    return Info(
        samplerate=rate,
        channels=int(raw.channel_count) if known else 0,
        frames=claimed,
        duration=duration,
        kind=kind,
        transform_code=int(raw.transform_code),
        coder=_CODERS.get(int(raw.coder_code), "unknown"),
        coder_code=int(raw.coder_code),
        bits_per_sample=int(raw.bits_per_sample),
        position_degree=int(raw.position_degree),
        bytes=size,
        bitrate_kbps=bitrate,
        decodable=decodable,
        problem="" if decodable else _status_text(status),
        name=name,
        subtype=kind.upper(),
        subtype_info=_SUBTYPE_INFO[kind.upper()],
    )


# ---- Module-level calls ----------------------------------------------------------


def open(source: Source, threads: Threads = None, on_damage: OnDamage = "raise") -> SoundFile:
    """Open a MIO stream for reading frames and seeking (a :class:`SoundFile`).

    Raises OSError when a path cannot be opened or the input cannot seek.
    Reading or seeking in a stream of a refused kind raises
    :class:`RefusedError`, in one that is not a MIO stream this library
    decodes :class:`NotMioError`."""
    return SoundFile(source, threads=threads, on_damage=on_damage)


def _prepare(f: SoundFile, frames: Any, start: Any, stop: Any) -> int:
    """Seek to ``start`` and give the frames to read, as a slice of the
    stream's frames: negative ``start`` and ``stop`` count from the end."""
    if isinstance(frames, (str, np.dtype, type)):
        raise TypeError(f"frames must be an integer, not {frames!r}: the dtype is given as dtype=, "
                        "the fifth argument")
    frames = _frame_count(frames, "frames")
    start = _frame_count(start, "start")
    if frames >= 0 and stop is not None:
        raise TypeError("Only one of {frames, stop} may be used")
    stop = None if stop is None else _frame_count(stop, "stop")
    if start == 0 and (stop is None or stop >= 0):
        return int(frames if stop is None else stop)  # reads stop at the end anyway
    first, last, _ = slice(start, stop).indices(f.frames)
    last = max(last, first)
    if frames < 0:
        frames = last - first
    f.seek(first)
    return int(frames)


def read(file: Source, frames: int = -1, start: int = 0, stop: Optional[int] = None,
         dtype: DType = _FLOAT64, always_2d: bool = False, fill_value: Optional[float] = None,
         out: Optional[Array] = None, samplerate: Optional[int] = None, channels: Optional[int] = None,
         format: Optional[str] = None, subtype: Optional[str] = None, endian: Optional[str] = None,
         closefd: bool = True, *, threads: Threads = None,
         on_damage: OnDamage = "raise") -> ReadResult:
    """Decode a stream, or ``frames`` frames of it from frame ``start``, or
    its frames from ``start`` up to ``stop`` (negative ones count from the
    end, as in a slice), into ``(data, samplerate)``.

    ``data`` has shape (frames, channels), or (frames,) for a mono stream
    unless ``always_2d``, of ``dtype`` "float64" (the default), "float32",
    "int32" or "int16"; ``fill_value`` and ``out`` as in
    :meth:`SoundFile.read`. A stream that stops decoding early raises
    :class:`DamagedError` (whose ``data`` holds what decoded), or with
    ``on_damage="truncate"`` gives what decoded, with the stop point in the
    result's ``stop``. Refused and non-MIO inputs raise :class:`RefusedError`
    and :class:`NotMioError`."""
    with SoundFile(file, "r", samplerate, channels, subtype, endian, format, closefd,
                   threads=threads, on_damage=on_damage) as f:
        count = _prepare(f, frames, start, stop)
        data = f.read(count, dtype, always_2d, fill_value, out)
        return ReadResult(data, f.samplerate, f.stop)


def blocks(file: Source, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
           start: int = 0, stop: Optional[int] = None, dtype: DType = _FLOAT64,
           always_2d: bool = False, fill_value: Optional[float] = None, out: Optional[Array] = None,
           samplerate: Optional[int] = None, channels: Optional[int] = None,
           format: Optional[str] = None, subtype: Optional[str] = None, endian: Optional[str] = None,
           closefd: bool = True, *, threads: Threads = None,
           on_damage: OnDamage = "raise") -> Iterator[Array]:
    """Yield the blocks of :meth:`SoundFile.blocks` over a stream's frames
    from ``start`` (``frames`` of them, or up to ``stop``, as in
    :func:`read`)."""
    with SoundFile(file, "r", samplerate, channels, subtype, endian, format, closefd,
                   threads=threads, on_damage=on_damage) as f:
        count = _prepare(f, frames, start, stop)
        yield from f.blocks(blocksize, overlap, count, dtype, always_2d, fill_value, out)


def info(file: Source, verbose: bool = False) -> Info:
    """What a stream holds (rate, channels, claimed frames, duration, kind,
    coder, bit rate, whether it decodes) from its headers alone.
    (``verbose`` is taken for soundfile's calls and changes nothing.)"""
    with SoundFile(file, threads=1) as f:
        return f.info
