#!/bin/sh
# hdrtweak --verify over about 1 GB of checksummed images, from a warm page
# cache, against reading the same files with cat (goal: at most 1.5 times
# its time) and against astropy's fitscheck (goal: at least 20 times as
# fast), in the same run; then its peak memory over 10 and 100 files, and
# over a file 10 times the size (goal: flat, at most 1.2).
#   bench/hdrtweak_verify.sh [build-dir] [files] [rounds]
# cat and --verify take the best of the rounds; fitscheck runs once.
set -eu
build=${1:-build}
files=${2:-100}
rounds=${3:-5}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
hdrtweak="$build/hdrtweak/hdrtweak"
python=/usr/bin/python3
$python -c "import astropy" 2> /dev/null || { echo "astropy is not installed"; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/hdrtweak_verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A 10 MB image of noise with valid checksums, and copies of it.
$python - << 'EOF'
import numpy as np
from astropy.io import fits
pixels = np.random.default_rng(1).integers(0, 30000, size=(1600, 1600), dtype=np.int32)
fits.PrimaryHDU(pixels).writeto("template.fits", checksum=True)
big = np.random.default_rng(2).integers(0, 30000, size=(5060, 5060), dtype=np.int32)
fits.PrimaryHDU(big).writeto("big.fits", checksum=True)
EOF
mkdir files
i=0
while [ "$i" -lt "$files" ]; do cp template.fits "files/f$i.fits"; i=$((i + 1)); done
cat files/*.fits > /dev/null  # warm

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
best_cat=""
best_verify=""
r=0
while [ "$r" -lt "$rounds" ]; do
    t0=$(now); cat files/*.fits > /dev/null; t1=$(now)
    t2=$(now); "$hdrtweak" --verify files > verify.out; t3=$(now)
    best_cat=$(min "$best_cat" "$(echo "$t1 - $t0" | bc -l)")
    best_verify=$(min "$best_verify" "$(echo "$t3 - $t2" | bc -l)")
    r=$((r + 1))
done
[ "$(grep -c '	ok	ok			$' verify.out)" -eq "$files" ] || { echo "--verify did not find every file ok"; exit 1; }
t0=$(now)
$python -c "import sys; from astropy.io.fits.scripts import fitscheck; sys.exit(fitscheck.main())" \
    files/*.fits > /dev/null 2>&1 || true
t1=$(now)
fitscheck_time=$(echo "$t1 - $t0" | bc -l)
megabytes=$(du -sm files | cut -f1)
printf 'verify %d MB in %d files: cat %.3f s, hdrtweak --verify %.3f s (best of %d): ratio %.2f (goal <= 1.5)\n' \
    "$megabytes" "$files" "$best_cat" "$best_verify" "$rounds" "$(echo "$best_verify / $best_cat" | bc -l)"
printf '  astropy fitscheck %.3f s: hdrtweak is %.1f times as fast (goal >= 20)\n' \
    "$fitscheck_time" "$(echo "$fitscheck_time / $best_verify" | bc -l)"

# Peak memory: 10 files, 100 files, and one file ten times the size.
peak_kib() { /usr/bin/time -f %M "$hdrtweak" --verify "$@" 2>&1 > /dev/null | tail -n 1; }
few=$(peak_kib files/f1.fits files/f2.fits files/f3.fits files/f4.fits files/f5.fits \
    files/f6.fits files/f7.fits files/f8.fits files/f9.fits files/f0.fits)
many=$(peak_kib files)
large=$(peak_kib big.fits)
printf 'peak memory of --verify: 10 files %d KiB, %d files %d KiB (ratio %.2f), one file of %d MB %d KiB (ratio %.2f) (goal <= 1.2)\n' \
    "$few" "$files" "$many" "$(echo "$many / $few" | bc -l)" "$(du -m big.fits | cut -f1)" "$large" \
    "$(echo "$large / $few" | bc -l)"
