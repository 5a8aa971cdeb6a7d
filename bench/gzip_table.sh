#!/bin/sh
# A -k table of two keywords over N .fits.gz images against Gnuastro's
# astfits --keyvalue over the same files (goal: at least 5 times as fast),
# for images of 1 MB plain (a header and a 16-bit image of noise) and for
# small ones (a header and 10 x 10 pixels, where the cost of each file,
# not of inflating, counts); then the table's peak memory over a tenth of
# the files (goal: flat, at most 1.2).  Both take the best of the rounds,
# from a warm cache.
#   bench/gzip_table.sh [build-dir] [files] [rounds]
set -eu
build=${1:-build}
files=${2:-2000}
rounds=${3:-3}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
hdrtweak="$build/hdrtweak/hdrtweak"
floor="$build/bench/gzip_floor"
[ -x "$floor" ] || { echo "$floor is not built (configure with -DFITSTOOLS_BENCH=ON)"; exit 1; }
python=/usr/bin/python3
command -v astfits > /dev/null || { echo "astfits (gnuastro) is not installed"; exit 1; }
$python -c "import numpy" 2> /dev/null || { echo "numpy is not installed"; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/gzip_table.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# make_files SIDE: N copies of a gzip-compressed SIDE x SIDE image.
make_files() {
    rm -rf files template.fits.gz
    $python - "$1" << 'EOF'
import sys
import numpy as np
side = int(sys.argv[1])
def card(text):
    return text.ljust(80).encode()
header = b"".join(card(c) for c in (
    "SIMPLE  =                    T", "BITPIX  =                   16",
    "NAXIS   =                    2", "NAXIS1  = %20d" % side,
    "NAXIS2  = %20d" % side, "OBJECT  = 'M31     '", "EXPTIME =                 30.0",
    "END"))
header += b" " * (-len(header) % 2880)
data = (1000 + np.random.default_rng(2).normal(0, 12, size=(side, side))).astype(">i2").tobytes()
open("template.fits", "wb").write(header + data + b"\0" * (-len(data) % 2880))
EOF
    gzip -6 template.fits
    mkdir files
    i=0
    while [ "$i" -lt "$files" ]; do cp template.fits.gz "files/f$i.fits.gz"; i=$((i + 1)); done
    cat files/* > /dev/null  # warm
}

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# measure WHAT: the table, astfits and the floor (gzip_floor.c: open,
# fstat, one read, one header block inflated, close; no FITS and no table)
# over the files, best of the rounds.
measure() {
    best_table=""
    best_astfits=""
    best_floor=""
    r=0
    while [ "$r" -lt "$rounds" ]; do
        t0=$(now); "$hdrtweak" -k OBJECT,EXPTIME files/*.fits.gz > table.out; t1=$(now)
        t2=$(now); astfits files/*.fits.gz -h0 --keyvalue=OBJECT,EXPTIME > astfits.out; t3=$(now)
        t4=$(now); "$floor" files/*.fits.gz > floor.out; t5=$(now)
        best_table=$(min "$best_table" "$(echo "$t1 - $t0" | bc -l)")
        best_astfits=$(min "$best_astfits" "$(echo "$t3 - $t2" | bc -l)")
        best_floor=$(min "$best_floor" "$(echo "$t5 - $t4" | bc -l)")
        r=$((r + 1))
    done
    [ "$(cat floor.out)" -eq "$((files * 2880))" ] || { echo "the floor missed files"; exit 1; }
    [ "$(grep -c 'M31	30.0' table.out)" -eq "$files" ] || { echo "the table missed files"; exit 1; }
    [ "$(grep -c 'M31' astfits.out)" -eq "$files" ] || { echo "astfits missed files"; exit 1; }
    printf 'a -k table over %d %s .fits.gz files: hdrtweak %.3f s, astfits %.3f s (best of %d): %.1f times as fast (goal >= 5)\n' \
        "$files" "$1" "$best_table" "$best_astfits" "$rounds" "$(echo "$best_astfits / $best_table" | bc -l)"
    printf '  the floor (open, fstat, read, inflate one block, close) %.3f s: astfits / floor = %.1f, the most a reader through zlib reaches; hdrtweak / floor = %.2f\n' \
        "$best_floor" "$(echo "$best_astfits / $best_floor" | bc -l)" "$(echo "$best_table / $best_floor" | bc -l)"
}

make_files 10
measure "small"
make_files 724
measure "1 MB"

peak_kib() { /usr/bin/time -f %M "$hdrtweak" -k OBJECT,EXPTIME "$@" 2>&1 > /dev/null | tail -n 1; }
tenth=$((files / 10))
[ "$tenth" -ge 1 ] || tenth=1
i=0
set --
while [ "$i" -lt "$tenth" ]; do set -- "$@" "files/f$i.fits.gz"; i=$((i + 1)); done
few=$(peak_kib "$@")
many=$(peak_kib files/*.fits.gz)
printf 'peak memory of the table: %d files %d KiB, %d files %d KiB (ratio %.2f) (goal <= 1.2)\n' \
    "$tenth" "$few" "$files" "$many" "$(echo "$many / $few" | bc -l)"
