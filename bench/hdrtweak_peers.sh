#!/bin/sh
# hdrtweak's modes over many files against the WCSTools peers, in the same
# run, as ratios (hdrtweak's time / the peer's; the goal is at most 1.0):
#   1. a table of 2 keywords over N small files: hdrtweak -k against gethead -t;
#   2. DATE-OBS set on the same N files, in place: hdrtweak -s (which keeps
#      CHECKSUM valid) against sethead (which does not);
#   3. peak memory of the table over a list of 100,000 names against one of
#      1,000 (the goal is at most 1.2).
#   bench/hdrtweak_peers.sh [build-dir] [files] [rounds]
# Each timing is the best of the rounds, with the page cache warm for both
# tools alike.
set -eu
build=${1:-build}
files=${2:-2000}
rounds=${3:-5}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
hdrtweak="$build/hdrtweak/hdrtweak"
for tool in gethead sethead; do
    command -v "$tool" > /dev/null || { echo "$tool is not installed (Debian's wcstools)"; exit 1; }
done
work=$(mktemp -d "${BENCH_DIR:-/tmp}/hdrtweak_peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A small image with a valid CHECKSUM: the header (one block) and 10 x 10
# 16-bit pixels.
card() { printf '%-80s' "$1"; }
{
    card "SIMPLE  =                    T / conforms to FITS"
    card "BITPIX  =                   16 / bits per pixel"
    card "NAXIS   =                    2 / number of axes"
    card "NAXIS1  =                   10"
    card "NAXIS2  =                   10"
    card "DATE-OBS= '2019-03-04T05:06:07.5' / start of the exposure"
    card "EXPTIME =                 30.0 / exposure (s)"
    card "OBJECT  = 'NGC 1275'"
    card "CHECKSUM= '0000000000000000'   / HDU checksum"
    card "DATASUM = '0'                  / data unit checksum"
    card "END"
    i=11
    while [ "$i" -lt 36 ]; do card ""; i=$((i + 1)); done
    head -c 2880 /dev/zero  # 200 bytes of pixels, then the fill to a block
} > unsummed.fits
# astropy (a dependency of the benchmarks) writes the valid CHECKSUM.
if /usr/bin/python3 -c "import astropy" 2> /dev/null; then
    /usr/bin/python3 - << 'EOF'
from astropy.io import fits
with fits.open("unsummed.fits") as f:
    f.writeto("template.fits", checksum=True)
EOF
else
    cp unsummed.fits template.fits
fi

i=0
: > list.txt
while [ "$i" -lt "$files" ]; do
    echo "f$i.fits" >> list.txt
    i=$((i + 1))
done
reset_files() { while read -r f; do cp template.fits "$f"; done < list.txt; }
reset_files

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

best_gethead=""
best_table=""
r=0
while [ "$r" -lt "$rounds" ]; do
    t0=$(now); gethead -t @list.txt DATE-OBS EXPTIME > gethead.out; t1=$(now)
    t2=$(now); "$hdrtweak" -k DATE-OBS,EXPTIME @list.txt > hdrtweak.out; t3=$(now)
    best_gethead=$(min "$best_gethead" "$(echo "$t1 - $t0" | bc -l)")
    best_table=$(min "$best_table" "$(echo "$t3 - $t2" | bc -l)")
    r=$((r + 1))
done
[ "$(wc -l < hdrtweak.out)" -eq $((files + 1)) ] || { echo "hdrtweak's table is short"; exit 1; }
printf 'table of 2 keywords over %d files: gethead -t %.3f s, hdrtweak -k %.3f s, ratio %.2f (goal <= 1.0)\n' \
    "$files" "$best_gethead" "$best_table" "$(echo "$best_table / $best_gethead" | bc -l)"

best_sethead=""
best_set=""
r=0
while [ "$r" -lt "$rounds" ]; do
    reset_files; sync
    t0=$(now); sethead @list.txt DATE-OBS=2020-01-02T03:04:05 > /dev/null; t1=$(now)
    sethead_verdict=$("$hdrtweak" -k DATE-OBS f0.fits | tail -n 1)
    cp f0.fits sethead_sample.fits
    reset_files; sync
    t2=$(now); "$hdrtweak" -s DATE-OBS=2020-01-02T03:04:05 @list.txt; t3=$(now)
    best_sethead=$(min "$best_sethead" "$(echo "$t1 - $t0" | bc -l)")
    best_set=$(min "$best_set" "$(echo "$t3 - $t2" | bc -l)")
    r=$((r + 1))
done
printf 'DATE-OBS set on %d files in place: sethead %.3f s, hdrtweak -s %.3f s, ratio %.2f (goal <= 1.0)\n' \
    "$files" "$best_sethead" "$best_set" "$(echo "$best_set / $best_sethead" | bc -l)"
echo "  values written: sethead: $sethead_verdict; hdrtweak: $("$hdrtweak" -k DATE-OBS f0.fits | tail -n 1)"
if command -v fitsverify > /dev/null; then
    echo "  fitsverify after sethead: $(fitsverify -q sethead_sample.fits 2>&1 | head -n 1)"
    echo "  fitsverify after hdrtweak: $(fitsverify -q f0.fits 2>&1 | head -n 1)"
fi

# Peak memory: the same small file named 1,000 and 100,000 times.  A run's
# peak RSS varies by a few hundred KiB from run to run whatever it does
# (the C library's and the loader's pages), so each list is run five
# times and the smallest peaks are compared.
peak_kib() {
    /usr/bin/time -f %M "$hdrtweak" -k DATE-OBS,EXPTIME "@$1" 2>&1 > /dev/null | tail -n 1
}
least_peak_kib() {
    least=""
    n=0
    while [ "$n" -lt 5 ]; do
        kib=$(peak_kib "$1")
        if [ -z "$least" ] || [ "$kib" -lt "$least" ]; then least=$kib; fi
        n=$((n + 1))
    done
    echo "$least"
}
yes f0.fits | head -n 1000 > names_1000.txt
yes f0.fits | head -n 100000 > names_100000.txt
small=$(least_peak_kib names_1000.txt)
large=$(least_peak_kib names_100000.txt)
printf 'peak memory of the table (least of 5 runs): 1,000 names %d KiB, 100,000 names %d KiB, ratio %.2f (goal <= 1.2)\n' \
    "$small" "$large" "$(echo "$large / $small" | bc -l)"
