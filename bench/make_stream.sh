#!/usr/bin/env bash
# Makes the benchmarks' 10-minute 44.1 kHz stereo stream once, with the
# project's encoder from the synthesized demo signal (tools/demo_signal.cpp,
# miotool's default options), keeps it in bench/cache/ and prints its path.
# With `kept`, the same signal encoded with --keep-model: one entropy model
# from the first packet to the last. Delete that folder to make them again.
#
# Usage: bench/make_stream.sh BUILD_DIR [kept]   (run from the repository's top)
set -euo pipefail

build=$1
variant=${2:-}
seconds=600
rate=44100

for program in tamrak miotool demo_signal; do
  if [ ! -x "$build/$program" ]; then
    echo "make_stream.sh: $build/$program: error: not built (run cmake --workflow --preset release)" >&2
    exit 1
  fi
done

cache=bench/cache
encode_options=()
case $variant in
  "") stream=$cache/whole_file_${seconds}s_${rate}_stereo.mio ;;
  kept)
    stream=$cache/whole_file_${seconds}s_${rate}_stereo_kept.mio
    encode_options=(--keep-model)
    ;;
  *)
    echo "make_stream.sh: $variant: error: the variant is kept or nothing" >&2
    exit 1
    ;;
esac
mkdir -p "$cache"
if [ ! -s "$stream" ]; then
  echo "making $stream ..." >&2
  "$build/demo_signal" "$cache/signal.wav" --seconds "$seconds" --rate "$rate" --channels 2 >&2
  "$build/miotool" encode "${encode_options[@]}" "$cache/signal.wav" "$stream.part" >&2
  mv "$stream.part" "$stream"
  rm -f "$cache/signal.wav"
fi
echo "$stream"
