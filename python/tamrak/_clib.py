"""The C library's functions and records, declared for ctypes.

The library is the file named by the environment variable
``TAMRAK_LIBRARY`` when it is set (a name that is no file is an error);
otherwise it is looked for, in this order: ``libtamrak.so.1`` beside this
package (where the wheel puts it); the library directory of the prefix the
package was installed into; the system's loader (``LD_LIBRARY_PATH``, the
loader's cache).

ctypes releases the global interpreter lock for the duration of every call
into the library, so decoding in one Python thread lets the others run.
"""

from __future__ import annotations

import ctypes
import os
from ctypes import (
    CFUNCTYPE,
    POINTER,
    Structure,
    c_char_p,
    c_int,
    c_int32,
    c_int64,
    c_size_t,
    c_uint32,
    c_uint64,
    c_void_p,
)

LIBRARY_NAME = "libtamrak.so.1"

OK = 0
PACKET_FAILED = 1
END_OF_STREAM = 2
PACKET_TOO_LARGE = 3
OUT_OF_MEMORY = 4
BUFFER_TOO_SMALL = 5
NOT_LAPPED_STREAM = 6
OPEN_FAILED = 7
NOT_SEEKABLE = 8
INVALID_ARGUMENT = 9
READ_FAILED = 10
REFUSED_LOSSLESS = -1
REFUSED_STEREO_0X105 = -2
REFUSED_NEMESIS = -3


class Info(Structure):
    _fields_ = [
        ("sample_rate", c_uint32),
        ("channel_count", c_uint32),
        ("transform_code", c_uint32),
        ("coder_code", c_int32),
        ("position_degree", c_uint32),
        ("lap_factor", c_uint32),
        ("bits_per_sample", c_uint32),
        ("decodable", c_int32),
        ("event", c_int32),
        ("kind", c_int32),
        ("input_size", c_uint64),
        ("reserved", c_uint64 * 4),
    ]


class End(Structure):
    _fields_ = [
        ("known", c_int32),
        ("result", c_int32),
        ("event", c_int32),
        ("reserved0", c_uint32),
        ("event_value", c_uint64),
        ("frames", c_uint64),
        ("record_index", c_uint64),
        ("record_offset", c_uint64),
        ("reserved", c_uint64 * 2),
    ]


READ_CALLBACK = CFUNCTYPE(c_int64, c_void_p, c_void_p, c_size_t)
SEEK_CALLBACK = CFUNCTYPE(c_int, c_void_p, c_int64, c_int)
TELL_CALLBACK = CFUNCTYPE(c_int64, c_void_p)
SIZE_CALLBACK = CFUNCTYPE(c_int64, c_void_p)


STATUS_OK = 0
STATUS_DAMAGED = 1
STATUS_REFUSED = 2
STATUS_FAILED = 3
PROBLEM_NOT_MIO = 1
PROBLEM_REFUSED_KIND = 2
PROBLEM_READ_FAILED = 8
PROBLEM_REFUSED_BLOCK = 10
KIND_NOT_MIO = 0


class Status(Structure):
    _fields_ = [
        ("status", c_int32),
        ("kind", c_int32),
        ("problem", c_int32),
        ("decodable", c_int32),
        ("decoded", c_int32),
        ("result", c_int32),
        ("event", c_int32),
        ("claims_known", c_int32),
        ("event_value", c_uint64),
        ("decoded_frames", c_uint64),
        ("claimed_frames", c_uint64),
        ("records", c_uint64),
        ("fresh_model_records", c_uint64),
        ("record_index", c_uint64),
        ("byte_offset", c_uint64),
        ("input_size", c_uint64),
        ("reserved", c_uint64 * 4),
        ("text", ctypes.c_char * 200),
    ]


class Callbacks(Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("read", READ_CALLBACK),
        ("seek", SEEK_CALLBACK),
        ("tell", TELL_CALLBACK),
        ("size", SIZE_CALLBACK),
    ]


def _candidates() -> list[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, LIBRARY_NAME)]
    try:
        from tamrak._location import LIBRARY_DIR_FROM_PACKAGE  # type: ignore[import]
    except ImportError:  # not installed: a source or build tree
        pass
    else:
        found.append(os.path.normpath(os.path.join(here, LIBRARY_DIR_FROM_PACKAGE, LIBRARY_NAME)))
    return found


def _load() -> ctypes.CDLL:
    explicit = os.environ.get("TAMRAK_LIBRARY")
    if explicit:  # this file and no other
        if not os.path.isfile(explicit):
            raise ImportError(f"tamrak: TAMRAK_LIBRARY names {explicit}, which is not a file")
        return ctypes.CDLL(explicit, use_errno=True)
    tried = []
    for path in _candidates():
        if os.path.exists(path):
            return ctypes.CDLL(path, use_errno=True)
        tried.append(path)
    try:
        return ctypes.CDLL(LIBRARY_NAME, use_errno=True)
    except OSError as error:
        tried.append(f"{LIBRARY_NAME} through the system's loader ({error})")
    raise ImportError("tamrak: the C library was not found; tried " + "; ".join(tried))


lib = _load()

_STREAM = c_void_p
_POOL = c_void_p
_PROTOTYPES = {
    "tamrak_strerror": (c_char_p, [c_int]),
    "tamrak_version_string": (c_char_p, []),
    "tamrak_open_path": (c_int, [POINTER(_STREAM), c_char_p]),
    "tamrak_open_memory": (c_int, [POINTER(_STREAM), c_void_p, c_size_t]),
    "tamrak_open_memory_copy": (c_int, [POINTER(_STREAM), c_void_p, c_size_t]),
    "tamrak_open_callbacks": (c_int, [POINTER(_STREAM), POINTER(Callbacks), c_void_p]),
    "tamrak_close": (None, [_STREAM]),
    "tamrak_info": (c_int, [_STREAM, POINTER(Info)]),
    "tamrak_set_threads": (c_int, [_STREAM, c_uint32]),
    "tamrak_thread_pool_create": (c_int, [POINTER(_POOL), c_uint32]),
    "tamrak_thread_pool_free": (None, [_POOL]),
    "tamrak_set_thread_pool": (c_int, [_STREAM, _POOL]),
    "tamrak_read_s16": (c_int, [_STREAM, c_void_p, c_uint64, POINTER(c_uint64)]),
    "tamrak_read_f32": (c_int, [_STREAM, c_void_p, c_uint64, POINTER(c_uint64)]),
    "tamrak_tell": (c_uint64, [_STREAM]),
    "tamrak_seek": (c_int, [_STREAM, c_uint64]),
    "tamrak_frames_claimed": (c_int, [_STREAM, POINTER(c_uint64)]),
    "tamrak_end": (c_int, [_STREAM, POINTER(End)]),
    "tamrak_status": (c_int, [_STREAM, POINTER(Status)]),
    "tamrak_kind_name": (c_char_p, [c_int]),
    "tamrak_status_name": (c_char_p, [c_int]),
    "tamrak_problem_name": (c_char_p, [c_int]),
}
for _name, (_result, _arguments) in _PROTOTYPES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def strerror(result: int) -> str:
    return str(lib.tamrak_strerror(result).decode("utf-8", "replace"))
