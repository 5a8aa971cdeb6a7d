#!/bin/sh
# hdrtweak --apply against the two ways a user would apply a table of
# corrections without it, in the same run, as ratios (the others' time /
# --apply's):
#   1. --apply of a table over N small checksummed files, two changed cells
#      in each row (goal: at least 30 times the astropy loop, at least 10
#      times the shell loop);
#   2. the astropy loop a user writes: for each row, fits.open(mode="update"),
#      set the two keywords, close;
#   3. a shell loop of one `hdrtweak -s -s` per row;
#   4. peak memory of --apply with 100,000 rows against 1,000 (the goal:
#      flat, at most 1.2).
#   bench/hdrtweak_apply.sh [build-dir] [files] [rounds]
# --apply's time is the best of the rounds; the two loops, which take far
# longer, run once.  Every run starts from the same files, synced, with
# the page cache warm for all alike.
set -eu
build=${1:-build}
files=${2:-10000}
rounds=${3:-3}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
hdrtweak="$build/hdrtweak/hdrtweak"
python=/usr/bin/python3
$python -c "import astropy" 2> /dev/null || { echo "astropy is not installed"; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/hdrtweak_apply.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A small image with valid checksums: one header block, 10 x 10 16-bit
# pixels.
$python - << 'EOF'
import numpy as np
from astropy.io import fits
hdu = fits.PrimaryHDU(np.zeros((10, 10), dtype=np.int16))
hdu.header["DATE-OBS"] = ("2019-03-04T05:06:07.5", "start of the exposure")
hdu.header["EXPTIME"] = (30.0, "exposure (s)")
hdu.header["OBJECT"] = "NGC 1275"
hdu.writeto("template.fits", checksum=True)
EOF

i=0
: > list.txt
while [ "$i" -lt "$files" ]; do
    echo "f$i.fits" >> list.txt
    i=$((i + 1))
done
reset_files() { while read -r f; do cp template.fits "$f"; done < list.txt; sync; }
reset_files

# The table a curator would get back: exported, then two cells of every
# row changed.
"$hdrtweak" -k OBJECT,EXPTIME @list.txt > exported.tsv
awk -F '\t' 'BEGIN { OFS = "\t" } NR == 1 { print; next } { print $1, "NGC 1275 b", 45.5 }' \
    exported.tsv > edited.tsv

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

best_apply=""
r=0
while [ "$r" -lt "$rounds" ]; do
    reset_files
    t0=$(now); "$hdrtweak" --apply edited.tsv; t1=$(now)
    best_apply=$(min "$best_apply" "$(echo "$t1 - $t0" | bc -l)")
    r=$((r + 1))
done
[ "$("$hdrtweak" -k OBJECT f0.fits | tail -n 1)" = "f0.fits	NGC 1275 b" ] || { echo "--apply did not apply"; exit 1; }

reset_files
cat > loop.py << 'EOF'
import csv, sys
from astropy.io import fits
with open(sys.argv[1], newline="") as table:
    rows = csv.reader(table, delimiter="\t")
    next(rows)
    for name, target, exposure in rows:
        with fits.open(name, mode="update") as f:
            f[0].header["OBJECT"] = target
            f[0].header["EXPTIME"] = float(exposure)
EOF
t0=$(now); $python loop.py edited.tsv; t1=$(now)
astropy_time=$(echo "$t1 - $t0" | bc -l)
astropy_checksum=$($python -c "
import warnings
from astropy.io import fits
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter('always')
    fits.open('f0.fits', checksum=True).close()
print('checksums verify' if not w else 'checksums no longer verify')")

reset_files
t0=$(now)
tail -n +2 edited.tsv | while IFS='	' read -r name target exposure; do
    "$hdrtweak" -s "OBJECT=$target" -s "EXPTIME=$exposure" "$name"
done
t1=$(now)
shell_time=$(echo "$t1 - $t0" | bc -l)

printf 'two cells applied to each of %d files: hdrtweak --apply %.3f s (best of %d)\n' \
    "$files" "$best_apply" "$rounds"
printf '  astropy loop %.3f s (%s after it): ratio %.1f (goal >= 30)\n' \
    "$astropy_time" "$astropy_checksum" "$(echo "$astropy_time / $best_apply" | bc -l)"
printf '  shell loop of hdrtweak -s %.3f s: ratio %.1f (goal >= 10)\n' \
    "$shell_time" "$(echo "$shell_time / $best_apply" | bc -l)"

# Peak memory: tables of 1,000 and 100,000 rows over the first 1,000 files
# (or all of them, when fewer),
# each row a new value, so that every row writes.  A run's peak RSS varies
# by a few hundred KiB whatever it does, so each is run three times and
# the smallest peaks compared.
cycle=$files
[ "$cycle" -le 1000 ] || cycle=1000
rows_table() {
    awk -v rows="$1" -v cycle="$cycle" \
        'BEGIN { print "FILE\tNUMBER"; for (i = 0; i < rows; ++i) printf "f%d.fits\t%d\n", i % cycle, i }'
}
least_peak_kib() {
    least=""
    n=0
    while [ "$n" -lt 3 ]; do
        kib=$(/usr/bin/time -f %M "$hdrtweak" --apply "$1" 2>&1 > /dev/null | tail -n 1)
        if [ -z "$least" ] || [ "$kib" -lt "$least" ]; then least=$kib; fi
        n=$((n + 1))
    done
    echo "$least"
}
rows_table 1000 > rows_1000.tsv
rows_table 100000 > rows_100000.tsv
small=$(least_peak_kib rows_1000.tsv)
large=$(least_peak_kib rows_100000.tsv)
printf 'peak memory of --apply (least of 3 runs): 1,000 rows %d KiB, 100,000 rows %d KiB, ratio %.2f (goal <= 1.2)\n' \
    "$small" "$large" "$(echo "$large / $small" | bc -l)"
