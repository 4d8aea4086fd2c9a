"""A typed caller of the package, checked by `mypy --strict` with the
package: prints each stream's rate, frames and peak level in dBFS.

    python3 python/examples/typed_read.py examples/demo.mio
"""

from __future__ import annotations

import math
import sys
from typing import Any

import numpy
import tamrak


def peak_dbfs(path: str) -> tuple[int, int, float]:
    data, rate = tamrak.read(path)
    samples: numpy.ndarray[Any, Any] = data
    samplerate: int = rate
    peak = float(numpy.max(numpy.abs(samples), initial=0.0))
    return samplerate, len(samples), 20 * math.log10(peak) if peak > 0 else -math.inf


def main(paths: list[str]) -> int:
    for path in paths:
        with tamrak.SoundFile(path) as f:
            blocks = sum(1 for _ in f.blocks(4096, overlap=1024))
        rate, frames, peak = peak_dbfs(path)
        print(f"{path}: {rate} Hz, {frames} frames, {blocks} blocks, peak {peak:.1f} dBFS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
