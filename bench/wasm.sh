#!/usr/bin/env bash
# The WebAssembly decoder against the native one: the 600 s music stream of
# bench/peer.sh (made the same way, kept in build/peer_bench) decoded to WAV
# bytes under node (decode() and toWav() in one process, the module compiled
# beforehand; with and without WebAssembly SIMD), and by the native `tamrak`
# with one thread (TAMRAK_THREADS=1; its best kernels and the plain ones),
# timed by hyperfine. Prints each mean wall time, the ratios to native, and
# whether every output has the same SHA-256. Not part of the tests.
#
# Usage: bench/wasm.sh [BUILD_DIR] [RUNS]   (default: build/release, 5)
# Needs a release build (cmake --workflow --preset release, which builds the
# page into BUILD_DIR/site), node, ffmpeg, hyperfine and the package
# fretsonfire-songs-muldjord.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-5}
seconds=600
scale_code=7600  # as bench/peer.sh: about 150 kbps on this music
songs=/usr/share/games/fretsonfire/data/songs/muldjord
song_names="armygeddon chaos_god internal_degeneration mutilated_mime"

fail() {
  echo "wasm.sh: error: $*" >&2
  exit 1
}
for program in tamrak miotool; do
  [ -x "$build/$program" ] || fail "$build/$program: not built (run cmake --workflow --preset release)"
done
[ -s "$build/site/tamrak.js" ] || fail "$build/site: no web page built (the release preset builds it)"
for tool in node ffmpeg hyperfine; do
  command -v "$tool" >/dev/null || fail "needs $tool (Debian packages nodejs, ffmpeg, hyperfine)"
done

cache=build/peer_bench
mkdir -p "$cache"
wav=$cache/music.wav
mio=$cache/music_s$scale_code.mio
if [ ! -s "$wav" ]; then
  for name in $song_names; do
    [ -s "$songs/$name/song.ogg" ] || fail "$songs/$name/song.ogg missing (Debian package fretsonfire-songs-muldjord)"
  done
  echo "making $wav ..." >&2
  inputs=()
  for name in $song_names; do inputs+=(-i "$songs/$name/song.ogg"); done
  ffmpeg -v error -y "${inputs[@]}" \
    -filter_complex '[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1[a]' -map '[a]' \
    -t "$seconds" -ar 44100 -ac 2 -c:a pcm_s16le "$wav.part.wav"
  mv "$wav.part.wav" "$wav"
fi
if [ ! -s "$mio" ]; then
  echo "making $mio ..." >&2
  "$build/miotool" encode --scale-code "$scale_code" "$wav" "$mio.part"
  mv "$mio.part" "$mio"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$scratch/native.json" \
  -n native "TAMRAK_THREADS=1 $build/tamrak $mio $scratch/native.wav" \
  -n native_plain "TAMRAK_THREADS=1 TAMRAK_KERNELS=plain $build/tamrak $mio $scratch/plain.wav" \
  >/dev/null
native_mean() {
  node -e 'const r = require(process.argv[1]).results.find((x) => x.command === process.argv[2]);
           console.log(r.mean.toFixed(3))' "$scratch/native.json" "$1"
}
native=$(native_mean native)
native_plain=$(native_mean native_plain)
read -r simd simd_best simd_sha < <(node bench/wasm_decode.mjs "$build/site" "$mio" "$runs" simd)
read -r plain plain_best plain_sha < <(node bench/wasm_decode.mjs "$build/site" "$mio" "$runs" plain)
native_sha=$(sha256sum "$scratch/native.wav" | cut -d' ' -f1)
plain_native_sha=$(sha256sum "$scratch/plain.wav" | cut -d' ' -f1)

ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }
echo "music: $seconds s of 44.1 kHz stereo, $(stat -c %s "$mio") bytes of MIO; mean of $runs runs"
echo "native tamrak, 1 thread:          ${native} s"
echo "native tamrak, plain kernels:     ${native_plain} s"
echo "WebAssembly with SIMD (node):     ${simd} s  ($(ratio "$simd" "$native")x native, $(ratio "$simd" "$native_plain")x native plain)"
echo "WebAssembly without SIMD (node):  ${plain} s  ($(ratio "$plain" "$native")x native, $(ratio "$plain" "$native_plain")x native plain)"
if [ "$simd_sha" = "$native_sha" ] && [ "$plain_sha" = "$native_sha" ] && [ "$plain_native_sha" = "$native_sha" ]; then
  echo "outputs: all the same WAV (SHA-256 $native_sha)"
else
  echo "outputs differ: native $native_sha, native plain $plain_native_sha, simd $simd_sha, plain $plain_sha"
  exit 1
fi
