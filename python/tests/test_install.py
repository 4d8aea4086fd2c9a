"""The package as `cmake --install` leaves it: found on PYTHONPATH, it loads the
library installed beside it (no TAMRAK_LIBRARY), also after the prefix moved."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np

from conftest import DEMO

SCRIPT = """
import sys, tamrak
data, rate = tamrak.read(sys.argv[1], dtype="int16")
print(data.shape, rate)
print(tamrak._clib.lib._name)
data.tofile(sys.argv[2])
"""


def run_installed(site: str, out: str) -> list[str]:
    env = {k: v for k, v in os.environ.items() if k not in ("TAMRAK_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = site
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(DEMO), out], env=env, cwd="/",
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


def test_installed_package_finds_the_installed_library(tmp_path, demo_samples):
    build = os.environ["TAMRAK_BUILD_DIR"]
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "tamrak" / "__init__.py").is_file()
    for where in (prefix, tmp_path / "moved"):
        if where != prefix:
            prefix.rename(where)
        out = tmp_path / "samples.raw"
        shape, library = run_installed(str(where / "lib" / "python3" / "dist-packages"), str(out))
        assert shape == "(176400, 2) 44100"
        assert os.path.realpath(library).startswith(str(where) + os.sep)
        samples = np.fromfile(out, dtype=np.int16).reshape(-1, 2)
        np.testing.assert_array_equal(samples, demo_samples)
