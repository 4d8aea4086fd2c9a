#!/usr/bin/env bash
# The page's memory on long files: the 600 s stream of bench/make_stream.sh,
# and 60 min and 3 h made from it by repeating its records (every packet
# starts a fresh model, so the copies decode on), converted in headless
# Chromium by bench/web_memory.py: peak and after "Clear list", against the
# WAV's size. Not part of the tests.
#
# Usage: bench/web_memory.sh [SITE_DIR [all] [check]]   (default:
# build/release/site; "all" adds the 3-hour stream, "check" also compares each
# download with tamrak's WAV)
set -euo pipefail
cd "$(dirname "$0")/.."
site=${1:-build/release/site}
stream=$(bench/make_stream.sh build/release)
repeat() {  # repeat COPIES OUT: the stream's records COPIES times over
  [ -s "$2" ] || python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[3], "wb").write(data[:188] + data[188:] * int(sys.argv[2]))' "$stream" "$1" "$2"
}
repeat 6 bench/cache/web_60min.mio
check=()
streams=("$stream" bench/cache/web_60min.mio)
for option in "${@:2}"; do
  case $option in
    check) check=(--check) ;;
    all)
      repeat 18 bench/cache/web_3h.mio
      streams+=(bench/cache/web_3h.mio)
      ;;
    *) echo "web_memory.sh: $option: neither all nor check" >&2; exit 2 ;;
  esac
done
exec /usr/bin/python3 bench/web_memory.py "${check[@]}" "$site" "${streams[@]}"
