"""Python threads decoding at once (the library runs with the interpreter lock
released), on threads of each stream's own or on a tamrak.ThreadPool shared by
many streams: each gets exactly its own stream's samples."""

from __future__ import annotations

import io
import os
import subprocess
import sys
import threading
import time
import wave

import numpy as np
import pytest

import tamrak
from conftest import DEMO, expected, mio, program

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
            lambda: tamrak.read(DEMO, threads=1, dtype="int16").data,
            lambda: tamrak.read(mio("r17_stereo_s12_big"), threads=1, dtype="int16").data,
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
                return np.concatenate(list(stream.blocks(3001, always_2d=True, dtype="int16")))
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
            while len(block := stream.read(997, dtype="int16")):
                got.append(block.tobytes())
        run_at_once([reader] * 4)
    blocks = [want[at:at + 997].tobytes() for at in range(0, len(want), 997)]
    assert sorted(got) == sorted(blocks)


@pytest.fixture(scope="module")
def encoded(tmp_path_factory, demo_samples):
    """The demo's samples encoded by miotool in packets of 4096 frames, with a
    fresh entropy model in every packet and with one model kept throughout."""
    folder = tmp_path_factory.mktemp("encoded")
    wav = folder / "demo.wav"
    with wave.open(str(wav), "wb") as out:
        out.setnchannels(demo_samples.shape[1])
        out.setsampwidth(2)
        out.setframerate(tamrak.info(DEMO).samplerate)
        out.writeframes(demo_samples.astype("<i2").tobytes())
    streams = {}
    for model, options in (("fresh", []), ("kept", ["--keep-model"])):
        streams[model] = folder / f"{model}.mio"
        subprocess.run([program("TAMRAK_MIOTOOL"), "encode", "--packet-samples", "4096", *options,
                        str(wav), str(streams[model])], check=True, stdout=subprocess.DEVNULL)
    return streams


POOL_SOURCES = {"path": lambda path: path, "bytes": lambda path: path.read_bytes(),
                "file": lambda path: io.BytesIO(path.read_bytes())}


def seek_and_read(stream: tamrak.Stream, dtype: str) -> np.ndarray:
    """From a third of the stream to its end in blocks, then 5000 frames from
    frame 1234 (a seek back)."""
    stream.seek(stream.frames // 3)
    tail = np.concatenate(list(stream.blocks(2999, dtype=dtype, always_2d=True)))
    stream.seek(1234)
    return np.concatenate([tail, stream.read(5000, dtype=dtype, always_2d=True)])


def bits(samples: np.ndarray) -> np.ndarray:
    return samples.view(f"u{samples.itemsize}")


def test_streams_sharing_a_pool_give_the_samples_of_one_thread(encoded):
    paths = [encoded["fresh"], encoded["kept"], mio("r17_stereo_s12_big"), mio("s04_chirp_mono_s12_code0")]
    dtypes = ("int16", "float32")
    want = {}
    for path in paths:
        for dtype in dtypes:
            with tamrak.open(path, threads=1) as stream:
                want[path, dtype] = seek_and_read(stream, dtype)
    cases = [(path, kind, dtype) for path in paths for kind in POOL_SOURCES for dtype in dtypes]
    with tamrak.ThreadPool(3) as pool:  # fewer threads than streams: turns are taken
        def job(path, kind, dtype):
            def decode():
                with tamrak.open(POOL_SOURCES[kind](path), threads=pool) as stream:
                    return seek_and_read(stream, dtype)
            return decode

        for _ in range(2):  # new streams on the threads the first ones used
            got = run_at_once([job(*case) for case in cases])
            for (path, kind, dtype), samples in zip(cases, got):
                np.testing.assert_array_equal(bits(samples), bits(want[path, dtype]),
                                              err_msg=f"{path.name} from {kind} as {dtype}")


def process_threads() -> set[int]:
    return {int(thread) for thread in os.listdir("/proc/self/task")}


class ReadersNoted(io.BytesIO):
    """A file object that notes the system's id of every thread reading it."""

    def __init__(self, data: bytes) -> None:
        super().__init__(data)
        self.readers: set[int] = set()

    def readinto(self, buffer) -> int:
        self.readers.add(threading.get_native_id())
        return super().readinto(buffer)


def test_streams_on_a_pool_decode_on_its_threads_and_start_none(encoded):
    # The thread that makes the main thread's calls on streams over file
    # objects is started once, by the first of them.
    tamrak.read(io.BytesIO(encoded["fresh"].read_bytes()), threads=1)
    before = process_threads()
    with tamrak.ThreadPool(4) as pool:
        workers = process_threads() - before
        assert len(workers) == 4
        readers: set[int] = set()
        for path in (encoded["fresh"], encoded["kept"]) * 2:
            source = ReadersNoted(path.read_bytes())
            with tamrak.open(source, threads=pool) as stream:
                for _ in stream.blocks(4096, dtype="int16"):
                    time.sleep(0.0002)  # a slow reader, leaving the pool's threads packets to decode
                assert process_threads() - before == workers
            readers |= source.readers
        assert readers & workers  # the pool's threads decoded ahead


def test_streams_go_on_after_their_pool_is_closed(demo_samples):
    data = DEMO.read_bytes()
    with tamrak.ThreadPool(2) as pool:
        begun = tamrak.open(io.BytesIO(data), threads=pool)
        first = begun.read(10000, dtype="int16")  # the pool's threads decode ahead
        fresh = tamrak.open(data, threads=pool)  # nothing decoded yet
    pool.close()  # again: nothing
    assert pool.closed
    with begun, fresh:
        np.testing.assert_array_equal(np.concatenate([first, begun.read(dtype="int16")]), demo_samples)
        np.testing.assert_array_equal(fresh.read(dtype="int16"), demo_samples)
        fresh.seek(77777)
        np.testing.assert_array_equal(fresh.read(dtype="int16"), demo_samples[77777:])
    for refused in (lambda: tamrak.open(io.BytesIO(data), threads=pool),
                    lambda: tamrak.read(DEMO, threads=pool, dtype="int16")):
        with pytest.raises(ValueError, match="closed"):
            refused()


@pytest.mark.parametrize("threads", [-1, 257, 2.5, "4"])
def test_bad_thread_counts_are_refused(threads):
    with pytest.raises(ValueError):
        tamrak.ThreadPool(threads)
    with pytest.raises(ValueError):
        tamrak.open(DEMO, threads=threads)


@pytest.mark.parametrize("threads", [None, 0, 1, 256])
def test_pools_of_every_size_decode(threads, demo_samples):
    with tamrak.ThreadPool(threads) as pool:
        np.testing.assert_array_equal(tamrak.read(DEMO, threads=pool, dtype="int16").data, demo_samples)


LEFT_OPEN = """
import io, sys, tamrak
data = open(sys.argv[1], "rb").read()
streams = [tamrak.open(io.BytesIO(data), threads=0) for _ in range(4)]
for stream in streams:
    stream.read(1000)  # its threads read ahead through the file object
blocks = tamrak.open(open(sys.argv[1], "rb")).blocks(100)
next(blocks)
"""

POOL_LEFT_OPEN = """
import io, sys, time, tamrak
class Slow(io.BytesIO):
    def readinto(self, buffer):
        time.sleep(0.001)
        return super().readinto(memoryview(buffer)[:4096])
data = open(sys.argv[1], "rb").read()
pool = tamrak.ThreadPool(3)
streams = [tamrak.open(Slow(data), threads=pool) for _ in range(8)]
streams.append(tamrak.open(data, threads=pool))
for stream in streams:
    stream.read(1000)  # the pool's threads read ahead, slowly, through the file objects
closed = tamrak.ThreadPool(2)
blocks = tamrak.open(open(sys.argv[1], "rb"), threads=closed).blocks(100)
closed.close()
next(blocks)
"""


def exits_cleanly(script: str, *arguments: str) -> None:
    run = subprocess.run([sys.executable, "-c", script, *arguments],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, "")


@pytest.mark.parametrize("script", [LEFT_OPEN, POOL_LEFT_OPEN], ids=["own_threads", "pool"])
def test_program_leaving_streams_open_exits_cleanly(script):
    # Decoding threads, a stream's own or a pool's, still reading ahead
    # through Python file objects when the program ends are out of them
    # before the interpreter goes away; a pool left open keeps nothing waiting.
    for _ in range(5):
        exits_cleanly(script, str(DEMO))


COLLECTED_IN_A_CALLBACK = """
import gc, io, sys, threading, time, tamrak
caller, collected = threading.get_native_id(), threading.Event()
class Collecting(io.BytesIO):
    armed = False
    def readinto(self, buffer):
        time.sleep(0.001)  # a slow file: the decoding threads are still reading ahead
        if self.armed and threading.get_native_id() != caller:
            self.armed = False
            gc.collect()  # as any allocation may start it, on any thread
            collected.set()
        return super().readinto(memoryview(buffer)[:4096])
class Holder:
    pass
holder = Holder()
holder.me = holder  # a cycle, which only the collector frees
source = Collecting(open(sys.argv[1], "rb").read())
holder.stream = tamrak.open(source, threads=tamrak.ThreadPool(2) if sys.argv[2] == "pool" else 2)
holder.stream.read(1000)
source.armed = True
del holder, source
sys.exit(0 if collected.wait(20) else "the collection did not end")
"""


@pytest.mark.parametrize("threads", ["own", "pool"])
def test_stream_freed_by_the_collector_on_its_own_decoding_thread(encoded, threads):
    # Closing a stream waits for its decoding threads to leave it, so one of
    # them that frees it cannot close it itself.
    exits_cleanly(COLLECTED_IN_A_CALLBACK, str(encoded["fresh"]), threads)
