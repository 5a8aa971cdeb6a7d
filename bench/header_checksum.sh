#!/bin/bash
# Times an in-place header edit of a 256 MiB image that carries CHECKSUM and
# DATASUM against the same edit of the same image without them, in the same
# run: hdrtweak rewriting a keyword, and obsfix updating DATE-OBS.  With
# DATASUM the data unit is not read, so the two must take about as long
# (goal: a few milliseconds each).  A third image has CHECKSUM without
# DATASUM, whose data unit must be summed once: shown for scale.
#   bench/header_checksum.sh [build-dir] [rounds]
set -eu
build=${1:-build}
rounds=${2:-20}
top=$(pwd)
hdrtweak="$top/$build/hdrtweak/hdrtweak"
obsfix="$top/$build/obsfix/obsfix"
fitsgen="$top/$build/tools/fitsgen"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/checksum_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# 8192 x 16384 16-bit pixels: 256 MiB of data.
keys="-s DATE 2013-11-20T03:30:00 -s DATE-OBS old -n EXPTIME 30"
"$fitsgen" plain.fits --size 8192 16384 $keys
"$fitsgen" summed.fits --size 8192 16384 $keys --checksum
"$fitsgen" nodatasum.fits --size 8192 16384 $keys --checksum-only

# The best of `rounds` runs of a command, in milliseconds.
best_ms() {
    best=""
    i=0
    while [ "$i" -lt "$rounds" ]; do
        start=$EPOCHREALTIME
        "$@" > /dev/null
        end=$EPOCHREALTIME
        t=$(echo "($end - $start) * 1000" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
        i=$((i + 1))
    done
    printf '%.2f' "$best"
}

echo "in-place header edit of a 256 MiB image, best of $rounds (files in the page cache)"
plain=$(best_ms "$hdrtweak" plain.fits exptime 60)
summed=$(best_ms "$hdrtweak" summed.fits exptime 60)
nodatasum=$(best_ms "$hdrtweak" nodatasum.fits exptime 60)
printf 'hdrtweak: no CHECKSUM %s ms, CHECKSUM+DATASUM %s ms (x%.2f), CHECKSUM without DATASUM %s ms\n' \
    "$plain" "$summed" "$(echo "$summed / $plain" | bc -l)" "$nodatasum"
echo "plain.fits" > list_all.dat
plain=$(best_ms "$obsfix")
echo "summed.fits" > list_all.dat
summed=$(best_ms "$obsfix")
printf 'obsfix:   no CHECKSUM %s ms, CHECKSUM+DATASUM %s ms (x%.2f)\n' \
    "$plain" "$summed" "$(echo "$summed / $plain" | bc -l)"
