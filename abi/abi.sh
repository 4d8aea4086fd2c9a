#!/usr/bin/env bash
# abi/abi.sh check LIBRARY   compare LIBRARY with the committed baseline
# abi/abi.sh update LIBRARY  write LIBRARY's interface as the new baseline
#
# The baseline, abi/SONAME.abi (abi/libtamrak.so.1.abi), is the interface of
# the shared library as abidw (Debian's abigail-tools) reads it from the
# library's debug information: the exported functions and the types the
# public headers define, nothing the compiler or the C library brings along.
# `check` compares it with LIBRARY's and fails on any change but an added
# function (a function removed or retyped, a public record's layout changed);
# an addition is shown and passes, and is the moment for `update` and a
# minor version step.
#
# An incompatible change needs a new major version: raise the project
# version's major (the SONAME follows it, libtamrak.so.N), then `update`
# writes abi/libtamrak.so.N.abi; remove the old baseline.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
headers=$source/include/tamrak
suppressions=$here/suppressions.abignore

if [ $# -ne 2 ] || { [ "$1" != check ] && [ "$1" != update ]; }; then
  echo "usage: abi/abi.sh check|update LIBRARY" >&2
  exit 2
fi
library=$2
soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
baseline=$here/$soname.abi

# The interface as it is written down: no source lines, source paths within
# the repository, type ids made from the types themselves, so that the file
# changes only with the interface.
dump() {
  abidw --headers-dir "$headers" --exported-interfaces-only --drop-private-types \
    --drop-undefined-syms --suppressions "$suppressions" --no-corpus-path --no-comp-dir-path \
    --no-show-locs --type-id-style hash "$library" |
    sed "s|path='$source/|path='|" > "$1"
}

if [ "$1" = update ]; then
  dump "$baseline"
  echo "abi: wrote $baseline"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "abi: no baseline for $soname (abi/abi.sh update writes it)"
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dump "$scratch/current.abi"
# abidiff's exit status is a set of bits: 1 an error, 2 a usage error, 4 a
# change, 8 a change it knows to be incompatible. A changed type (a field
# moved, a parameter retyped) is only "a change" to it, so any change but an
# added function fails: the first comparison leaves additions out.
status=0
abidiff --no-added-syms --suppressions "$suppressions" --no-default-suppression \
  "$baseline" "$scratch/current.abi" > "$scratch/report" || status=$?
if (( status != 0 )); then
  cat "$scratch/report"
  if (( status & 12 )); then
    echo "abi: $library breaks the ABI of $(basename "$baseline"); see abi/abi.sh for what that asks"
  else
    echo "abi: abidiff failed (status $status)"
  fi
  exit 1
fi
abidiff --suppressions "$suppressions" --no-default-suppression \
  "$baseline" "$scratch/current.abi" > "$scratch/report" || status=$?
if (( status & 3 )); then
  cat "$scratch/report"
  echo "abi: abidiff failed (status $status)"
  exit 1
fi
if (( status != 0 )); then
  cat "$scratch/report"
  echo "abi: compatible additions to $(basename "$baseline"); abi/abi.sh update records them"
else
  echo "abi: $library keeps the ABI of $(basename "$baseline")"
fi
