#!/bin/sh
# hdrtweak --diff of two directories of N small files each against
# astropy's fitsdiff over the same pairs (goal: at least 30 times as
# fast), in the same run; then its peak memory for 1,000 and N pairs
# (goal: flat, at most 1.2).
#   bench/hdrtweak_diff.sh [build-dir] [files] [rounds]
# --diff takes the best of the rounds; fitsdiff runs once.
set -eu
build=${1:-build}
files=${2:-10000}
rounds=${3:-3}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
hdrtweak="$build/hdrtweak/hdrtweak"
python=/usr/bin/python3
$python -c "import astropy" 2> /dev/null || { echo "astropy is not installed"; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/hdrtweak_diff.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Two trees of small images, every tenth pair with one keyword changed.
$python - "$files" << 'EOF'
import os, sys
import numpy as np
from astropy.io import fits
files = int(sys.argv[1])
for side in ("a", "b"):
    os.mkdir(side)
pixels = np.zeros((10, 10), dtype=np.int16)
hdu = fits.PrimaryHDU(pixels)
hdu.header["OBJECT"] = "NGC 1275"
hdu.header["EXPTIME"] = (30.0, "exposure (s)")
hdu.header["DATE-OBS"] = "2019-03-04T05:06:07.5"
hdu.writeto("template.fits")
template = open("template.fits", "rb").read()
other = template.replace(b"EXPTIME =                 30.0", b"EXPTIME =                 45.0")
assert other != template
for i in range(files):
    name = "f%05d.fits" % i
    open(os.path.join("a", name), "wb").write(template)
    open(os.path.join("b", name), "wb").write(other if i % 10 == 0 else template)
EOF

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
best_diff=""
r=0
while [ "$r" -lt "$rounds" ]; do
    t0=$(now); "$hdrtweak" --diff a b > diff.out || true; t1=$(now)
    best_diff=$(min "$best_diff" "$(echo "$t1 - $t0" | bc -l)")
    r=$((r + 1))
done
rows=$(($(wc -l < diff.out) - 1))
expected=$(( (files + 9) / 10 ))
[ "$rows" -eq "$expected" ] || { echo "--diff found $rows differences, not $expected"; exit 1; }
t0=$(now)
$python -c "import sys; from astropy.io.fits.scripts import fitsdiff; sys.exit(fitsdiff.main())" \
    a b > fitsdiff.out 2>&1 || true
t1=$(now)
fitsdiff_time=$(echo "$t1 - $t0" | bc -l)
printf 'diff of two directories of %d files: hdrtweak --diff %.3f s (best of %d), fitsdiff %.3f s: %.1f times as fast (goal >= 30)\n' \
    "$files" "$best_diff" "$rounds" "$fitsdiff_time" "$(echo "$fitsdiff_time / $best_diff" | bc -l)"

# Peak memory: the first 1,000 pairs against all of them.
mkdir a1000 b1000
i=0
for f in $(ls a | head -n 1000); do ln a/"$f" a1000/"$f"; ln b/"$f" b1000/"$f"; done
peak_kib() { /usr/bin/time -f %M "$hdrtweak" --diff "$1" "$2" 2>&1 > /dev/null | tail -n 1; }
small=$(peak_kib a1000 b1000)
large=$(peak_kib a b)
printf 'peak memory of --diff: 1,000 pairs %d KiB, %d pairs %d KiB, ratio %.2f (goal <= 1.2)\n' \
    "$small" "$files" "$large" "$(echo "$large / $small" | bc -l)"
