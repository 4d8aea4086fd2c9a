"""Results and errors cross process boundaries as themselves: pickled,
copied, and returned or raised by the pools of multiprocessing and
concurrent.futures. (Dask's submit: test_dask.py.)"""

from __future__ import annotations

import concurrent.futures
import copy
import io
import multiprocessing
import pickle

import numpy as np
import pytest

import tamrak
from conftest import DEMO, NOT_WHOLE, expected, mio, pcm_rule

DAMAGED = "e16_first_marker_1"


def _same_result(a: tamrak.ReadResult, b: tamrak.ReadResult) -> None:
    assert type(a) is type(b) is tamrak.ReadResult
    np.testing.assert_array_equal(a.data, b.data)
    assert a.data.dtype == b.data.dtype
    assert a.samplerate == b.samplerate and a.stop == b.stop


def _caught(name: str, **keywords: object) -> tamrak.Error:
    with pytest.raises(tamrak.Error) as caught:
        tamrak.read(mio(name), **keywords)
    return caught.value


def _same_error(a: BaseException, b: BaseException) -> None:
    assert type(a) is type(b)
    assert str(a) == str(b) and a.args == b.args
    assert isinstance(a, tamrak.Error) and isinstance(b, tamrak.Error)
    assert (a.message, a.result) == (b.message, b.result)
    if isinstance(a, tamrak.DamagedError):
        assert isinstance(b, tamrak.DamagedError)
        assert a.stop == b.stop
        np.testing.assert_array_equal(a.data, b.data)


COPIES = {
    "pickle": lambda value: pickle.loads(pickle.dumps(value)),
    "pickle_protocol_0": lambda value: pickle.loads(pickle.dumps(value, protocol=0)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("how", sorted(COPIES))
def test_results_and_errors_copy_as_themselves(how):
    again = COPIES[how]
    whole = tamrak.read(DEMO, dtype="int16")
    _same_result(again(whole), whole)
    truncated = tamrak.read(mio(DAMAGED), on_damage="truncate")
    assert truncated.stop is not None
    _same_result(again(truncated), truncated)
    data, rate = again(whole)  # still unpacks
    assert rate == 44100 and data.shape == (176400, 2)
    # One of each class of error, with all its fields.
    for name in ("e01_lossless", "e09_tiny_0", DAMAGED):
        error = _caught(name)
        assert isinstance(error, NOT_WHOLE[name][0])
        _same_error(again(error), error)
    info = tamrak.info(DEMO)
    assert again(info) == info


def test_pools_of_processes_return_results_and_raise_errors():
    paths = [str(DEMO), str(mio("r01_mono_s8")), str(mio("s06_sine_stereo_s10_code3"))]
    wanted = [tamrak.read(path) for path in paths]
    context = multiprocessing.get_context("forkserver")
    with context.Pool(2) as pool:
        # A result that did not cross would leave the map waiting forever.
        got = pool.map_async(tamrak.read, paths).get(timeout=120)
        for a, b in zip(got, wanted):
            _same_result(a, b)
        with pytest.raises(tamrak.DamagedError) as caught:
            pool.apply_async(tamrak.read, (str(mio(DAMAGED)),)).get(timeout=120)
        _same_error(caught.value, _caught(DAMAGED))
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as executor:
        for a, b in zip(executor.map(tamrak.read, paths, timeout=120), wanted):
            _same_result(a, b)
        with pytest.raises(tamrak.RefusedError) as caught:
            executor.submit(tamrak.read, str(mio("e01_lossless"))).result(timeout=120)
        _same_error(caught.value, _caught("e01_lossless"))
    # The samples that came back are the stream's.
    np.testing.assert_array_equal(pcm_rule(got[1].data), expected("r01_mono_s8").reshape(-1))


def _read_file_object(path: str) -> tamrak.ReadResult:
    with open(path, "rb") as f:
        return tamrak.read(io.BytesIO(f.read()), dtype="int16")


def test_forked_processes_read_file_objects(demo_samples):
    # The parent's main thread has read through a file object (which starts
    # the package's thread for such calls); a forked child, which has no
    # such thread, reads through file objects too.
    np.testing.assert_array_equal(_read_file_object(str(DEMO)).data, demo_samples)
    with multiprocessing.get_context("fork").Pool(1) as pool:
        got = pool.apply_async(_read_file_object, (str(DEMO),)).get(timeout=120)
    np.testing.assert_array_equal(got.data, demo_samples)
