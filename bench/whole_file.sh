#!/usr/bin/env bash
# Whole-file benchmark: tamrak converts a 10-minute 44.1 kHz stereo stream
# several times; prints the median wall time, the speed in audio seconds per
# CPU second ("x realtime") and the peak memory. Not part of the tests.
#
# The stream is made once by bench/make_stream.sh and kept in bench/cache/.
#
# Usage: bench/whole_file.sh [BUILD_DIR] [RUNS]   (default: build/release, 5)
# Needs a release build (cmake --workflow --preset release) and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-5}
seconds=600

if [ ! -x /usr/bin/time ]; then
  echo "whole_file.sh: error: needs GNU time at /usr/bin/time (Debian package time)" >&2
  exit 1
fi
stream=$(bench/make_stream.sh "$build")
cache=bench/cache

scratch=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for run in $(seq "$runs"); do
  # Wall seconds, CPU seconds (user + system), peak resident set in KiB.
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/time.$run" \
    "$build/tamrak" "$stream" "$scratch/out.wav" >/dev/null
done

cat "$scratch"/time.* | awk -v audio="$seconds" -v runs="$runs" -v size="$(stat -c %s "$stream")" '
  { wall[NR] = $1; cpu[NR] = $2 + $3; if ($4 > peak) peak = $4 }
  function median(a, n,    i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    w = median(wall, NR); c = median(cpu, NR)
    printf "stream: %d s of 44.1 kHz stereo, %.1f MB; %d runs\n", audio, size / 1e6, runs
    printf "median: %.3f s wall, %.3f s CPU\n", w, c
    printf "speed: %.0f x realtime (audio seconds per CPU second)\n", audio / c
    printf "peak memory: %.1f MiB\n", peak / 1024
  }'
