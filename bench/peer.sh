#!/usr/bin/env bash
# Peer benchmark: tamrak against widely used decoders of other formats on the
# same music, one thread each. Not part of the tests.
#
# The music is the four songs of Debian's package fretsonfire-songs-muldjord
# (Ogg Vorbis, 44.1 kHz stereo, about 13 minutes), joined and cut to 600 s
# and decoded to WAV by ffmpeg. From that WAV:
# - miotool encodes two MIO streams (about 150 kbps, position degree 11):
#   one with a fresh entropy model in every packet (the default) and one
#   whose model is kept from the first packet on (--keep-model); and one
#   whose scale code changes from block to block (--vary-scale), as in
#   streams of encoders that choose it per block;
# - ffmpeg encodes Ogg Vorbis (160 kbps), AAC (its own encoder, 160 kbps)
#   and MP3 (LAME, 160 kbps), and flac a FLAC file (its default level).
# The decoders, each writing a WAV into the same folder:
#   tamrak (TAMRAK_THREADS=1) on each MIO stream, `ffmpeg -threads 1` on
#   the Vorbis and the AAC file, mpg123 on the MP3, `flac -d` on the FLAC.
#
# It prints:
# - CPU time (user + system, by GNU time) from paired rounds: every round
#   runs each decoder once, one after the other, and divides each one's CPU
#   time by that of ffmpeg's Vorbis decoder in the same round, so that the
#   machine's drifting speed cancels; the median ratio over the rounds, its
#   lowest and highest, and the median CPU seconds;
# - instructions per audio second for every decoder: callgrind's counts on a
#   10 s and a 30 s clip (both from 60 s into the music, encoded the same
#   way), the slope between them, so that start-up costs drop out;
# - for tamrak on the fresh-model stream, the same slope per decoding stage
#   and for the costliest functions.
#
# Inputs are made once and kept in build/peer_bench (outside the sources,
# shared by every build); delete it to make them again.
#
# Usage: bench/peer.sh [BUILD_DIR] [ROUNDS]   (default: build/release, 10)
# Needs a release build (cmake --workflow --preset release), ffmpeg, mpg123,
# flac, GNU time, valgrind and the package fretsonfire-songs-muldjord.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
rounds=${2:-10}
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
for tool in ffmpeg mpg123 flac valgrind callgrind_annotate; do
  command -v "$tool" >/dev/null || fail "needs $tool (Debian packages ffmpeg, mpg123, flac, valgrind)"
done
[ -x /usr/bin/time ] || fail "needs GNU time at /usr/bin/time (Debian package time)"
for name in $song_names; do
  [ -s "$songs/$name/song.ogg" ] || fail "$songs/$name/song.ogg missing (Debian package fretsonfire-songs-muldjord)"
done

cache=build/peer_bench
mkdir -p "$cache"
tamrak=$(realpath "$build/tamrak")
miotool=$(realpath "$build/miotool")

# make OUTPUT COMMAND...: runs COMMAND (which writes "$part") unless OUTPUT
# exists, then renames the part into place.
make_file() {
  local output=$1
  shift
  if [ ! -s "$output" ]; then
    echo "making $output ..." >&2
    part="$output.part.${output##*.}"
    "$@"
    mv "$part" "$output"
  fi
}

wav=$cache/music.wav
inputs=()
for name in $song_names; do inputs+=(-i "$songs/$name/song.ogg"); done
make_file "$wav" ffmpeg -v error -y "${inputs[@]}" \
  -filter_complex '[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1[a]' -map '[a]' \
  -t "$seconds" -ar 44100 -ac 2 -c:a pcm_s16le "$cache/music.wav.part.wav"
for clip in 10 30; do
  make_file "$cache/clip$clip.wav" \
    ffmpeg -v error -y -ss 60 -t "$clip" -i "$wav" -c:a pcm_s16le "$cache/clip$clip.wav.part.wav"
done

# The encoded files of one source WAV: NAME.mio, NAME_kept.mio,
# NAME_vary.mio, NAME.ogg, NAME.m4a, NAME.mp3, NAME.flac.
encode_all() {  # encode_all NAME
  local source=$cache/$1.wav base=$cache/$1
  make_file "$base.mio" "$miotool" encode --scale-code "$scale_code" "$source" "$base.mio.part.mio"
  make_file "$base"_kept.mio "$miotool" encode --keep-model --scale-code "$scale_code" "$source" \
    "$base"_kept.mio.part.mio
  make_file "$base"_vary.mio "$miotool" encode --vary-scale --scale-code "$scale_code" "$source" \
    "$base"_vary.mio.part.mio
  make_file "$base.ogg" ffmpeg -v error -y -i "$source" -c:a libvorbis -b:a 160k "$base.ogg.part.ogg"
  make_file "$base.m4a" ffmpeg -v error -y -i "$source" -c:a aac -b:a 160k "$base.m4a.part.m4a"
  make_file "$base.mp3" ffmpeg -v error -y -i "$source" -c:a libmp3lame -b:a 160k "$base.mp3.part.mp3"
  make_file "$base.flac" flac -s -f -o "$base.flac.part.flac" "$source"
}
for name in music clip10 clip30; do encode_all "$name"; done

# The decoders: a label and a command line with IN and OUT for the paths.
labels=("tamrak, fresh model in every packet" "tamrak, kept model (--keep-model)"
  "tamrak, scale code changing every block (--vary-scale)"
  "ffmpeg -threads 1, Vorbis" "ffmpeg -threads 1, AAC" "mpg123, MP3" "flac -d, FLAC")
suffixes=(.mio _kept.mio _vary.mio .ogg .m4a .mp3 .flac)
command_of() {  # command_of INDEX IN OUT
  case $1 in
    0 | 1 | 2) echo "$tamrak $2 $3" ;;
    3 | 4) echo "ffmpeg -v error -threads 1 -y -i $2 $3" ;;
    5) echo "mpg123 -q -w $3 $2" ;;
    6) echo "flac -d -s -f -o $3 $2" ;;
  esac
}
reference=3  # ffmpeg's Vorbis decoder
# One thread for tamrak, as the others get (they do not read it).
export TAMRAK_THREADS=1

kbps() { echo "$(stat -c %s "$1") $seconds" | awk '{ printf "%.0f", $1 * 8 / $2 / 1000 }'; }
echo "music: $seconds s of 44.1 kHz stereo"

# Paired rounds of CPU time.
times=$cache/times.txt
: >"$times"
for round in $(seq "$rounds"); do
  for i in "${!labels[@]}"; do
    # shellcheck disable=SC2046
    /usr/bin/time -f '%U %S' -o "$cache/time.one" \
      $(command_of "$i" "$cache/music${suffixes[$i]}" "$cache/out$i.wav") >/dev/null
    echo "$round $i $(cat "$cache/time.one")" >>"$times"
  done
done

# Instructions per audio second: both clips of every decoder under callgrind,
# all at once.
for i in "${!labels[@]}"; do
  for clip in 10 30; do
    # shellcheck disable=SC2046
    valgrind --tool=callgrind --callgrind-out-file="$cache/clip$clip.$i.callgrind" \
      $(command_of "$i" "$cache/clip$clip${suffixes[$i]}" "$cache/clip$clip.out$i.wav") \
      >/dev/null 2>&1 &
  done
done
wait
for i in "${!labels[@]}"; do
  for clip in 10 30; do
    callgrind_annotate --auto=no --inclusive=no --threshold=100 "$cache/clip$clip.$i.callgrind" \
      >"$cache/clip$clip.$i.functions"
  done
done
total() { awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' "$1"; }

echo
echo "| decoder | kbps | M instructions / audio s | CPU × ffmpeg Vorbis (median, lowest–highest) | CPU s (median) |"
echo "|:---|---:|---:|---:|---:|"
for i in "${!labels[@]}"; do
  slope=$(echo "$(total "$cache/clip10.$i.functions") $(total "$cache/clip30.$i.functions")" |
    awk '{ printf "%.1f", ($2 - $1) / 20e6 }')
  awk -v i="$i" -v reference="$reference" -v label="${labels[$i]}" -v slope="$slope" \
    -v kbps="$(kbps "$cache/music${suffixes[$i]}")" '
    function median(a, n,    k, j, t) {
      for (k = 2; k <= n; ++k) for (j = k; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { cpu[$1, $2] = $3 + $4; if ($1 > rounds) rounds = $1 }
    END {
      low = 1e9; high = 0
      for (r = 1; r <= rounds; ++r) {
        ratio[r] = cpu[r, i] / cpu[r, reference]; own[r] = cpu[r, i]
        if (ratio[r] < low) low = ratio[r]
        if (ratio[r] > high) high = ratio[r]
      }
      printf "| %s | %s | %s | %.2f (%.2f–%.2f) | %.3f |\n", label, kbps, slope, median(ratio, rounds), low, high, median(own, rounds)
    }' "$times"
done
echo "($rounds paired rounds; instructions: callgrind, 30 s clip minus 10 s clip, over 20 s)"
echo

# Per function of tamrak on the fresh-model stream: the slope of its own
# instructions between the clips. Stages are found by function name; what no
# pattern names is "other".
awk '
  function stage(f) {
    if (f ~ /rotation/) return "rotations"
    if (f ~ /butterfly_overlap|butterfly_halves|overlap_pairs/) return "butterflies and overlap"
    if (f ~ /dequantize|reciprocal|weight_segment|segment\(|scale\(float|scale_products|fill_curve/) return "dequantization"
    if (f ~ /pcm16|convert\(short|round_to_nearest/) return "PCM conversion"
    if (f ~ /_dct|dct_|forward_|inverse_fast|inverse_avx2|inverse_four|inverse_reference|cosine_table|running_subtractions|butterfly\(|split_odd_even/) return "inverse DCT"
    if (f ~ /tree_reorder|tree_add|tree_halve|tree_count|huffman|Huffman/) return "tree reorder and new symbols"
    if (f ~ /symbol|get_bit|bit_stream|load_word|gamma|read_tree|walk/) return "symbol loop (walk, count, bits, zero runs)"
    if (f ~ /coefficient|rebuild|decode_lossy_packet|packet/) return "coefficient assembly and packet"
    if (f ~ /finish_record|write_samples|clip/) return "clip count and write"
    if (f ~ /_block\(/) return "block schedule"
    return "other (C library, files, start-up)"
  }
  /PROGRAM TOTALS/ { next }
  / \(.*%\)  / {
    count = $1; gsub(",", "", count)
    name = $0; sub(/^[^)]*\)  /, "", name); sub(/ \[[^]]*\]$/, "", name); sub(/^[^:]*:/, "", name)
    if (FILENAME ~ /clip10/) short[name] += count; else long[name] += count
    names[name] = 1
  }
  END {
    for (n in names) {
      s = (long[n] - short[n]) / 20e6
      per_stage[stage(n)] += s
      per_function[n] = s
    }
    print "tamrak (fresh model) per stage (M instructions per audio second):"
    for (k in per_stage) printf "  %6.2f  %s\n", per_stage[k], k | "sort -rn"
    close("sort -rn")
    print "costliest functions (M instructions per audio second):"
    for (n in per_function) if (per_function[n] >= 0.1) printf "  %6.2f  %s\n", per_function[n], substr(n, 1, 100) | "sort -rn | head -15"
    close("sort -rn | head -15")
  }' "$cache/clip10.0.functions" "$cache/clip30.0.functions"
