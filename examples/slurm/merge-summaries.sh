#!/bin/sh
# The totals of a job's task summaries (summaries/*.json), with every
# failed file: run after the array, or as a job that depends on it
# (sbatch --dependency=afterany:JOBID merge-summaries.sh).  Exits 1 when a
# task failed a file or a task's summary is missing.
#   merge-summaries.sh [summary-dir] [tasks]
set -eu
dir=${1:-summaries}
tasks=${2:-}
exec python3 - "$dir" "$tasks" <<'PY'
import glob, json, sys
directory, tasks = sys.argv[1], sys.argv[2]
names = sorted(glob.glob(directory + "/*.json"))
totals = {"files": 0, "updated": 0, "failed": 0, "references": 0}
failed = []
for name in names:
    with open(name) as f:
        summary = json.load(f)
    for key in totals:
        totals[key] += summary["counts"][key]
    failed += summary["failed"]
print("tasks %d, files %d, updated %d, failed %d, references %d" % (
    len(names), totals["files"], totals["updated"], totals["failed"], totals["references"]))
for f in failed:
    print("failed: %s (status %d: %s)" % (f["file"], f["status"], f["reason"]))
missing = tasks != "" and len(names) < int(tasks)
if missing:
    print("missing: %d of %s task summaries" % (int(tasks) - len(names), tasks))
sys.exit(1 if failed or missing else 0)
PY
