#!/usr/bin/env bash
# A fuzzing campaign: builds the `fuzz` preset, runs the named targets side by
# side for a fixed time on scratch copies of their corpora, and prints per
# target the executions, executions per second (in all and per core), the
# corpus size and the findings.
#
#   fuzz/campaign.sh TARGET... --minutes M --cores N [--merge]
#
# TARGET is a target's name with or without its fuzz_ prefix, or `all`. The
# cores are shared out among the targets: one libFuzzer process per core
# (-jobs and -workers), the processes of a target sharing its scratch corpus;
# with fewer cores than targets they run in turns of M minutes each.
# Every finding (crash, timeout, leak, out-of-memory) is copied into
# fuzz/regressions/<target>/, where the replay tests run it. With --merge,
# what the run found is merged into fuzz/corpus/<target>/ and the corpus is
# minimised: the named seeds (from make_seeds.cpp) stay, the inputs named by
# their hash are replaced by the smallest set that keeps every feature.
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS="convert convert_threads symbols huffman_tree kernels api"
# The largest input each target is given (its inputs' layouts need no more).
max_len() {
  case $1 in
    symbols) echo 8192 ;;
    huffman_tree) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

usage() {
  echo "usage: fuzz/campaign.sh TARGET... --minutes M --cores N [--merge]" >&2
  echo "targets: $ALL_TARGETS (or all)" >&2
  exit 2
}

targets=()
minutes=""
cores=""
merge=0
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=${2:-}; shift 2 || usage ;;
    --cores) cores=${2:-}; shift 2 || usage ;;
    --merge) merge=1; shift ;;
    all) targets+=($ALL_TARGETS); shift ;;
    -*) usage ;;
    *) targets+=("${1#fuzz_}"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] && [ -n "$minutes" ] && [ -n "$cores" ] || usage
case "$minutes$cores" in *[!0-9]*) usage ;; esac
[ "$minutes" -gt 0 ] && [ "$cores" -gt 0 ] || usage
for t in "${targets[@]}"; do
  case " $ALL_TARGETS " in *" $t "*) ;; *) echo "campaign: no target $t" >&2; usage ;; esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-campaign.XXXXXX")
# The campaign runs copies of the targets: libFuzzer starts each new job from
# the file, which a rebuild meanwhile must not change.
bin=$scratch/bin
mkdir -p "$bin"
cp build/fuzz/fuzz/fuzz_* "$bin/"
echo "campaign: ${targets[*]} for $minutes min on $cores cores; scratch in $scratch"

# Workers per target: the cores shared out, at least one each.
count=${#targets[@]}
declare -A workers
for i in "${!targets[@]}"; do
  if [ "$cores" -ge "$count" ]; then
    workers[${targets[$i]}]=$(( cores / count + (i < cores % count ? 1 : 0) ))
  else
    workers[${targets[$i]}]=1
  fi
done

run_target() {
  local t=$1 dir=$scratch/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp fuzz/corpus/"$t"/* fuzz/regressions/"$t"/* "$dir/corpus/" 2>/dev/null || true
  # Each process writes fuzz-<n>.log in the target's folder; one that finds
  # something stops there (its finding kept), the others go on.
  (cd "$dir" && nice "$bin/fuzz_$t" -jobs="${workers[$t]}" -workers="${workers[$t]}" \
     -max_total_time=$(( minutes * 60 )) -timeout=10 -max_len="$(max_len "$t")" \
     -print_final_stats=1 -artifact_prefix="$dir/artifacts/" corpus \
     >"$dir/log" 2>&1) || echo "campaign: fuzz_$t exited with $? (see $dir)" >&2
}

# In turns of at most `cores` targets when there are more targets than cores.
turn=()
for t in "${targets[@]}"; do
  run_target "$t" &
  turn+=($!)
  if [ ${#turn[@]} -ge "$cores" ]; then
    wait "${turn[@]}"
    turn=()
  fi
done
[ ${#turn[@]} -eq 0 ] || wait "${turn[@]}"

is_hash_name() { [[ $1 =~ ^[0-9a-f]{40}$ ]]; }

if [ "$merge" -eq 1 ]; then
  for t in "${targets[@]}"; do
    dir=$scratch/$t
    kept=$dir/merged
    mkdir -p "$kept"
    for f in fuzz/corpus/"$t"/*; do
      [ -e "$f" ] && ! is_hash_name "$(basename "$f")" && cp "$f" "$kept/"
    done
    nice "$bin/fuzz_$t" -merge=1 "$kept" fuzz/corpus/"$t" "$dir/corpus" >"$dir/merge.log" 2>&1 ||
      { echo "campaign: merging fuzz_$t failed (see $dir/merge.log)" >&2; exit 1; }
    for f in fuzz/corpus/"$t"/*; do
      is_hash_name "$(basename "$f")" && rm "$f"
    done
    for f in "$kept"/*; do
      is_hash_name "$(basename "$f")" && cp "$f" fuzz/corpus/"$t"/
    done
  done
fi

findings=0
printf '\n%-16s %8s %13s %10s %13s %16s %9s\n' target workers executions "exec/s" "exec/s/core" corpus findings
for t in "${targets[@]}"; do
  dir=$scratch/$t
  # Each process's final count, or its last status line when it stopped on
  # a finding.
  execs=0
  for log in "$dir"/fuzz-*.log; do
    [ -e "$log" ] || continue
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$n" ] || n=$( (grep -o '^#[0-9]*' "$log" || true) | tail -1 | tr -d '#')
    execs=$(( execs + ${n:-0} ))
  done
  seconds=$(( minutes * 60 ))
  per_second=$(( execs / seconds ))
  per_core=$(( per_second / workers[$t] ))
  if [ "$merge" -eq 1 ]; then corpus_dir=fuzz/corpus/$t; else corpus_dir=$dir/corpus; fi
  files=$(find "$corpus_dir" -type f ! -name '.*' | wc -l)
  bytes=$(find "$corpus_dir" -type f ! -name '.*' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  found=0
  for f in "$dir"/artifacts/crash-* "$dir"/artifacts/timeout-* "$dir"/artifacts/leak-* \
           "$dir"/artifacts/oom-*; do
    [ -e "$f" ] || continue
    found=$(( found + 1 ))
    cp "$f" fuzz/regressions/"$t"/
  done
  findings=$(( findings + found ))
  printf '%-16s %8d %13d %10d %13d %9d/%-6s %9d\n' "$t" "${workers[$t]}" "$execs" "$per_second" \
    "$per_core" "$files" "$(( bytes / 1024 ))K" "$found"
done
if [ "$findings" -gt 0 ]; then
  echo "campaign: $findings findings, kept in fuzz/regressions/<target>/ (logs in $scratch)"
  exit 1
fi
echo "campaign: no findings"
