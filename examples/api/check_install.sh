#!/usr/bin/env bash
# check_install.sh BUILD_DIR STREAM...
# Installs BUILD_DIR into a scratch prefix and builds the C example against
# the installed package four ways: its CMake project through find_package
# (Tamrak::tamrak, shared, and Tamrak::tamrak_static) and one C99 compiler
# call each with pkg-config's flags (shared, and fully static with
# `pkg-config --static`), compiles the manual's C examples and a C++11
# program that prints the loaded library's version, and links the static
# library into a shared object of its own. It checks that the HTML manual is
# installed, that each build is linked as it should be, and that on each
# STREAM every build (the shared one also with 4 decoding threads) and a
# Python ctypes script loading the installed libtamrak.so.1, and that shared
# object, write exactly the samples of the data chunk that the installed
# tamrak writes (its WAV output after the 44-byte header).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
# The HTML manual comes along: the front page and the header's reference.
for page in index.html tamrak_8h.html md_docs_library.html; do
  if [ ! -f "$prefix/share/doc/tamrak/html/$page" ]; then
    echo "the manual's $page is not installed in share/doc/tamrak/html"
    exit 1
  fi
done
cmake -S "$here" -B "$scratch/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$scratch/cmake" > /dev/null

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name tamrak.pc)")
if pkg-config --cflags tamrak | grep -q -- '-std='; then
  echo "tamrak.pc sets a language standard: $(pkg-config --cflags tamrak)"
  exit 1
fi
c_flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror -O2)
# shellcheck disable=SC2046  # the flags are meant to split
"${CC:-cc}" "${c_flags[@]}" "$here/api_example.c" -o "$scratch/pkg_config_shared" \
  $(pkg-config --cflags --libs tamrak) -Wl,-rpath,"$(pkg-config --variable=libdir tamrak)"
# shellcheck disable=SC2046
"${CC:-cc}" "${c_flags[@]}" -static "$here/api_example.c" -o "$scratch/pkg_config_static" \
  $(pkg-config --static --cflags --libs tamrak)

# The C examples of the README and the manual (docs/) compile against the
# installed header as they stand.
for page in "$here/../../README.md" "$here"/../../docs/*.md; do
  name=$(basename "$page" .md)
  awk -v dir="$scratch" -v name="$name" '/^```c$/ { n++; keep = 1; next } /^```$/ { keep = 0 }
    keep { print > (dir "/example_" name "_" n ".c") }' "$page"
done
examples=("$scratch"/example_*.c)
if [ ! -e "${examples[0]}" ]; then
  echo "no C example in README.md or docs/"
  exit 1
fi
for example in "${examples[@]}"; do
  # shellcheck disable=SC2046
  "${CC:-cc}" "${c_flags[@]}" -c "$example" -o "$scratch/example.o" $(pkg-config --cflags tamrak)
done

# A C++ program uses the same header (C++11 is enough) and gets the version
# of the library it loads, which is the package's.
printf '%s\n' '#include <tamrak/tamrak.h>' '#include <cstdio>' \
  'int main() { std::puts(tamrak_version_string()); }' > "$scratch/version.cpp"
# shellcheck disable=SC2046
"${CXX:-c++}" -std=c++11 -Wall -Wextra -Wpedantic -Werror "$scratch/version.cpp" \
  -o "$scratch/version" $(pkg-config --cflags --libs tamrak) \
  -Wl,-rpath,"$(pkg-config --variable=libdir tamrak)"
if [ "$("$scratch/version")" != "$(pkg-config --modversion tamrak)" ]; then
  echo "the loaded library says $("$scratch/version"), the package $(pkg-config --modversion tamrak)"
  exit 1
fi

# The static library is position-independent: it links into a shared object
# of someone else's (a plug-in, a language's extension module), which then
# carries the public functions itself.
libdir=$(pkg-config --variable=libdir tamrak)
"${CC:-cc}" -shared -o "$scratch/plugin.so" -Wl,--whole-archive "$libdir/libtamrak.a" \
  -Wl,--no-whole-archive -Wl,-z,defs -lstdc++ -lm
if readelf -d "$scratch/plugin.so" | grep -q 'libtamrak'; then
  echo "the plug-in loads the shared library"
  exit 1
fi

shared=("$scratch/cmake/api_example" "$scratch/pkg_config_shared")
static=("$scratch/cmake/api_example_static" "$scratch/pkg_config_static")
for example in "${shared[@]}"; do
  readelf -d "$example" | grep -q 'Shared library: \[libtamrak.so.1\]' ||
    { echo "$example does not load libtamrak.so.1"; exit 1; }
done
for example in "${static[@]}"; do
  if readelf -d "$example" | grep -q 'libtamrak'; then
    echo "$example loads the shared library"
    exit 1
  fi
done

# check COMMAND...: runs COMMAND, which writes out.pcm, and compares that
# with the expected samples.
check() {
  rm -f "$scratch/out.pcm"
  if ! "$@" 2> "$scratch/errors"; then
    echo "failed: $*"
    cat "$scratch/errors"
    exit 1
  fi
  cmp "$scratch/expected.pcm" "$scratch/out.pcm" || { echo "differs: $*"; exit 1; }
}
out=$scratch/out.pcm
for stream in "$@"; do
  "$prefix/bin/tamrak" "$stream" "$scratch/out.wav" > /dev/null 2>&1
  tail -c +45 "$scratch/out.wav" > "$scratch/expected.pcm"
  for example in "${shared[@]}" "${static[@]}"; do check "$example" "$stream" "$out"; done
  check "${shared[0]}" "$stream" "$out" 4
  check /usr/bin/python3 "$here/decode_ctypes.py" "$prefix/lib/libtamrak.so.1" "$stream" "$out"
  check /usr/bin/python3 "$here/decode_ctypes.py" "$scratch/plugin.so" "$stream" "$out"
done
echo "install: the manual's ${#examples[@]} C examples and a C++11 program compile; the C example" \
  "(find_package and pkg-config, shared and static, 1 and 4 threads) and ctypes (the shared" \
  "library and the static one in a shared object) match tamrak" \
  "on $# streams"
