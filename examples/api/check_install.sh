#!/usr/bin/env bash
# check_install.sh BUILD_DIR STREAM...
# Installs BUILD_DIR into a scratch prefix, builds the API example against the
# installed package twice (its CMake project through find_package, then one
# compiler call with pkg-config's flags) and checks on each STREAM that both
# write exactly the samples of the data chunk that the installed tamrak
# writes (its WAV output after the 44-byte header).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
cmake -S "$here" -B "$scratch/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$scratch/cmake" > /dev/null
pc_file=$(find "$prefix" -name tamrak.pc)
# shellcheck disable=SC2046  # the flags are meant to split
"${CXX:-c++}" -std=c++20 -O2 "$here/api_example.cpp" -o "$scratch/pkg_config_example" -static \
  $(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --static --cflags --libs tamrak)

for stream in "$@"; do
  "$prefix/bin/tamrak" "$stream" "$scratch/out.wav" > /dev/null
  tail -c +45 "$scratch/out.wav" > "$scratch/expected.pcm"
  test -s "$scratch/expected.pcm"
  for example in "$scratch/cmake/api_example" "$scratch/pkg_config_example"; do
    "$example" "$stream" "$scratch/out.pcm"
    cmp "$scratch/expected.pcm" "$scratch/out.pcm"
  done
done
echo "install: the example built through find_package and pkg-config matches tamrak on $# streams"
