/* One task's share of a list of files, for the tasks of a job (a Slurm
 * job array, GNU parallel) that split one list among them.
 *
 * The rule: the names of the list, counted from 0 in the order the list
 * gives them, go in turn to shares 1, 2, ..., N, 1, 2, ...; share K holds
 * the names at positions K-1, K-1+N, K-1+2N, ...  The shares are disjoint
 * and together hold every name, each holds the same number give or take
 * one, and a list sorted by anything that grows along it (date, size,
 * exposure) gives every share a like mix, where blocks of the list would
 * give one task all the large files.  Nothing needs the list's length in
 * advance, so a list read from a pipe is split as it comes.
 *
 * K given as "%a" is the array task's SLURM_ARRAY_TASK_ID, as it stands:
 * an array submitted as --array=1-N has one task per share, and a task
 * submitted again alone (--array=3) still takes share 3.
 * Plain C over the C library; both programs compile it in.
 *
 * Error convention: the reader returns 0, or -1 with a static text that
 * says what is wrong (never errno); the rest cannot fail. */
#ifndef SHARD_H
#define SHARD_H

#ifdef __cplusplus
extern "C" {
#endif

struct shard {
    long index; /* K - 1 */
    long count; /* N; 0: the whole list, no shard */
};

/* Reads "K/N" (1 <= K <= N <= 1000000) or "%a/N".  Returns 0, or -1 with
 * *why saying what is wrong (a static text). */
int shard_parse(const char *text, struct shard *shard, const char **why);

/* Whether the name at `position` (from 0) of the list is this share's. */
int shard_takes(const struct shard *shard, unsigned long long position);

/* How many of `total` names (at positions 0 to total-1) the share takes:
 * all of them without a shard; -1 (not known) stays -1. */
long shard_share_of(const struct shard *shard, long total);

#ifdef __cplusplus
}
#endif

#endif
