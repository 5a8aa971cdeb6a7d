#!/bin/sh
# obsfix split into 2 shards run at once, against one obsfix over the
# whole list, over the same images in one run on this machine; then what
# --summary and a progress line cost; then the peak memory of a share over
# a list 10 times longer.
#   bench/obsfix_shards.sh [build-dir] [images]
set -eu
build=${1:-build}
count=${2:-100000}
case $build in
    /*) ;;
    *) build=$(pwd)/$build ;;
esac
obsfix="$build/obsfix/obsfix"
fitsgen="$build/tools/fitsgen"
work=$(mktemp -d /tmp/obsfix_shards.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$fitsgen" kind0.fits --size 16 16 -s DATE 2016-03-01T21:14:05 -s DATE-BEG 2016-03-01T21:13:35 -s FRAME x
"$fitsgen" kind1.fits --size 16 16 -s DATE 2015-01-10T00:10:00 -n EXPOSURE 30 -n READTIME 1.0E-05 -s FRAME x
"$fitsgen" kind2.fits --size 16 16 -s DATE 2013-11-20T03:30:00
/usr/bin/python3 - "$count" <<'PY'
import shutil, sys
count = int(sys.argv[1])
with open("list_all.dat", "w") as names:
    for i in range(count):
        shutil.copyfile("kind%d.fits" % (i % 3), "img%06d.fits" % i)
        names.write("img%06d.fits\n" % i)
PY
# Every image repaired once, untimed: the timed runs then each do the same
# work (plan, find the header already right, write nothing), and the page
# cache holds every file.
"$obsfix" > /dev/null

now() { date +%s.%N; }
best_of() { # best_of N COMMAND...: the least wall time of N runs
    best=""
    n=0
    while [ "$n" -lt "$1" ]; do
        start=$(now)
        sh -c "$2" > /dev/null 2>&1
        end=$(now)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then best=$t; fi
        n=$((n + 1))
    done
    echo "$best"
}
one=$(best_of 5 "'$obsfix'")
two=$(best_of 5 "'$obsfix' --shard 1/2 > s1.txt & '$obsfix' --shard 2/2 > s2.txt; wait")
printf 'obsfix over %d images: one process %.3f s, 2 shards at once %.3f s\n' "$count" "$one" "$two"
printf 'throughput of 2 shards / one process = %.2f (goal: at least 1.6)\n' "$(echo "$one / $two" | bc -l)"

summary=$(best_of 5 "'$obsfix' --summary run.json")
printf 'with --summary: %.3f s, x%.3f of without (goal: at most 1.02)\n' "$summary" "$(echo "$summary / $one" | bc -l)"
# The progress line's cost: a terminal on stderr, through script(1).
if command -v script > /dev/null; then
    progress=$(best_of 5 "script -qec '$obsfix > /dev/null' /dev/null")
    plain=$(best_of 5 "script -qec '$obsfix > /dev/null 2> /dev/null' /dev/null")
    printf 'with the progress line (stderr a terminal, under script(1)): %.3f s, x%.3f of the\n' \
        "$progress" "$(echo "$progress / $plain" | bc -l)"
    echo "  same run with stderr to /dev/null (goal: at most 1.02)"
fi

peak_kib() { /usr/bin/time -f '%M' "$obsfix" --shard 1/2 --list "$1" > /dev/null 2> time.txt || true; tail -1 time.txt; }
head -n $((count / 10)) list_all.dat > short.list
short=$(peak_kib short.list)
long=$(peak_kib list_all.dat)
printf 'peak RSS of a share: %s KiB over %d names, %s KiB over %d: x%.3f\n' "$short" \
    $((count / 10)) "$long" "$count" "$(echo "$long / $short" | bc -l)"
