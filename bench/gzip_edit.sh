#!/bin/sh
# Editing one keyword of a large .fits.gz (about MB megabytes compressed)
# with hdrtweak, against `gzip -dc f | gzip -6 > g`, the least a whole
# rewrite can do on one core (goal: at most 0.8 of its time, using both
# cores); then the edit's peak memory against a file a tenth the size
# (goal: flat, at most 1.2).  Both take the best of the rounds; every
# round edits a fresh copy.
#   bench/gzip_edit.sh [build-dir] [megabytes] [rounds]
set -eu
build=${1:-build}
megabytes=${2:-200}
rounds=${3:-3}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
hdrtweak="$build/hdrtweak/hdrtweak"
python=/usr/bin/python3
$python -c "import numpy" 2> /dev/null || { echo "numpy is not installed"; exit 1; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/gzip_edit.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# An image of sky noise (16-bit, about 6 bits of noise a pixel), which
# gzip -6 packs to about 45% of its size, as real images go; the plain
# size is chosen for the compressed size asked for.
make_image() {  # name, megabytes compressed
    $python - "$1" "$2" << 'EOF'
import sys
import numpy as np
name, megabytes = sys.argv[1], float(sys.argv[2])
side = int((megabytes * 1e6 / 0.45 / 2) ** 0.5)
rng = np.random.default_rng(5)
pixels = (1000 + rng.normal(0, 12, size=(side, side))).astype(">i2")
header = b""
def card(text):
    return text.ljust(80).encode()
header += card("SIMPLE  =                    T")
header += card("BITPIX  =                   16")
header += card("NAXIS   =                    2")
header += card("NAXIS1  = %20d" % side)
header += card("NAXIS2  = %20d" % side)
header += card("OBJECT  = 'M31     '")
header += card("END")
header += b" " * (-len(header) % 2880)
data = pixels.tobytes()
with open(name, "wb") as f:
    f.write(header + data + b"\0" * (-len(data) % 2880))
EOF
    gzip -6 "$1"
}
make_image big.fits "$megabytes"
make_image small.fits "$(echo "$megabytes / 10" | bc -l)"
size=$(du -m big.fits.gz | cut -f1)
plain=$(gzip -l big.fits.gz | awk 'NR == 2 { print int($2 / 1e6) }')

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
best_pipe=""
best_edit=""
r=0
while [ "$r" -lt "$rounds" ]; do
    cat big.fits.gz > /dev/null  # warm
    t0=$(now); gzip -dc big.fits.gz | gzip -6 > piped.fits.gz; t1=$(now)
    cp big.fits.gz edit.fits.gz
    t2=$(now); "$hdrtweak" edit.fits.gz OBJECT M33; t3=$(now)
    best_pipe=$(min "$best_pipe" "$(echo "$t1 - $t0" | bc -l)")
    best_edit=$(min "$best_edit" "$(echo "$t3 - $t2" | bc -l)")
    r=$((r + 1))
done
gzip -t edit.fits.gz
[ "$("$hdrtweak" edit.fits.gz OBJECT)" = "OBJECT = M33" ] || { echo "the edit did not take"; exit 1; }
printf 'gzip edit of one keyword, %d MB compressed (%d MB plain): gzip -dc | gzip -6 %.3f s, hdrtweak %.3f s (best of %d): ratio %.2f (goal <= 0.8)\n' \
    "$size" "$plain" "$best_pipe" "$best_edit" "$rounds" "$(echo "$best_edit / $best_pipe" | bc -l)"

peak_kib() { cp "$1" edit.fits.gz; /usr/bin/time -f %M "$hdrtweak" edit.fits.gz OBJECT M33 2>&1 | tail -n 1; }
small=$(peak_kib small.fits.gz)
large=$(peak_kib big.fits.gz)
printf 'peak memory of the gzip edit: %d KiB for a tenth the size, %d KiB (ratio %.2f) (goal <= 1.2)\n' \
    "$small" "$large" "$(echo "$large / $small" | bc -l)"
