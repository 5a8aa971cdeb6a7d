#!/bin/sh
# obsfix with --journal against obsfix without it, on the same images in the
# same run.  Two goals, each printed as a ratio:
#   time:   the journaled run against 1.3 x the plain run plus writing and
#           syncing the same journal bytes (dd conv=fsync): at most 1.
#   memory: the journaled run's peak RSS against the plain run's plus one
#           group's records (the journal's bytes for up to 1,024 images):
#           at most 1.
# The journal is synced before
# any file changes, so the figure means something only on a real disk:
# the work directory (BENCH_DIR, default /var/tmp) must not be a tmpfs.
# Also times the undo of the journaled run.
#   bench/obsfix_journal.sh [build-dir] [images] [rounds]
set -eu
build=${1:-build}
count=${2:-1000}
rounds=${3:-5}
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
obsfix="$build/obsfix/obsfix"
fitsgen="$build/tools/fitsgen"
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/obsfix_journal.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fs_type=$(stat -f -c %T .)
if [ "$fs_type" = tmpfs ] || [ "$fs_type" = ramfs ]; then
    echo "warning: $work is on $fs_type: the journal's syncs cost nothing here"
fi

mkdir pristine
i=0
while [ "$i" -lt "$count" ]; do
    case $((i % 3)) in
        0) "$fitsgen" "pristine/img$i.fits" --size 64 64 -s DATE 2016-03-01T21:14:05 -s DATE-BEG 2016-03-01T21:13:35 -s FRAME x ;;
        1) "$fitsgen" "pristine/img$i.fits" --size 64 64 -s DATE 2015-01-10T00:10:00 -n EXPOSURE 30 -n READTIME 1.0E-05 -s FRAME x ;;
        2) "$fitsgen" "pristine/img$i.fits" --size 64 64 -s DATE 2013-11-20T03:30:00 -s FRAME x ;;
    esac
    echo "img$i.fits" >> list_all.dat
    i=$((i + 1))
done

now() { date +%s.%N; }
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
reset_images() { cp pristine/*.fits .; rm -f journal.jsonl; sync; }

best_plain=""
best_journal=""
best_undo=""
best_io=""
peak_plain=""
peak_journal=""
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
r=0
while [ "$r" -lt "$rounds" ]; do
    reset_images
    peak_plain=$(min "$peak_plain" "$(peak "$obsfix")")
    reset_images
    peak_journal=$(min "$peak_journal" "$(peak "$obsfix" --journal journal.jsonl)")
    reset_images
    t0=$(now); "$obsfix" > out.txt; t1=$(now)
    reset_images
    t2=$(now); "$obsfix" --journal journal.jsonl > out.txt; t3=$(now)
    t4=$(now); "$obsfix" --undo journal.jsonl > undo.txt; t5=$(now)
    best_plain=$(min "$best_plain" "$(echo "$t1 - $t0" | bc -l)")
    best_journal=$(min "$best_journal" "$(echo "$t3 - $t2" | bc -l)")
    best_undo=$(min "$best_undo" "$(echo "$t5 - $t4" | bc -l)")
    # The journal's bytes written and synced on their own, the floor of
    # any write-ahead record of this run.
    cp journal.jsonl journal.bytes; rm -f journal.copy; sync
    t6=$(now); dd if=journal.bytes of=journal.copy bs=4M conv=fsync status=none; t7=$(now)
    best_io=$(min "$best_io" "$(echo "$t7 - $t6" | bc -l)")

    r=$((r + 1))
done
for f in pristine/*.fits; do
    cmp -s "$f" "$(basename "$f")" || { echo "undo left $(basename "$f") different"; exit 1; }
done
printf 'obsfix on %d images (%s): without a journal %.3f s, with --journal %.3f s, ratio %.2f\n' \
    "$count" "$fs_type" "$best_plain" "$best_journal" "$(echo "$best_journal / $best_plain" | bc -l)"
printf 'obsfix --undo of that run: %.3f s; every image byte-identical to before\n' "$best_undo"
journal_bytes=$(stat -c %s journal.bytes)
printf 'journal: %d bytes for %d images\n' "$journal_bytes" "$count"
printf 'time: journaled %.3f s against 1.3 x %.3f s + %.3f s (the journal written and synced): ratio %.2f (goal <= 1)\n' \
    "$best_journal" "$best_plain" "$best_io" "$(echo "$best_journal / (1.3 * $best_plain + $best_io)" | bc -l)"
group_kib=$(( journal_bytes / count * (count < 1024 ? count : 1024) / 1024 ))
printf 'memory: journaled peak %d KiB against %d KiB + %d KiB (one group'"'"'s records): ratio %.2f (goal <= 1)\n' \
    "$peak_journal" "$peak_plain" "$group_kib" "$(echo "$peak_journal / ($peak_plain + $group_kib)" | bc -l)"
