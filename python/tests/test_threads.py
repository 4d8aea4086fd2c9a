"""Python threads decoding at once (the library runs with the interpreter lock
released): each gets exactly its own stream's samples."""

from __future__ import annotations

import io
import subprocess
import sys
import threading

import numpy as np

import tamrak
from conftest import DEMO, expected, mio

NAMES = ["r17_stereo_s12_big", "s04_chirp_mono_s12_code0", "r09_mono_s12", "s06_sine_stereo_s10_code3"]


def run_at_once(jobs):
    """Run the callables on threads started together; their results in order."""
    results = [None] * len(jobs)
    errors = []
    barrier = threading.Barrier(len(jobs))

    def run(index, job):
        try:
            barrier.wait()
            results[index] = job()
        except BaseException as error:  # reported by the caller
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i, job)) for i, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return results


def test_two_threads_decode_two_files_at_once(demo_samples):
    for _ in range(3):
        demo, big = run_at_once([
            lambda: tamrak.read(DEMO, threads=1).data,
            lambda: tamrak.read(mio("r17_stereo_s12_big"), threads=1).data,
        ])
        np.testing.assert_array_equal(demo, demo_samples)
        np.testing.assert_array_equal(big, expected("r17_stereo_s12_big"))


def test_many_threads_over_every_source_kind():
    def job(name, kind):
        def decode():
            path = mio(name)
            source = {"path": path, "bytes": path.read_bytes(),
                      "file": io.BytesIO(path.read_bytes())}[kind]
            with tamrak.open(source, threads=2) as stream:
                return np.concatenate(list(stream.blocks(3001, always_2d=True)))
        return decode

    pairs = [(name, kind) for name in NAMES for kind in ("path", "bytes", "file")]
    for (name, _), got in zip(pairs, run_at_once([job(n, k) for n, k in pairs])):
        np.testing.assert_array_equal(got, expected(name))


def test_one_stream_shared_by_threads_gives_each_frame_once():
    # Reads from several threads on one stream wait for one another: each
    # read of 997 frames gets one whole block of the stream at a multiple of
    # 997, and every block goes to exactly one thread.
    want = expected("s04_chirp_mono_s12_code0").reshape(-1)
    got: list[bytes] = []
    with tamrak.open(mio("s04_chirp_mono_s12_code0")) as stream:
        def reader():
            while len(block := stream.read(997)):
                got.append(block.tobytes())
        run_at_once([reader] * 4)
    blocks = [want[at:at + 997].tobytes() for at in range(0, len(want), 997)]
    assert sorted(got) == sorted(blocks)


LEFT_OPEN = """
import io, sys, tamrak
data = open(sys.argv[1], "rb").read()
streams = [tamrak.open(io.BytesIO(data), threads=0) for _ in range(4)]
for stream in streams:
    stream.read(1000)  # its threads read ahead through the file object
blocks = tamrak.open(open(sys.argv[1], "rb")).blocks(100)
next(blocks)
"""


def test_program_leaving_streams_open_exits_cleanly():
    # Decoding threads still reading ahead through Python file objects when
    # the program ends are joined before the interpreter goes away.
    for _ in range(5):
        run = subprocess.run([sys.executable, "-c", LEFT_OPEN, str(DEMO)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        assert (run.returncode, run.stderr) == (0, "")
