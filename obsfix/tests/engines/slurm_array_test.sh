#!/bin/sh
# The Slurm example on a real single-node Slurm cluster started here: an
# array of 4 tasks over many images, one task cancelled mid-run and run
# again, the summaries merged, and one undo over the 4 journals.  Exits 77
# (skipped) with the reason where the cluster cannot come up.
#   slurm_array_test.sh BUILD_DIR SOURCE_DIR [IMAGES]
set -eu
build=$1
source=$2
count=${3:-20000}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/slurm_cluster.sh"
. "$here/engine_checks.sh"

work=$(mktemp -d /tmp/slurm_array.XXXXXX)
cleanup() {
    scancel --quiet --user root 2> /dev/null || true
    slurm_stop
    if [ -n "${KEEP_ENGINE_TEST:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

slurm_start "$work/slurm" || skip "$slurm_why"
PATH=$build/obsfix:$PATH
export PATH

make_night "$work/night" "$count"
cd "$work/night"
array=$source/examples/slurm/obsfix-array.sh

# Waits until the job (or job array) $1 has left the queue.
wait_job() {
    tries=0
    while [ -n "$(squeue -h -j "$1" 2> /dev/null)" ]; do
        [ "$tries" -lt 1200 ] || fail "job $1 still in the queue after 120 s"
        sleep 0.1
        tries=$((tries + 1))
    done
}

job=$(sbatch --parsable --array=1-4 "$array" night.list 4)
# Task 2 is cancelled once it has begun (its log has a status line).
tries=0
while [ ! -s "obsfix-${job}_2.log" ] && [ "$tries" -lt 600 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
scancel "${job}_2"
wait_job "$job"
cancelled=$(grep -c "CANCELLED" "obsfix-${job}_2.log" || true)
done_before=$(grep -c "status=" "obsfix-${job}_2.log" || true)
again=$(sbatch --parsable --array=2 "$array" night.list 4)
wait_job "$again"

for task in 1 2 3 4; do
    [ -s "journals/task-$task.jsonl" ] || fail "task $task left no journal"
    [ -s "summaries/task-$task.json" ] || fail "task $task left no summary"
done
check_every_image_repaired_once "$count"
merged=$(sh "$source/examples/slurm/merge-summaries.sh" summaries 4) ||
    fail "merge-summaries.sh failed: $merged"
check_merged_totals "$merged" "$count"
check_undo_restores
echo "PASS: 4 tasks over $count images; task 2 cancelled after $done_before images" \
    "(cancelled while running: $cancelled), run again; undo over 4 journals"
