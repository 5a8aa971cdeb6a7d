#!/bin/sh
# Unpacks the Debian package $1 into a scratch directory and uses it: every
# file in place, a Depends line with CFITSIO's runtime, the tools run, and
# programs build against the unpacked library through the packaged
# mycommon.pc (pkg-config --define-prefix) and the CMake package.
# $2 is the source tree, $3 the library directory under /usr.
set -eu
deb=$1
source_dir=$(cd "$2" && pwd)
libdir=$3
root=$(mktemp -d /tmp/fitstools_deb.XXXXXX)
trap 'rm -rf "$root"' EXIT

dpkg-deb -x "$deb" "$root"
for f in bin/obsfix bin/hdrtweak include/mycommon.h "$libdir/libmycommon.a" \
         "$libdir/libmycommon.so" "$libdir/libmycommon.so.1" \
         "$libdir/pkgconfig/mycommon.pc" "$libdir/cmake/mycommon/mycommonConfig.cmake" \
         "$libdir/cmake/mycommon/mycommonTargets.cmake" \
         share/man/man1/obsfix.1 share/man/man1/hdrtweak.1 share/man/man3/mycommon.3; do
    [ -e "$root/usr/$f" ] || { echo "not in the package: /usr/$f" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libcfitsio' || { echo "Depends lacks CFITSIO: $depends" >&2; exit 1; }

"$source_dir/scripts/check-consumers.sh" "$root/usr" "$libdir" "$source_dir" --define-prefix
echo "package $(basename "$deb") (Depends: $depends) unpacks and works"
