#!/usr/bin/env bash
# Python benchmark: tamrak.read of 600 s of real music as MIO against
# soundfile.read (libsndfile) of the same audio as FLAC, both into int16
# numpy arrays in one Python process. Not part of the tests.
#
# The music is what bench/peer.sh decodes: the four songs of Debian's package
# fretsonfire-songs-muldjord joined and cut to 600 s (ffmpeg), encoded by
# miotool at about 150 kbps. The FLAC file holds exactly the samples tamrak
# decodes from that stream (written by soundfile, libsndfile's default FLAC
# level), so both readers give the same array.
#
# It prints, over RUNS runs each (median and fastest wall time, median CPU
# time of the process): tamrak.read on one thread, tamrak.read on every core,
# soundfile.read, and their ratios; then two Python threads each reading the
# stream at once (one decoding thread each) against the two reads one after
# the other, the speed-up of the interpreter lock being released.
#
# Inputs are made once and kept in build/python_bench; delete it to make them
# again.
#
# Usage: bench/python_read.sh [BUILD_DIR] [RUNS]   (default: build/release, 10)
# Needs a release build (cmake --workflow --preset release), ffmpeg, Debian's
# python3 with python3-numpy and python3-soundfile, and the package
# fretsonfire-songs-muldjord.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-10}
python=/usr/bin/python3
songs=/usr/share/games/fretsonfire/data/songs/muldjord
song_names="armygeddon chaos_god internal_degeneration mutilated_mime"

fail() {
  echo "python_read.sh: error: $*" >&2
  exit 1
}
[ -x "$build/miotool" ] || fail "$build/miotool: not built (run cmake --workflow --preset release)"
library=$(find "$build" -maxdepth 1 -name 'libtamrak.so.1' | head -n 1)
[ -n "$library" ] || fail "$build/libtamrak.so.1: not built"
command -v ffmpeg >/dev/null || fail "needs ffmpeg"
"$python" -c 'import numpy, soundfile' 2>/dev/null || fail "needs $python with numpy and soundfile"
for name in $song_names; do
  [ -s "$songs/$name/song.ogg" ] || fail "$songs/$name/song.ogg missing (Debian package fretsonfire-songs-muldjord)"
done

cache=build/python_bench
mkdir -p "$cache"
wav=$cache/music.wav
mio=$cache/music.mio
if [ ! -s "$wav" ]; then
  echo "making $wav ..." >&2
  inputs=()
  for name in $song_names; do inputs+=(-i "$songs/$name/song.ogg"); done
  ffmpeg -v error -y "${inputs[@]}" \
    -filter_complex '[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1[a]' -map '[a]' \
    -t 600 -ar 44100 -ac 2 -c:a pcm_s16le "$wav.part.wav"
  mv "$wav.part.wav" "$wav"
fi
if [ ! -s "$mio" ]; then
  echo "making $mio ..." >&2
  "$build/miotool" encode --scale-code 7600 "$wav" "$mio.part"
  mv "$mio.part" "$mio"
fi

TAMRAK_LIBRARY=$library PYTHONPATH=python "$python" - "$mio" "$cache/music.flac" "$runs" <<'EOF'
import os
import statistics
import sys
import threading
import time

import numpy as np
import soundfile
import tamrak

mio, flac, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
if not os.path.exists(flac):
    print(f"making {flac} ...", file=sys.stderr)
    data, rate = tamrak.read(mio, dtype="int16")
    soundfile.write(flac + ".part.flac", data, rate, format="FLAC", subtype="PCM_16")
    os.replace(flac + ".part.flac", flac)

reference = soundfile.read(flac, dtype="int16")[0]
assert np.array_equal(tamrak.read(mio, dtype="int16")[0], reference), "the two readers differ"
seconds = len(reference) / 44100


def measure(call):
    walls, cpus = [], []
    for _ in range(runs):
        wall, cpu = time.perf_counter(), time.process_time()
        call()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls), min(walls), statistics.median(cpus)


def two_at_once():
    threads = [threading.Thread(target=lambda: tamrak.read(mio, dtype="int16", threads=1)) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


rows = [
    ("tamrak.read, 1 thread", measure(lambda: tamrak.read(mio, dtype="int16", threads=1))),
    (f"tamrak.read, all cores ({len(os.sched_getaffinity(0))})", measure(lambda: tamrak.read(mio, dtype="int16"))),
    ("soundfile.read of the FLAC", measure(lambda: soundfile.read(flac, dtype="int16"))),
]
flac_wall = rows[2][1][0]
print(f"{seconds:.0f} s of 44.1 kHz stereo, {runs} runs each; FLAC {os.path.getsize(flac) / 1e6:.1f} MB, "
      f"MIO {os.path.getsize(mio) / 1e6:.1f} MB")
print(f"{'':36} {'median [s]':>10} {'min [s]':>8} {'CPU [s]':>8} {'x soundfile':>11}")
for label, (wall, fastest, cpu) in rows:
    print(f"{label:36} {wall:10.3f} {fastest:8.3f} {cpu:8.3f} {wall / flac_wall:11.2f}")
one = measure(lambda: (tamrak.read(mio, dtype="int16", threads=1), tamrak.read(mio, dtype="int16", threads=1)))[0]
both = measure(two_at_once)[0]
print(f"two reads on one thread each: {one:.3f} s one after the other, {both:.3f} s at once "
      f"from two Python threads ({one / both:.2f} x)")
EOF
