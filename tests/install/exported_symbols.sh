#!/usr/bin/env bash
# exported_symbols.sh LIBRARY HEADER
# Checks that the shared LIBRARY is named libtamrak.so.1 in its dynamic
# section and exports exactly the functions HEADER declares with TAMRAK_API,
# each under the version node TAMRAK_1: no internal symbol, no standard
# library template code, and none of the public functions missing.
set -euo pipefail
library=$1
header=$2

soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$soname" != libtamrak.so.1 ]; then
  echo "SONAME is '$soname', not libtamrak.so.1"
  exit 1
fi

# Every defined dynamic symbol with its version; the version node itself is
# the one absolute symbol.
exported=$(nm -D --defined-only --with-symbol-versions "$library" | awk '$2 != "A" {print $3}' | sort)
unversioned=$(grep -v '@@TAMRAK_1$' <<< "$exported" || true)
if [ -n "$unversioned" ]; then
  echo "exported outside the version node TAMRAK_1:"
  echo "$unversioned"
  exit 1
fi
exported=$(sed 's/@@TAMRAK_1$//' <<< "$exported" | sed '/^$/d')
declared=$({ grep -o '^TAMRAK_API[^(]*(' "$header" || true; } | sed 's/.*[^A-Za-z0-9_]\([A-Za-z0-9_]*\)[[:space:]]*($/\1/' | sort -u | sed '/^$/d')

if [ "$exported" != "$declared" ]; then
  echo "exported and declared functions differ (< exported only, > declared only):"
  diff <(sed "/^$/d" <<< "$exported") <(sed "/^$/d" <<< "$declared") | grep '^[<>]' || true
  exit 1
fi
echo "libtamrak.so.1 exports the $(grep -c . <<< "$declared") functions the header declares, nothing else"
