#!/usr/bin/env bash
# check_packages.sh SOURCE_DIR WORK_DIR REFERENCE_TAMRAK
# Builds the Debian packages (dpkg-buildpackage -us -uc -b, without tests) from
# a copy of SOURCE_DIR's files in WORK_DIR, so that the source tree is left as
# it was (and what the build leaves in the copy is all ignored by git); runs
# lintian on them (no error, no warning that debian/ does not
# list with a reason); unpacks every package into one scratch root with
# dpkg-deb -x, changing nothing on the machine, and uses them from there:
# tamrak converts the demo stream (as REFERENCE_TAMRAK does) and the
# conformance vectors (their expected WAV files), miotool tells the package's
# version, a C program built through libtamrak-dev's pkg-config file runs on
# the library of the shared library's package, python3-tamrak reads a
# vector through it, and the players' plug-ins (when debian/control has
# their packages) decode it in gst-launch-1.0 and cvlc. It checks that each
# package holding programs or libraries depends on exactly the packages of
# the libraries they load.
set -euo pipefail
source=$(cd "$1" && pwd)
work=$2
reference_tamrak=$3
vectors=$source/tests/vectors

fail() {
  echo "packages: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/src" "$work/root"
# The tree's files as a clean clone has them (tracked, and new ones not
# ignored), without any build folder.
if git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  (cd "$source" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -xf - -C "$work/src"
else
  tar -C "$source" --exclude=./build --exclude='./obj-*' -cf - . | tar -xf - -C "$work/src"
fi
before=$(git -C "$source" status --porcelain 2>/dev/null) || before=

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
start=$(date +%s)
touch "$work/build.log.start"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs" \
      dpkg-buildpackage -us -uc -b > "$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log"
  fail "dpkg-buildpackage failed (whole log: $work/build.log)"
fi
echo "packages: dpkg-buildpackage -us -uc -b took $(($(date +%s) - start)) s on $jobs jobs"
if grep -n 'dpkg-shlibdeps: warning' "$work/build.log"; then
  fail "dpkg-shlibdeps warns (above): a library linked whose symbols are not used, or one not found"
fi
after=$(git -C "$source" status --porcelain 2>/dev/null) || after=
[ "$before" = "$after" ] || fail "the source tree changed while its packages were built"
# What the build leaves in its tree (obj-*, debian/tmp, ...) is all ignored by
# git, so a clone where dpkg-buildpackage ran shows no change.
if git -C "$source" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  left=$(cd "$work/src" && find . -mindepth 1 \( -type f -o -type l \) -newer "$work/build.log.start" |
    sed 's|^\./||' | git -C "$source" check-ignore --no-index --stdin --non-matching --verbose |
    awk -F'\t' '$1 == "::" { print $2 }' | head -n 5)
  [ -z "$left" ] || fail "the package build leaves files git would show in a clone: $left"
fi

version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project(tamrak VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "${version%%-*}" = "$project_version" ] ||
  fail "debian/changelog's version $version is not the project's $project_version"
architecture=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
mapfile -t packages < <(cd "$work/src" && dh_listpackages)
library_package=$(printf '%s\n' "${packages[@]}" | grep -x 'libtamrak[0-9][0-9]*')
soname=libtamrak.so.${library_package#libtamrak}

# lintian: every error and warning fails, but those debian/*.lintian-overrides
# list with their reasons.
lintian_status=0
lintian_output=$(lintian --fail-on error,warning "$work/tamrak_${version}_${architecture}.changes" 2>&1) ||
  lintian_status=$?
lintian_output=$(echo "$lintian_output" | grep -v '^running with root privileges' || true)
echo "packages: lintian says: ${lintian_output:-nothing}"
[ "$lintian_status" = 0 ] || fail "lintian reports an error or a warning (above)"

for package in "${packages[@]}"; do
  deb=$(ls "$work/${package}_${version}_"*.deb 2>/dev/null) || fail "no package $package was built"
  echo "packages: $(basename "$deb"):"
  dpkg-deb -c "$deb" | awk '{ print "  " $1, $3, $6, $7, $8 }'
  dpkg-deb -x "$deb" "$work/root"
done
root=$work/root
libdir=$root/usr/lib/$multiarch

# The shared library's package holds the library by its SONAME and the
# symbols file of its exported functions.
[ "$(objdump -p "$libdir/$soname" | sed -n 's/^ *SONAME *//p')" = "$soname" ] ||
  fail "$library_package holds no library with the SONAME $soname"
exported=$(nm -D --defined-only "$libdir/$soname" | awk '$3 ~ /^tamrak_/ { sub(/@.*/, "", $3); print $3 }' | sort)
listed=$(dpkg-deb -I "$work/${library_package}_${version}_${architecture}.deb" symbols |
  awk '/^ tamrak_/ { sub(/@.*/, "", $1); print $1 }' | sort)
[ "$exported" = "$listed" ] || fail "the symbols file does not list exactly the exported functions"

# Each package's programs and libraries load exactly the libraries of the
# packages it depends on (dpkg-shlibdeps' work), nothing more.
owner_of() {  # the package that holds the library SONAME on this system, or in root
  if [ -e "$libdir/$1" ]; then
    echo "$library_package"
    return
  fi
  local path
  path=$(ldconfig -p | awk -v name="$1" '$1 == name && /x86-64|64bit|'"$multiarch"'/ { print $NF; exit }')
  [ -n "$path" ] || path=$(ldconfig -p | awk -v name="$1" '$1 == name { print $NF; exit }')
  [ -n "$path" ] || fail "no library $1 on this system"
  dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1 ||
    dpkg -S "$path" | head -n 1 | cut -d: -f1
}
for package in "${packages[@]}"; do
  deb=$(ls "$work/${package}_${version}_"*.deb)
  unpacked=$work/one/$package
  mkdir -p "$unpacked"
  dpkg-deb -x "$deb" "$unpacked"
  needed=$(find "$unpacked" -type f | while read -r file; do
      if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
        objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }'
      fi
    done | sort -u)
  [ -n "$needed" ] || continue
  wanted=$(for library in $needed; do owner_of "$library"; done | sort -u)
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/|.*//; s/:any//; s/ //g' |
    grep -v '^$' | sort -u)
  # A VLC module also needs the plug-in interface of the VLC it was built
  # for, which the package of VLC's core library provides.
  abi=$(echo "$depends" | grep '^vlc-plugin-abi-' || true)
  if [ -n "$abi" ]; then
    depends=$(echo "$depends" | grep -v '^vlc-plugin-abi-')
    core=$(echo "$wanted" | grep '^libvlccore' || true)
    if [ -z "$core" ] || ! dpkg-query -W -f='${Provides}' "$core" | grep -qw -- "$abi"; then
      fail "$package depends on $abi, which ${core:-no library it loads} does not provide"
    fi
  fi
  if [ "$wanted" != "$depends" ]; then
    fail "$package depends on [$(echo "$depends" | paste -sd ' ')] but its files load" \
      "the libraries of [$(echo "$wanted" | paste -sd ' ')]"
  fi
  echo "packages: $package depends on what its files load: $(echo "$depends" | paste -sd ' ')"
done

# tamrak and miotool from tamrak-tools.
scratch=$work/run
mkdir -p "$scratch"
"$root/usr/bin/tamrak" "$source/examples/demo.mio" "$scratch/demo.wav" > /dev/null
"$reference_tamrak" "$source/examples/demo.mio" "$scratch/reference.wav" > /dev/null
cmp "$scratch/demo.wav" "$scratch/reference.wav" || fail "the packaged tamrak converts the demo otherwise"
vector_count=0
for wav in "$vectors"/*.wav; do
  stream=${wav%.wav}.mio
  [ -f "$stream" ] || continue
  "$root/usr/bin/tamrak" "$stream" "$scratch/vector.wav" > /dev/null 2>&1
  cmp "$scratch/vector.wav" "$wav" || fail "the packaged tamrak converts $(basename "$stream") otherwise"
  vector_count=$((vector_count + 1))
done
[ "$vector_count" -gt 0 ] || fail "no conformance vector found in $vectors"
[ "$("$root/usr/bin/miotool" --version)" = "miotool $project_version" ] ||
  fail "miotool --version says $("$root/usr/bin/miotool" --version), not miotool $project_version"
for file in share/man/man1/tamrak.1.gz share/man/man1/miotool.1.gz \
  share/bash-completion/completions/tamrak share/bash-completion/completions/miotool; do
  [ -f "$root/usr/$file" ] || fail "tamrak-tools lacks /usr/$file"
done
[ -f "$root/usr/share/doc/tamrak/html/index.html" ] || fail "tamrak-doc lacks the manual's front page"

# A C program built with libtamrak-dev's pkg-config file (shared and static)
# and run on the shared library's package.
vector=$vectors/s06_sine_stereo_s10_code3
tail -c +45 "$vector.wav" > "$scratch/expected.pcm"
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=
[ "$(pkg-config --modversion tamrak)" = "$project_version" ] || fail "tamrak.pc tells another version"
include_dir=$(pkg-config --variable=includedir tamrak)
[ "$(readlink -f "$include_dir")" = "$(readlink -f "$root/usr/include")" ] ||
  fail "tamrak.pc does not point into the unpacked libtamrak-dev: $include_dir"
# shellcheck disable=SC2046  # the flags are meant to split
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source/examples/api/api_example.c" -o "$scratch/api_example" \
  $(pkg-config --cflags --libs tamrak)
# shellcheck disable=SC2046
cc -std=c99 -static "$source/examples/api/api_example.c" -o "$scratch/api_example_static" \
  $(pkg-config --static --cflags --libs tamrak)
loaded=$(LD_LIBRARY_PATH=$libdir ldd "$scratch/api_example" | awk -v name="$soname" '$1 == name { print $3 }')
[ "$loaded" = "$libdir/$soname" ] || fail "the C program loads $soname from '${loaded}', not from $library_package"
LD_LIBRARY_PATH=$libdir "$scratch/api_example" "$vector.mio" "$scratch/shared.pcm"
"$scratch/api_example_static" "$vector.mio" "$scratch/static.pcm"
cmp "$scratch/shared.pcm" "$scratch/expected.pcm" || fail "the C program on $library_package decodes otherwise"
cmp "$scratch/static.pcm" "$scratch/expected.pcm" || fail "the static C program decodes otherwise"

# python3-tamrak, finding the library through the loader (LD_LIBRARY_PATH
# stands for the system's library folder).
LD_LIBRARY_PATH=$libdir PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c '
import sys, tamrak
root, library, vector, expected = sys.argv[1:]
assert tamrak.__file__.startswith(root), tamrak.__file__
data, rate = tamrak.read(vector, dtype="int16")
with open(expected, "rb") as file:
    assert data.tobytes() == file.read(), "the samples differ from the vector"
maps = open("/proc/self/maps").read()
assert library in maps, "the library is not " + library
print("packages: python3-tamrak read", data.shape, "at", rate, "Hz through", library)
' "$root" "$libdir/$soname" "$vector.mio" "$scratch/expected.pcm"

# The players' plug-ins, from the unpacked root alone: GStreamer's decodebin
# finds the stream's type and decodes it with tamrakdec.
players=""
if printf '%s\n' "${packages[@]}" | grep -qx gstreamer1.0-tamrak; then
  GST_PLUGIN_PATH=$libdir/gstreamer-1.0 GST_REGISTRY=$scratch/gst-registry.bin \
    gst-launch-1.0 -q filesrc location="$vector.mio" ! decodebin ! audioconvert ! \
    audio/x-raw,format=S16LE ! filesink location="$scratch/gst.pcm" > /dev/null
  cmp "$scratch/gst.pcm" "$scratch/expected.pcm" || fail "gstreamer1.0-tamrak decodes $vector.mio otherwise"
  players="$players, GStreamer"
fi

# VLC plays the vector with the module of the unpacked root (cvlc refuses to
# run as root, so there it runs as nobody, in a folder nobody may write).
if printf '%s\n' "${packages[@]}" | grep -qx vlc-plugin-tamrak; then
  vlc_dir=$(mktemp -d)
  chmod 755 "$vlc_dir"
  cp "$vector.mio" "$libdir/vlc/plugins/demux/libtamrak_plugin.so" "$vlc_dir/"
  mkdir -p "$vlc_dir/plugins/demux" "$vlc_dir/out"
  mv "$vlc_dir/libtamrak_plugin.so" "$vlc_dir/plugins/demux/"
  chmod 777 "$vlc_dir/out"
  as_user=()
  [ "$(id -u)" != 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  HOME=$vlc_dir/out VLC_PLUGIN_PATH=$vlc_dir/plugins "${as_user[@]}" cvlc --play-and-exit \
    --no-video --aout=afile --audiofile-file="$vlc_dir/out/vlc.pcm" --audiofile-format=s16 \
    --no-audiofile-wav --no-audio-time-stretch --audio-replay-gain-mode=none --gain=1 \
    --intf=dummy "$vlc_dir/$(basename "$vector.mio")" > "$scratch/vlc.log" 2>&1 || true
  cmp "$vlc_dir/out/vlc.pcm" "$scratch/expected.pcm" || {
    tail -n 20 "$scratch/vlc.log"
    rm -rf "$vlc_dir"
    fail "vlc-plugin-tamrak plays $vector.mio otherwise"
  }
  rm -rf "$vlc_dir"
  players="$players, VLC"
fi

echo "packages: ${#packages[@]} packages built, lintian clean, each used from an unpacked root" \
  "(tamrak on the demo and $vector_count vectors, miotool, C shared and static, Python$players)"
