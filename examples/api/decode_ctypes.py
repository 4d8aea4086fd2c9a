"""decode_ctypes.py LIBRARY IN.mio OUT.pcm

Loads the shared Tamrak library LIBRARY (libtamrak.so.1) with ctypes and
writes the samples of IN as raw interleaved 16-bit little-endian PCM, what
tamrak puts in its WAV data chunk: no binding, only the C functions."""
import ctypes
import sys

OK, END_OF_STREAM, READ_FAILED = 0, 2, 10
FRAMES = 4096


class Info(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in (
        "sample_rate", "channel_count", "transform_code")] + [
        ("coder_code", ctypes.c_int32)] + [(name, ctypes.c_uint32) for name in (
        "position_degree", "lap_factor", "bits_per_sample")] + [
        ("decodable", ctypes.c_int32), ("event", ctypes.c_int32),
        ("reserved0", ctypes.c_uint32), ("input_size", ctypes.c_uint64),
        ("reserved", ctypes.c_uint64 * 4)]


def main(library_path, in_path, out_path):
    lib = ctypes.CDLL(library_path)
    lib.tamrak_strerror.restype = ctypes.c_char_p
    lib.tamrak_open_path.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p]
    lib.tamrak_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(Info)]
    lib.tamrak_read_s16.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16),
                                    ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64)]
    lib.tamrak_close.argtypes = [ctypes.c_void_p]

    stream = ctypes.c_void_p()
    result = lib.tamrak_open_path(ctypes.byref(stream), in_path.encode())
    if result != OK:
        sys.exit(f"{in_path}: {lib.tamrak_strerror(result).decode()}")
    try:
        info = Info()
        if lib.tamrak_info(stream, ctypes.byref(info)) != OK:
            sys.exit(f"{in_path}: no stream information")
        pcm = bytearray()
        if info.decodable == OK:
            samples = (ctypes.c_int16 * (FRAMES * info.channel_count))()
            frames = ctypes.c_uint64()
            while True:
                result = lib.tamrak_read_s16(stream, samples, FRAMES, ctypes.byref(frames))
                pcm += bytes(samples)[:2 * frames.value * info.channel_count]
                if result == READ_FAILED:
                    sys.exit(f"{in_path}: {lib.tamrak_strerror(result).decode()}")
                if result != OK:
                    break  # the end, or where decoding stopped
    finally:
        lib.tamrak_close(stream)
    if sys.byteorder == "big":
        pcm[0::2], pcm[1::2] = pcm[1::2], pcm[0::2]
    with open(out_path, "wb") as out:
        out.write(pcm)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
