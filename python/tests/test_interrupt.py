"""Signals during reads of file objects: Ctrl-C (KeyboardInterrupt), or any
exception a signal handler raises, reaches the caller as itself, whenever it
lands, and a read that gives an array gives all of it.

Each check runs in a fresh interpreter of its own, so that what it prints
(ctypes prints the exceptions it swallows in callbacks) is seen whole."""

from __future__ import annotations

import subprocess
import sys

import pytest

from conftest import expected, mio

# The child reads the same stream again and again, from a file object whose
# reads are slow enough that the timer's signals land inside the library's
# calls, in callbacks and between them. Every outcome is counted; the parent
# checks them.
CHILD = r"""
import io, signal, sys, time
import numpy as np
import tamrak

path, want_path, how, threads, trials = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
want = np.load(want_path)
data = open(path, "rb").read()
threads = None if threads == "all" else int(threads)


class Alarm(Exception):
    pass


class Slow(io.RawIOBase):
    def __init__(self, data):
        self.inner = io.BytesIO(data)
    def readable(self):
        return True
    def seekable(self):
        return True
    def readinto(self, buffer):
        time.sleep(0.0002)
        return self.inner.readinto(buffer)
    def seek(self, offset, whence=0):
        return self.inner.seek(offset, whence)
    def tell(self):
        return self.inner.tell()


def on_alarm(number, frame):
    raise Alarm()


if how == "alarm":
    signal.signal(signal.SIGALRM, on_alarm)
    expected_error = Alarm
    signal.setitimer(signal.ITIMER_REAL, 0.003, 0.0231)
else:  # SIGINT sent to the process from another thread, as Ctrl-C sends it
    import os, threading
    expected_error = KeyboardInterrupt
    stop = threading.Event()
    def interrupt():
        while not stop.wait(0.0187):
            os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()

counts = {"whole": 0, "interrupted": 0}
for trial in range(trials):
    try:
        try:
            got, rate = tamrak.read(Slow(data), dtype="int16", threads=threads, always_2d=True)
        except expected_error:
            counts["interrupted"] += 1
            continue
        # Also the comparison may be interrupted: only a finished one counts.
        same = got.shape == want.shape and bool(np.array_equal(got, want))
        if not same:
            print("WRONG", got.shape, want.shape, flush=True)
            sys.exit(3)
        counts["whole"] += 1
    except expected_error:
        counts["interrupted"] += 1
if how == "alarm":
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
else:
    stop.set()
signal.signal(signal.SIGALRM if how == "alarm" else signal.SIGINT, signal.SIG_IGN)
print("COUNTS", counts["whole"], counts["interrupted"], flush=True)
"""


@pytest.mark.parametrize("threads", ["1", "4"])
@pytest.mark.parametrize("how", ["alarm", "sigint"])
def test_signals_during_reads_reach_the_caller(tmp_path, how, threads):
    import numpy as np

    name = "r17_stereo_s12_big"
    want = tmp_path / "want.npy"
    np.save(want, expected(name))
    run = subprocess.run([sys.executable, "-c", CHILD, str(mio(name)), str(want), how, threads, "60"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    # Any other exception, a wrong or short array, or one swallowed by
    # ctypes ("Exception ignored on calling ctypes callback function")
    # fails the run.
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stderr == ""
    whole, interrupted = map(int, run.stdout.split()[-2:])
    assert whole + interrupted == 60
    assert interrupted > 0  # the signals came during the reads


def test_a_closed_stream_runs_no_python_code_when_freed():
    # A signal handler's exception raised inside a finalizer is lost (Python
    # only prints it), so freeing a closed stream must run no Python code; an
    # unclosed one is still freed by the collector.
    import gc
    import io
    import weakref

    import tamrak

    data = mio("s06_sine_stereo_s10_code3").read_bytes()
    calls = []

    def profile(frame, event, arg):
        if event == "call":
            calls.append(frame.f_code.co_name)

    for source in (data, io.BytesIO(data)):
        with tamrak.SoundFile(source) as stream:
            stream.read(10, dtype="int16")
        sys.setprofile(profile)
        try:
            del stream
        finally:
            sys.setprofile(None)
        assert calls == []

        stream = tamrak.SoundFile(source if isinstance(source, bytes) else io.BytesIO(data))
        gone = weakref.ref(stream)
        del stream
        gc.collect()
        assert gone() is None
