#!/usr/bin/env bash
# Peer benchmark: tamrak against ffmpeg's Vorbis decoder on the same music,
# one thread each. Not part of the tests.
#
# The music is the four songs of Debian's package fretsonfire-songs-muldjord
# (Ogg Vorbis, 44.1 kHz stereo, about 13 minutes), joined and cut to 600 s
# and decoded to WAV by ffmpeg. From that WAV, miotool encodes the MIO
# stream (about 150 kbps, position degree 11, a fresh model in every packet)
# and ffmpeg the Vorbis file the peer decodes (160 kbps, the songs' own
# rate), so both decoders read the same 600 s of music.
#
# It prints:
# - the CPU time (user + system, mean over the runs) of `tamrak` on the MIO
#   and of `ffmpeg -threads 1` on the Ogg, timed by hyperfine in one run, and
#   their ratio (absolute times vary on a shared machine; the ratio less);
# - instructions per audio second: callgrind's counts on a 10 s and a 30 s
#   clip (both from 60 s into the music), the slope between them, so that
#   start-up costs drop out;
# - the same slope per decoding stage and for the costliest functions.
#
# Inputs are made once and kept in build/peer_bench (outside the sources,
# shared by every build); delete it to make them again.
#
# Usage: bench/peer.sh [BUILD_DIR] [RUNS]   (default: build/release, 10)
# Needs a release build (cmake --workflow --preset release), ffmpeg,
# hyperfine, valgrind and the package fretsonfire-songs-muldjord.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-10}
seconds=600
scale_code=7600  # about 150 kbps on this music
songs=/usr/share/games/fretsonfire/data/songs/muldjord
song_names="armygeddon chaos_god internal_degeneration mutilated_mime"

fail() {
  echo "peer.sh: error: $*" >&2
  exit 1
}
for program in tamrak miotool; do
  [ -x "$build/$program" ] || fail "$build/$program: not built (run cmake --workflow --preset release)"
done
for tool in ffmpeg hyperfine valgrind callgrind_annotate; do
  command -v "$tool" >/dev/null || fail "needs $tool (Debian packages ffmpeg, hyperfine, valgrind)"
done
for name in $song_names; do
  [ -s "$songs/$name/song.ogg" ] || fail "$songs/$name/song.ogg missing (Debian package fretsonfire-songs-muldjord)"
done

cache=build/peer_bench
mkdir -p "$cache"
wav=$cache/music.wav
ogg=$cache/music.ogg
mio=$cache/music_s$scale_code.mio

if [ ! -s "$wav" ]; then
  echo "making $wav ..." >&2
  inputs=()
  for name in $song_names; do inputs+=(-i "$songs/$name/song.ogg"); done
  ffmpeg -v error -y "${inputs[@]}" \
    -filter_complex '[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1[a]' -map '[a]' \
    -t "$seconds" -ar 44100 -ac 2 -c:a pcm_s16le "$wav.part.wav"
  mv "$wav.part.wav" "$wav"
fi
if [ ! -s "$ogg" ]; then
  echo "making $ogg ..." >&2
  ffmpeg -v error -y -i "$wav" -c:a libvorbis -b:a 160k "$ogg.part.ogg"
  mv "$ogg.part.ogg" "$ogg"
fi
encode() {  # encode WAV MIO
  if [ ! -s "$2" ]; then
    echo "making $2 ..." >&2
    "$build/miotool" encode --scale-code "$scale_code" "$1" "$2"
  fi
}
encode "$wav" "$mio"
for clip in 10 30; do
  if [ ! -s "$cache/clip$clip.wav" ]; then
    ffmpeg -v error -y -ss 60 -t "$clip" -i "$wav" -c:a pcm_s16le "$cache/clip$clip.part.wav"
    mv "$cache/clip$clip.part.wav" "$cache/clip$clip.wav"
  fi
  encode "$cache/clip$clip.wav" "$cache/clip${clip}_s$scale_code.mio"
done

kbps() { echo "$(stat -c %s "$1") $seconds" | awk '{ printf "%.0f", $1 * 8 / $2 / 1000 }'; }
echo "music: $seconds s of 44.1 kHz stereo; MIO $(kbps "$mio") kbps, Vorbis $(kbps "$ogg") kbps"

# Both write a WAV into the same folder. TAMRAK_THREADS=1: one thread, as
# ffmpeg gets.
hyperfine -N --warmup 1 --runs "$runs" --export-csv "$cache/times.csv" \
  -n tamrak "env TAMRAK_THREADS=1 $build/tamrak $mio $cache/out_tamrak.wav" \
  -n ffmpeg "ffmpeg -v error -threads 1 -y -i $ogg $cache/out_ffmpeg.wav" >&2
awk -F, -v runs="$runs" '
  NR > 1 { cpu[$1] = $5 + $6 }
  END {
    printf "CPU time (user + system, mean of %d runs): tamrak %.3f s, ffmpeg -threads 1 %.3f s\n",
           runs, cpu["tamrak"], cpu["ffmpeg"]
    printf "ratio: %.2f x the CPU time of ffmpeg -threads 1\n", cpu["tamrak"] / cpu["ffmpeg"]
  }' "$cache/times.csv"

for clip in 10 30; do
  TAMRAK_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$cache/clip$clip.callgrind" \
    "$build/tamrak" "$cache/clip${clip}_s$scale_code.mio" "$cache/clip$clip.out.wav" >/dev/null 2>&1
  callgrind_annotate --inclusive=no --threshold=100 "$cache/clip$clip.callgrind" \
    >"$cache/clip$clip.functions"
done

# Per function: the slope of its own instructions between the clips. Stages
# are found by function name; what no pattern names is "other".
awk '
  function stage(f) {
    if (f ~ /rotation/) return "rotations"
    if (f ~ /butterfly_overlap|butterfly_halves|overlap_pairs/) return "butterflies and overlap"
    if (f ~ /dequantize|reciprocal|weight_segment|segment\(|scale\(float|fill_curve/) return "dequantization"
    if (f ~ /pcm16|convert\(short|round_to_nearest/) return "PCM conversion"
    if (f ~ /_dct|dct_|forward_|inverse_fast|inverse_avx2|inverse_four|inverse_reference|cosine_table|running_subtractions|butterfly\(|split_odd_even/) return "inverse DCT"
    if (f ~ /tree|huffman|Huffman/) return "tree walk, count and reorder"
    if (f ~ /symbol|get_bit|bit_stream|load_word|gamma|read_tree/) return "symbol loop and bit reading"
    if (f ~ /coefficient|rebuild|decode_lossy_packet|packet/) return "coefficient assembly and packet"
    if (f ~ /_block\(/) return "block schedule"
    return "other (C library, files, start-up)"
  }
  /PROGRAM TOTALS/ { gsub(",", "", $1); total[FILENAME] = $1; next }
  / \(.*%\)  / {
    count = $1; gsub(",", "", count)
    name = $0; sub(/^[^)]*\)  /, "", name); sub(/ \[[^]]*\]$/, "", name); sub(/^[^:]*:/, "", name)
    if (FILENAME ~ /clip10/) short[name] += count; else long[name] += count
    names[name] = 1
  }
  END {
    for (f in total) if (f ~ /clip10/) t10 = total[f]; else t30 = total[f]
    printf "instructions per audio second (callgrind, 30 s clip minus 10 s clip): %.1f M\n", (t30 - t10) / 20e6
    for (n in names) {
      s = (long[n] - short[n]) / 20e6
      per_stage[stage(n)] += s
      per_function[n] = s
    }
    print "per stage (M instructions per audio second):"
    for (k in per_stage) printf "  %6.2f  %s\n", per_stage[k], k | "sort -rn"
    close("sort -rn")
    print "costliest functions (M instructions per audio second):"
    for (n in per_function) if (per_function[n] >= 0.1) printf "  %6.2f  %s\n", per_function[n], substr(n, 1, 100) | "sort -rn | head -15"
    close("sort -rn | head -15")
  }' "$cache/clip10.functions" "$cache/clip30.functions"
