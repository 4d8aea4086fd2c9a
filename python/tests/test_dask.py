"""The Dask recipe (python/examples/dask_convert.py) run as a user runs it, on
a LocalCluster of worker processes and on a scheduler and worker started
apart: every WAV it writes equals, byte for byte, what the built `tamrak`
converter writes for the same stream."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import time

from conftest import DEMO, ROOT, mio, program

RECIPE = ROOT / "python" / "examples" / "dask_convert.py"
# Mono and stereo, every block size, a damaged, a refused and a non-MIO file.
STREAMS = ["r01_mono_s8", "r17_stereo_s12_big", "s04_chirp_mono_s12_code0",
           "e16_first_marker_1", "e01_lossless", "e09_tiny_0"]
STATUS = {"e16_first_marker_1": "damaged", "e01_lossless": "refused", "e09_tiny_0": "refused"}


def test_recipe_converts_a_folder_like_tamrak(tmp_path):
    in_dir, out_dir, reference = tmp_path / "in", tmp_path / "out", tmp_path / "reference"
    for folder in (in_dir, reference):
        folder.mkdir()
    inputs = [mio(name) for name in STREAMS] + [DEMO]
    for path in inputs:
        shutil.copy(path, in_dir / path.name)
    (in_dir / "notes.txt").write_text("not a stream; the recipe takes *.mio only\n")

    run = subprocess.run([sys.executable, str(RECIPE), str(in_dir), str(out_dir), "--workers", "2"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    assert run.returncode == 1, run.stderr  # a damaged and two refused files
    lines = run.stdout.splitlines()
    assert len(lines) == len(inputs)

    for path, line in zip(sorted(inputs, key=lambda p: p.name), lines):
        want = reference / (path.stem + ".wav")
        subprocess.run([program("TAMRAK_CONVERTER"), str(path), str(want)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = out_dir / (path.stem + ".wav")
        assert got.read_bytes() == want.read_bytes(), path.name
        assert line.startswith(f"{in_dir / path.name}: {STATUS.get(path.stem, 'ok')}, "), line
    assert sorted(os.listdir(out_dir)) == sorted(p.stem + ".wav" for p in inputs)


def test_recipe_on_a_running_cluster(tmp_path):
    # As on a real cluster: a scheduler and a worker started on their own,
    # the recipe given only the scheduler's address.
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    inputs = [mio("s06_sine_stereo_s10_code3"), mio("r05_mono_s10_sparse")]
    for path in inputs:
        shutil.copy(path, in_dir / path.name)
    scheduler_file = tmp_path / "scheduler.json"
    started = []
    try:
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--no-dashboard", "--scheduler-file", str(scheduler_file)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 120
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline and started[0].poll() is None, "no scheduler"
            time.sleep(0.1)
        time.sleep(0.1)  # the file is written whole at once; let it land
        address = json.loads(scheduler_file.read_text())["address"]
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers", "1",
             "--nthreads", "1", "--no-dashboard"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        run = subprocess.run([sys.executable, str(RECIPE), str(in_dir), str(out_dir),
                              "--scheduler", address],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
        assert run.returncode == 0, run.stderr
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait(timeout=60)
    for path in inputs:
        want = tmp_path / (path.stem + ".tamrak.wav")
        subprocess.run([program("TAMRAK_CONVERTER"), str(path), str(want)], check=True,
                       stdout=subprocess.DEVNULL)
        assert (out_dir / (path.stem + ".wav")).read_bytes() == want.read_bytes()


def test_submit_returns_results_and_raises_the_errors_classes():
    # tamrak.read itself, submitted to worker processes: the result comes back
    # whole, and a damaged stream's error is a DamagedError that
    # `except tamrak.DamagedError` catches, with its stop and data.
    import numpy as np
    from distributed import Client, LocalCluster

    import tamrak

    damaged = "e16_first_marker_1"
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        result = client.submit(tamrak.read, str(DEMO), dtype="int16", pure=False).result(timeout=120)
        assert isinstance(result, tamrak.ReadResult) and result.stop is None
        np.testing.assert_array_equal(result.data, tamrak.read(DEMO, dtype="int16").data)
        try:
            client.submit(tamrak.read, str(mio(damaged)), pure=False).result(timeout=120)
        except tamrak.DamagedError as error:
            assert error.stop.frames == 2000 and len(error.data) == 2000
        else:
            raise AssertionError("no DamagedError")
