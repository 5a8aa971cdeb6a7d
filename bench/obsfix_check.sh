#!/bin/sh
# obsfix --check against the loop an astropy user writes for the same
# question (read each header, compare DATE-OBS with MJD-OBS through
# astropy.time), over the same images in one run; then obsfix --check's
# peak memory over a list 100 times longer (it must stay flat).
#   bench/obsfix_check.sh [build-dir] [images]
set -eu
build=${1:-build}
count=${2:-10000}
case $build in
    /*) ;;
    *) build=$(pwd)/$build ;;
esac
obsfix="$build/obsfix/obsfix"
fitsgen="$build/tools/fitsgen"
python=/usr/bin/python3
if ! "$python" -c 'import astropy.time' 2>/dev/null; then
    echo "obsfix_check: astropy is not installed for $python; nothing measured" >&2
    exit 0
fi
work=$(mktemp -d /tmp/obsfix_check.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Three kinds of image: consistent, a stale MJD-OBS, and TT with a DATE-END.
"$fitsgen" kind0.fits --size 64 64 -s DATE-OBS 2020-01-01T10:00:00 -n MJD-OBS 58849.41666666667 \
    -s DATE-BEG 2020-01-01T10:00:00 -s DATE-END 2020-01-01T10:05:00 -n XPOSURE 300
"$fitsgen" kind1.fits --size 64 64 -s DATE-OBS 2020-01-01T10:00:00 -n MJD-OBS 58849.0
"$fitsgen" kind2.fits --size 64 64 -s TIMESYS TT -s DATE-OBS 2020-01-01T10:00:00 \
    -n MJD-OBS 58849.41666666667 -s DATE 2020-01-01T10:10:00 -s DATE-END 2020-01-01T10:05:00
"$python" - "$count" <<'PY'
import shutil, sys
count = int(sys.argv[1])
with open("list_all.dat", "w") as names:
    for i in range(count):
        shutil.copyfile("kind%d.fits" % (i % 3), "img%d.fits" % i)
        names.write("img%d.fits\n" % i)
PY
cat > astropy_loop.py <<'PY'
import sys, warnings
from astropy.io import fits
from astropy.time import Time
warnings.simplefilter("ignore")
apart = 0
for name in open("list_all.dat").read().split():
    header = fits.getheader(name)
    if "DATE-OBS" in header and "MJD-OBS" in header:
        scale = header.get("TIMESYS", "UTC").lower()
        date = Time(header["DATE-OBS"], format="isot", scale=scale)
        mjd = Time(header["MJD-OBS"], format="mjd", scale=scale)
        apart += abs((date - mjd).sec) > 0.001
print(apart)
PY

seconds() { # seconds COMMAND...: wall time of the command
    start=$(date +%s.%N)
    "$@" > out.txt 2> err.txt || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
tool=$(seconds "$obsfix" --check)
tool_found=$(grep -c date-mjd out.txt || true)
loop=$(seconds "$python" astropy_loop.py)
loop_found=$(cat out.txt)
printf 'obsfix --check over %d images: %.3f s (%d stale MJD-OBS found)\n' "$count" "$tool" "$tool_found"
printf 'astropy loop over the same:     %.3f s (%d found)\n' "$loop" "$loop_found"
printf 'astropy loop / obsfix --check = %.1f (goal: at least 50)\n' "$(echo "$loop / $tool" | bc -l)"

peak_kib() { /usr/bin/time -f '%M' "$obsfix" --check > /dev/null 2> time.txt || true; tail -1 time.txt; }
head -n 1000 list_all.dat > list_short.dat
: > list_long.dat
n=0
while [ "$n" -lt 100 ]; do cat list_short.dat >> list_long.dat; n=$((n + 1)); done
cp list_short.dat list_all.dat
short=$(peak_kib)
cp list_long.dat list_all.dat
long=$(peak_kib)
printf 'obsfix --check peak RSS: %s KiB over 1,000 names, %s KiB over 100,000: x%.3f\n' \
    "$short" "$long" "$(echo "$long / $short" | bc -l)"
