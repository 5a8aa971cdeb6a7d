#!/bin/sh
# Installs the Debian packages that a make target needs, when they are
# missing.  As root it runs apt-get; otherwise it prints the exact command.
#   scripts/install-deps.sh build   what building the tools and the library needs
#   scripts/install-deps.sh deb     ... and the Debian package
#   scripts/install-deps.sh check   ... and the tests, the fuzzers and the benchmarks
set -eu

build="cmake g++ make pkg-config libcfitsio-dev liberfa-dev zlib1g-dev"
deb="$build dpkg-dev file"
check="$deb bzip2 xz-utils libgtest-dev libbenchmark-dev clang libclang-rt-14-dev groff-base time bc valgrind fitsverify python3-astropy libcfitsio-bin wcstools gnuastro strace slurm-wlm munge parallel python3-sunpy acl attr libcap2-bin python3-pandas"
case "${1:-check}" in
    build) packages=$build ;;
    deb) packages=$deb ;;
    check) packages=$check ;;
    *) echo "usage: scripts/install-deps.sh [build | deb | check]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || { echo "apt-get update failed" >&2; exit 1; }
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null || {
        echo "apt-get install failed for:$missing" >&2; exit 1; }
else
    echo "Missing packages:$missing" >&2
    echo "Install them with: sudo apt-get install$missing" >&2
    exit 1
fi
