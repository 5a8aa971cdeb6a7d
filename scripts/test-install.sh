#!/bin/sh
# Installs the build in $1 into a scratch prefix and builds the examples
# against it: through pkg-config (shared, and static with --static) and
# through CMake's find_package (shared and static targets).
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
prefix=$(mktemp -d /tmp/fitstools_install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for f in bin/obsfix bin/hdrtweak include/mycommon.h "$libdir/libmycommon.a" \
         "$libdir/libmycommon.so" "$libdir/libmycommon.so.1" \
         "$libdir/pkgconfig/mycommon.pc" "$libdir/cmake/mycommon/mycommonConfig.cmake" \
         share/man/man1/obsfix.1 share/man/man1/hdrtweak.1 share/man/man3/mycommon.3; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
"$source_dir/scripts/check-consumers.sh" "$prefix" "$libdir" "$source_dir" ""
