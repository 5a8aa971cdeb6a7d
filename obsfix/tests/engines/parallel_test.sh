#!/bin/sh
# The GNU parallel example on this machine: 4 jobs over many images, one
# of them killed mid-run and run again by parallel's --retry-failed, the
# summaries merged, and one undo over the 4 journals.  Exits 77 (skipped)
# where GNU parallel is not installed.
#   parallel_test.sh BUILD_DIR SOURCE_DIR [IMAGES]
set -eu
build=$1
source=$2
count=${3:-20000}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/engine_checks.sh"
command -v parallel > /dev/null 2>&1 || skip "GNU parallel is not installed (Debian: parallel)"
parallel --will-cite --version 2> /dev/null | grep -q "GNU parallel" ||
    skip "the parallel installed is not GNU parallel"

work=$(mktemp -d /tmp/parallel_engine.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
PATH=$build/obsfix:$PATH
export PATH
make_night "$work/night" "$count"
cd "$work/night"
mkdir -p journals summaries

# The example's command, with job 2 killed once it has begun: the first
# pass of its shard is cut off by a KILL after its first status lines.
run_shards() {
    parallel --will-cite --joblog jobs.log "$@" \
        obsfix --list night.list --shard {}/4 --strict \
        --journal journals/task-{}.jsonl --summary summaries/task-{}.json '>' log-{}.txt ::: 1 2 3 4
}
obsfix --list night.list --shard 2/4 --journal journals/task-2.jsonl > log-killed.txt &
killed=$!
tries=0
while ! grep -q status= log-killed.txt 2> /dev/null && [ "$tries" -lt 400 ]; do
    sleep 0.01
    tries=$((tries + 1))
done
kill -KILL "$killed" 2> /dev/null || true
wait "$killed" 2> /dev/null || true
done_before=$(grep -c status= log-killed.txt || true)
run_shards || fail "a parallel job failed: $(cat jobs.log)"
run_shards --retry-failed || fail "the rerun failed: $(cat jobs.log)"

check_every_image_repaired_once "$count"
merged=$(sh "$source/examples/slurm/merge-summaries.sh" summaries 4) ||
    fail "merge-summaries.sh failed: $merged"
check_merged_totals "$merged" "$count"
check_undo_restores
echo "PASS: 4 parallel jobs over $count images; a pass of job 2 killed after $done_before images," \
    "the job run again; undo over 4 journals"
