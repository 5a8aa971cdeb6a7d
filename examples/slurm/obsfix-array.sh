#!/bin/sh
# One Slurm job array over a night's list of images: each task repairs its
# share of the list, with a journal and a summary of its own, and exits 1
# when a file of its share failed (so that the task shows as failed and can
# be run again).  Submit from the directory that holds the images:
#
#   sbatch --array=1-4 obsfix-array.sh night.list 4
#
# (the array from 1, and its size again as the second argument, so that a
# task submitted again alone, sbatch --array=3 obsfix-array.sh night.list 4,
# still takes share 3 of 4).
# A task run again (requeued, resubmitted) repairs what is left: an image
# already repaired is left as it is, and its journal records only what the
# second run changed.
#SBATCH --job-name=obsfix
#SBATCH --output=obsfix-%A_%a.log
#SBATCH --ntasks=1
set -eu
list=${1:-list_all.dat}
tasks=${2:-${SLURM_ARRAY_TASK_COUNT:?run this as a job array: sbatch --array=1-N}}
mkdir -p journals summaries
# %a/N: share K of N, K the array task's SLURM_ARRAY_TASK_ID.
exec obsfix --list "$list" --shard "%a/$tasks" --strict \
    --journal "journals/task-$SLURM_ARRAY_TASK_ID.jsonl" \
    --summary "summaries/task-$SLURM_ARRAY_TASK_ID.json"
