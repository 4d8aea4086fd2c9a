#!/usr/bin/env bash
# Thread-count benchmark: tamrak converts the 10-minute 44.1 kHz stereo
# stream of whole_file.sh with 1, 2, 4 and 8 threads, with every core it
# may run on and with the default threads (TAMRAK_THREADS unset), and the
# same signal encoded with one entropy model kept from
# the first packet to the last (miotool encode --keep-model, whose packets
# can only be read one after the other) with 1 and 8 threads and every core,
# in one hyperfine run together with `cat` of the same output WAV into the
# same folder: the cost of only writing the output, the floor that no
# conversion can beat. The table at the end gives each command's time as a
# multiple of that floor (Relative). Not part of the tests.
#
# Usage: bench/threads.sh [BUILD_DIR] [OUT_DIR] [RUNS]
#   BUILD_DIR  default build/release
#   OUT_DIR    where the WAV files are written; default /dev/shm (a tmpfs)
#              when it exists, otherwise a scratch folder under bench/cache
#   RUNS       timed runs of each command; default 10
# Extra arguments for hyperfine go in HYPERFINE_OPTIONS (e.g. --export-json FILE).
# THREAD_COUNTS replaces the counts of the first stream (e.g. "$(seq 1 15)"
# for the whole curve); STREAM converts another stream in its place.
# Needs a release build (cmake --workflow --preset release) and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
out_root=${2:-}
runs=${3:-10}
seconds=600

if ! command -v hyperfine >/dev/null; then
  echo "threads.sh: error: needs hyperfine (Debian package hyperfine)" >&2
  exit 1
fi
stream=${STREAM:-$(bench/make_stream.sh "$build")}
kept_stream=$(bench/make_stream.sh "$build" kept)
cache=bench/cache

if [ -z "$out_root" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then out_root=/dev/shm; else out_root=$cache; fi
fi
scratch=$(mktemp -d "$out_root/tamrak-threads.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cores=$(nproc)
tamrak=$(realpath "$build/tamrak")
input=$(realpath "$stream")
kept_input=$(realpath "$kept_stream")
# The WAV that cat copies: the converter's own output of the same stream.
"$tamrak" "$input" "$scratch/source.wav" >/dev/null

thread_words() { if [ "$1" = 1 ]; then echo "1 thread"; else echo "$1 threads"; fi; }
commands=()
names=()
for threads in ${THREAD_COUNTS:-1 2 4 8 $cores}; do
  commands+=("TAMRAK_THREADS=$threads $tamrak $input $scratch/out.wav")
  names+=("tamrak, $(thread_words "$threads")")
done
commands+=("env -u TAMRAK_THREADS $tamrak $input $scratch/out.wav")
names+=("tamrak, default threads")
for threads in 1 8 "$cores"; do
  commands+=("TAMRAK_THREADS=$threads $tamrak $kept_input $scratch/out.wav")
  names+=("tamrak, kept model, $(thread_words "$threads")")
done
commands+=("cat $scratch/source.wav > $scratch/copy.wav")
names+=("cat of the output WAV (copy floor)")

hyperfine_args=(--warmup 2 --runs "$runs" --style basic)
for i in "${!commands[@]}"; do hyperfine_args+=(--command-name "${names[$i]}"); done
echo "stream: $seconds s of 44.1 kHz stereo, $(stat -c %s "$input") bytes" \
  "($(stat -c %s "$kept_input") with the model kept); output folder $out_root; $cores cores"
# shellcheck disable=SC2086
hyperfine "${hyperfine_args[@]}" --export-markdown "$scratch/times.md" ${HYPERFINE_OPTIONS:-} \
  "${commands[@]}"

# The table, its Relative column the multiple of the copy floor (the
# fastest command).
echo
cat "$scratch/times.md"
