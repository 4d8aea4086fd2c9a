#!/usr/bin/env bash
# alternating_reads.sh PROGRAM STREAM SCRATCH
# Reads alternating between int16 and float every 7 frames cost about what
# int16 reads do (each packet is synthesized once more, not once per change
# of kind): the instructions callgrind counts for the two, in the same run.
set -euo pipefail
program=$1 stream=$2 scratch=$3
mkdir -p "$scratch"
count() {
  valgrind --tool=callgrind --callgrind-out-file="$scratch/$1.out" "$program" "$stream" "$1" \
    > "$scratch/$1.frames" 2> "$scratch/$1.log"
  sed -n 's/^summary: \([0-9]*\)$/\1/p' "$scratch/$1.out"
}
straight=$(count straight)
alternating=$(count alternating)
cmp -s "$scratch/straight.frames" "$scratch/alternating.frames" ||
  { echo "the two read different frame counts"; exit 1; }
echo "instructions: int16 reads $straight, alternating reads $alternating"
# Twice the synthesis at most, which is under half of the decoding.
if (( alternating * 10 > straight * 16 )); then
  echo "alternating reads cost more than 1.6 times int16 reads"
  exit 1
fi
