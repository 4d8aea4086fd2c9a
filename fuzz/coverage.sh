#!/usr/bin/env bash
# What the committed fuzz corpora reach: builds the replay mains with clang's
# source-based coverage (the `coverage` preset), runs each over its target's
# corpus and regressions, and prints line and branch coverage per folder of
# the library (the decoding core first), then per file of the core below a
# line coverage of 100 %.
#
#   fuzz/coverage.sh [--html DIR]
#
# With --html, llvm-cov also writes its annotated sources to DIR (index.html),
# where every line that no input runs is marked.
set -euo pipefail
cd "$(dirname "$0")/.."

html=""
if [ "${1:-}" = "--html" ] && [ -n "${2:-}" ]; then
  html=$2
elif [ $# -gt 0 ]; then
  echo "usage: fuzz/coverage.sh [--html DIR]" >&2
  exit 2
fi

TARGETS="convert convert_threads symbols huffman_tree kernels api"
CORE="bitstream decoder transform format api"
cmake --preset coverage >/dev/null
replays=()
for t in $TARGETS; do replays+=("fuzz_${t}_replay"); done
cmake --build --preset coverage --target "${replays[@]}"

profiles=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-coverage.XXXXXX")
objects=()
for t in $TARGETS; do
  replay=build/coverage/tests/fuzz/fuzz_${t}_replay
  LLVM_PROFILE_FILE="$profiles/$t-%p.profraw" "$replay" fuzz/corpus/"$t" fuzz/regressions/"$t" \
    >/dev/null
  objects+=(-object "$replay")
done
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"

# The library's own sources: everything but the tests, the fuzz targets and
# the encoder (which only makes the seeds).
ignore="^($PWD/(tests|fuzz|encoder)/|/usr/)"
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$profiles/all.profdata" \
  -ignore-filename-regex="$ignore" >"$profiles/report.txt"
if [ -n "$html" ]; then
  llvm-cov-14 show "${objects[@]:1}" -instr-profile="$profiles/all.profdata" \
    -ignore-filename-regex="$ignore" -format=html -output-dir="$html"
  echo "annotated sources: $html/index.html"
fi

# Report columns: file, regions (total, missed, %), functions (3), lines
# (total, missed, %), branches (total, missed, %).
root="$PWD/"
awk -v root="$root" -v core="$CORE" '
  $1 ~ /\.(cpp|h)$/ && NF >= 13 {
    file = $1; sub("^" root, "", file)
    folder = file; sub("/.*", "", folder)
    lines[folder] += $8; lines_missed[folder] += $9
    branches[folder] += $11; branches_missed[folder] += $12
    if (index(" " core " ", " " folder " ") && $9 > 0) {
      partial[file] = sprintf("%6.1f %%  %4d of %4d lines not run", 100 * ($8 - $9) / $8, $9, $8)
    }
    if ($8 > 0) seen[folder] = 1
  }
  function pct(total, missed) { return total == 0 ? "     -" : sprintf("%5.1f %%", 100 * (total - missed) / total) }
  function row(f) {
    printf "%-12s %8s  (%5d lines)   %8s  (%5d branches)\n", f, pct(lines[f], lines_missed[f]), lines[f],
           pct(branches[f], branches_missed[f]), branches[f]
  }
  END {
    printf "%-12s %8s %15s   %8s\n", "folder", "lines", "", "branches"
    n = split(core, c, " ")
    for (i = 1; i <= n; i++) { if (c[i] in seen) row(c[i]); else printf "%-12s not reached\n", c[i] }
    for (f in seen) if (!index(" " core " ", " " f " ")) other[f] = 1
    for (f in other) row(f)
    printf "\nfiles of the core below 100 %% of lines:\n"
    for (f in partial) printf "  %-42s %s\n", f, partial[f]
  }' "$profiles/report.txt"
rm -rf "$profiles"
