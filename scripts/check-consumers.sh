#!/bin/sh
# Builds and runs the examples against an installed tree: $1 the prefix,
# $2 the library directory under it, $3 the source tree, $4 extra
# pkg-config options (such as --define-prefix).  Checks the tools' versions.
set -eu
prefix=$1
libdir=$prefix/$2
source_dir=$3
pc_options=$4
work=$(mktemp -d /tmp/fitstools_consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^project(fitstools VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
for tool in obsfix hdrtweak; do
    "$prefix/bin/$tool" --version | grep -qx "$tool $version" || {
        echo "$tool --version does not say $version" >&2; exit 1; }
done

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2086
pc() { pkg-config $pc_options "$@" mycommon; }
[ "$(pc --modversion)" = "$version" ] || { echo "pkg-config version" >&2; exit 1; }

# Shared, the default: the program needs libmycommon.so.1.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source_dir/examples/night.c" \
    $(pc --cflags --libs) -o "$work/night"
readelf -d "$work/night" | grep -q 'NEEDED.*\[libmycommon\.so\.1\]' || {
    echo "night does not use libmycommon.so.1" >&2; exit 1; }
LD_LIBRARY_PATH="$libdir" "$work/night" > /dev/null
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror "$source_dir/examples/median.cpp" \
    $(pc --cflags --libs) -o "$work/median"
LD_LIBRARY_PATH="$libdir" "$work/median" > /dev/null

# Static: the archive and what --static adds for it.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$source_dir/examples/night.c" $(pc --cflags) \
    -Wl,-Bstatic -lmycommon -Wl,-Bdynamic $(pc --static --libs-only-L) \
    $(pc --static --libs-only-l | sed 's/-lmycommon//') -o "$work/night_static"
if readelf -d "$work/night_static" | grep -q 'libmycommon'; then
    echo "night_static still needs the shared library" >&2; exit 1
fi
env -u LD_LIBRARY_PATH "$work/night_static" > /dev/null

cmake -S "$source_dir/examples/cmake" -B "$work/cmake-build" \
    -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/night" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/median" > /dev/null
env -u LD_LIBRARY_PATH "$work/cmake-build/night_static" > /dev/null
echo "installed $version under $prefix ($2) builds the examples through pkg-config and CMake"
