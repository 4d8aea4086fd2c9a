"""The code blocks of docs/python.md run as written, from the project root:
each ```python block with the package on the path, each ```sh block in a
shell whose TMPDIR is a scratch folder; where the text after a block says
what it prints, that is what it prints. (```text blocks are not run.)"""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

from conftest import ROOT

PAGE = ROOT / "docs" / "python.md"
BLOCK = re.compile(r"```(\w*)\n(.*?)```\n(?:\s*prints `([^`]*)`)?", re.S)
BLOCKS = [(kind, code, printed) for kind, code, printed in BLOCK.findall(PAGE.read_text())]


def test_every_block_is_run_or_marked_text():
    assert {kind for kind, _, _ in BLOCKS} <= {"python", "sh", "text"}
    assert [kind for kind, _, _ in BLOCKS].count("python") >= 1


@pytest.mark.parametrize("index", [i for i, (kind, _, _) in enumerate(BLOCKS) if kind != "text"])
def test_block_runs(index, tmp_path):
    kind, code, printed = BLOCKS[index]
    env = dict(os.environ, TMPDIR=str(tmp_path), PATH="/usr/bin:/bin")
    if kind == "sh":  # as a user's shell: nothing on the path, no library named
        for name in ("PYTHONPATH", "TAMRAK_LIBRARY", "LD_PRELOAD", "ASAN_OPTIONS"):
            env.pop(name, None)
    command = [sys.executable, "-c", code] if kind == "python" else ["/bin/sh", "-e", "-c", code]
    run = subprocess.run(command, cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, timeout=600, check=False)
    assert run.returncode == 0, f"block {index}:\n{code}\n{run.stdout}\n{run.stderr}"
    if printed:
        assert run.stdout.splitlines()[-1] == printed
