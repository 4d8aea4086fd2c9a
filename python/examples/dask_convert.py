"""Convert a folder of MIO streams into WAV files on a Dask cluster.

    python3 dask_convert.py IN_DIR OUT_DIR [--workers N] [--scheduler ADDRESS]

Every IN_DIR/NAME.mio becomes OUT_DIR/NAME.wav, byte for byte what the
`tamrak` converter writes for it: a damaged stream gives the sound decoded
before the damage, a stream of a refused kind (or a file that is not a MIO
stream) a WAV file without samples. One line per file is
printed, in input order; the exit code is 0 when every file decoded to its
end, else 1.

Without --scheduler the work runs on a distributed.LocalCluster of N worker
processes (default: one per core) on this machine. With --scheduler the same
code runs on an existing cluster (`dask scheduler` on one machine, `dask
worker tcp://HOST:8786` on each of the others); the workers need the tamrak
package and must see IN_DIR and OUT_DIR under the same paths (a shared
folder).

Each output is written under a hidden temporary name in OUT_DIR and renamed
when complete, so an interrupted run never leaves a partial WAV file.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import struct
import sys
import tempfile


def wav_header(samplerate: int, channels: int, data_bytes: int) -> bytes:
    """The 44-byte header of a 16-bit PCM WAV file (the fields as wide as the
    header holds them, as tamrak writes them for any information block)."""
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", data_bytes + 36, b"WAVE", b"fmt ", 16, 1,
                       channels & 0xFFFF, samplerate & 0xFFFFFFFF,
                       (samplerate * channels * 2) & 0xFFFFFFFF, (channels * 2) & 0xFFFF, 16,
                       b"data", data_bytes)


def write_wav(out_path: str, samplerate: int, channels: int, samples: bytes) -> None:
    """Write a WAV file under a temporary name beside it, renamed when complete."""
    folder, name = os.path.split(out_path)
    handle, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(wav_header(samplerate, channels, len(samples)))
            out.write(samples)
        os.replace(temporary, out_path)
    except BaseException:
        os.unlink(temporary)
        raise


def convert(in_path: str, out_dir: str, threads: int = 1) -> dict:
    """Decode one stream into OUT_DIR/NAME.wav, as tamrak does: a damaged
    stream gives what decoded before the damage, a refused one (or one that is
    not a MIO stream) a WAV file without samples. What happened, as a record."""
    import numpy as np
    import tamrak

    out_path = os.path.join(out_dir, pathlib.Path(in_path).stem + ".wav")
    report = {"path": in_path, "output": out_path, "status": "ok", "frames": 0, "problem": ""}
    try:
        result = tamrak.read(in_path, dtype="int16", threads=threads, always_2d=True,
                             on_damage="truncate")
    except (tamrak.RefusedError, tamrak.NotMioError) as error:
        info = tamrak.info(in_path)
        write_wav(out_path, info.samplerate, info.channels, b"")
        report.update(status="refused", problem=error.message)
        return report
    except OSError as error:
        report.update(output=None, status="error", problem=str(error))
        return report
    data = np.ascontiguousarray(result.data, dtype="<i2")
    if data.nbytes > 0xFFFFFFFF - 36:
        report.update(output=None, status="error", problem="too long for a WAV file")
        return report
    write_wav(out_path, result.samplerate, data.shape[1], data.tobytes())
    report["frames"] = len(data)
    if result.stop is not None:
        report.update(status="damaged",
                      problem=f"decoding stopped at record {result.stop.record_index} "
                              f"(byte {result.stop.record_offset}): {result.stop.message}")
    return report


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("in_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--scheduler", help="address of an existing Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--threads", type=int, default=1,
                        help="decoding threads per stream (default 1: the workers share the cores)")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    in_dir = os.path.abspath(args.in_dir)
    out_dir = os.path.abspath(args.out_dir)
    paths = sorted(str(p) for p in pathlib.Path(in_dir).glob("*.mio"))
    os.makedirs(out_dir, exist_ok=True)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(convert, paths, out_dir=out_dir, threads=args.threads, pure=False)
        reports = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for report in reports:
        line = f"{report['path']}: {report['status']}, {report['frames']} frames"
        print(line + (f"; {report['problem']}" if report["problem"] else ""))
    return 0 if all(r["status"] == "ok" for r in reports) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
