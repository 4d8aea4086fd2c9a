"""`mypy --strict` passes on the package and on a typed caller
(python/examples/typed_read.py), and the package's types are precise enough
to catch a caller's mistake."""

from __future__ import annotations

import subprocess
import sys

from conftest import DEMO, ROOT

PYTHON = ROOT / "python"


def mypy(tmp_path, *files: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), *files],
                          cwd=PYTHON, env={"MYPYPATH": str(PYTHON), "PATH": "/usr/bin:/bin"},
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)


def test_package_and_typed_example_pass_strict(tmp_path):
    run = mypy(tmp_path, "tamrak", "examples/typed_read.py")
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith("Success: no issues found in 3 source files")
    example = subprocess.run([sys.executable, str(PYTHON / "examples" / "typed_read.py"), str(DEMO)],
                             stdout=subprocess.PIPE, text=True, check=True)
    assert example.stdout == f"{DEMO}: 44100 Hz, 176400 frames, 58 blocks, peak -1.4 dBFS\n"


def test_a_callers_type_mistakes_are_found(tmp_path):
    wrong = tmp_path / "wrong.py"
    wrong.write_text(
        "import tamrak\n"
        "data, rate = tamrak.read('x.mio')\n"
        "name: str = rate\n"                            # an int
        "frames: str = tamrak.info('x.mio').frames\n"   # an int
        "tamrak.read('x.mio', on_damage='ignore')\n"    # not a choice
        "with tamrak.SoundFile('x.mio') as f:\n"
        "    f.seek('start')\n")                        # not a position
    run = mypy(tmp_path, str(wrong))
    assert run.returncode == 1
    assert [line.split(":")[1] for line in run.stdout.splitlines() if ": error:" in line] == [
        "3", "4", "5", "7"], run.stdout
