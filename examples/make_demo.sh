#!/bin/sh
# Remakes examples/demo.mio: the synthesized demo signal (4 seconds of
# 44.1 kHz stereo, tools/demo_signal.cpp) encoded with miotool's defaults.
# Usage: examples/make_demo.sh [BUILD_DIR]   (default: build/release)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/demo_signal" "$scratch/demo.wav" --seconds 4 --rate 44100 --channels 2
"$build/miotool" encode "$scratch/demo.wav" examples/demo.mio
