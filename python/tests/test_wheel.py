"""The package as pip installs it: a wheel built from python/ (its build runs
CMake and puts the library into the package) installed into a fresh virtual
environment, and `pip install` of the folder itself, each decode every
vector; and TAMRAK_LIBRARY naming no file is an error."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import zipfile

import numpy as np
import pytest

from conftest import DECODING, ROOT, expected, mio

DECODE_ALL = """
import sys, numpy as np, tamrak
for path, out in zip(sys.argv[1::2], sys.argv[2::2]):
    data, rate = tamrak.read(path, dtype="int16", always_2d=True, on_damage="truncate")
    np.save(out, data)
print(tamrak.__file__)
print(tamrak._clib.lib._name)
"""


def _clean_environment() -> dict[str, str]:
    """No package on the path but what the environment installed (the
    source folder may hold an earlier in-tree build's metadata), and none of
    the sanitizers' runtime: pip builds and loads a library of its own."""
    dropped = ("PYTHONPATH", "TAMRAK_LIBRARY", "LD_PRELOAD", "ASAN_OPTIONS")  # the sanitizers' build
    return {k: v for k, v in os.environ.items() if k not in dropped}


def _run(command: list[str], **keywords) -> subprocess.CompletedProcess:
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         check=False, **keywords)
    assert run.returncode == 0, f"{command}\n{run.stdout}\n{run.stderr}"
    return run


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """A copy of python/ without its tests, built from apart so that the
    build leaves nothing in the source tree; the CMake project is ROOT."""
    folder = tmp_path_factory.mktemp("source") / "python"
    shutil.copytree(ROOT / "python", folder,
                    ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    return folder


def _environment(where) -> str:
    _run([sys.executable, "-m", "venv", "--system-site-packages", str(where)], env=_clean_environment())
    return str(where / "bin" / "python")


def _decodes_the_vectors(python: str, tmp_path) -> None:
    arguments = []
    for name in DECODING:
        arguments += [str(mio(name)), str(tmp_path / f"{name}.npy")]
    run = _run([python, "-c", DECODE_ALL, *arguments], env=_clean_environment(), cwd=str(tmp_path))
    package, library = run.stdout.splitlines()
    prefix = os.path.dirname(os.path.dirname(python))
    assert package.startswith(prefix + os.sep) and library.startswith(prefix + os.sep)
    for name in DECODING:
        np.testing.assert_array_equal(np.load(tmp_path / f"{name}.npy"), expected(name), err_msg=name)


def _build_environment() -> dict[str, str]:
    env = _clean_environment()
    env["TAMRAK_SOURCE_DIR"] = str(ROOT)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    return env


def test_wheel_in_a_fresh_environment(source, tmp_path):
    wheels = tmp_path / "wheels"
    _run([sys.executable, "-m", "pip", "wheel", str(source), "--no-build-isolation", "--no-index",
          "--no-deps", "-w", str(wheels)], env=_build_environment())
    (wheel,) = wheels.glob("tamrak-*.whl")
    assert wheel.name.endswith("-py3-none-linux_x86_64.whl")
    names = zipfile.ZipFile(wheel).namelist()
    assert {"tamrak/__init__.py", "tamrak/_clib.py", "tamrak/py.typed"} <= set(names)
    assert [n for n in names if n.startswith("tamrak/libtamrak.so.")]
    python = _environment(tmp_path / "venv")
    _run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(wheel)], env=_clean_environment())
    _decodes_the_vectors(python, tmp_path)


def test_pip_install_of_the_folder(source, tmp_path):
    python = _environment(tmp_path / "venv")
    _run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source)],
         env=_build_environment())
    _decodes_the_vectors(python, tmp_path)


def test_a_library_named_that_is_no_file_is_an_error(tmp_path):
    env = dict(os.environ, TAMRAK_LIBRARY=str(tmp_path / "missing" / "libtamrak.so.0"))
    run = subprocess.run([sys.executable, "-c", "import tamrak"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, check=False)
    assert run.returncode != 0
    assert "ImportError: tamrak: TAMRAK_LIBRARY names " + str(tmp_path / "missing") in run.stderr
