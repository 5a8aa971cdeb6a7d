/*
 * Reads a share given as "K/N" or "%a/N" into a zero-based index and a count, then tells for each
 * list position whether the share takes it and how many of a known total it takes. shard_parse
 * fills the struct that the other two only read; a count of 0 stands for the whole list.
 */
#include "shard.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#define MOST_SHARES 1000000L

/* A whole number in [0, MOST_SHARES] that is all of `text`, or -1. */
static long whole_number(const char *text, const char *end)
{
    /* More than seven characters is refused before the loop, so the value stays below 10000000 and
       cannot overflow; "1000001" passes here and fails the range check instead. */
    if (text == end || end - text > 7)
        return -1;
    long value = 0;
    for (const char *c = text; c < end; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        value = value * 10 + (*c - '0');
    }
    return value <= MOST_SHARES ? value : -1;
}

static long environment_number(const char *name)
{
    const char *text = getenv(name);
    return text != NULL ? whole_number(text, text + strlen(text)) : -1;
}

int shard_parse(const char *text, struct shard *shard, const char **why)
{
    const char *slash = strchr(text, '/');
    if (slash == NULL) {
        *why = "a share is K/N (K from 1 to N), or %a/N in a Slurm job array";
        return -1;
    }
    long count = whole_number(slash + 1, slash + 1 + strlen(slash + 1));
    if (count < 1) {
        *why = "N of K/N is a number of shares from 1 to 1000000";
        return -1;
    }
    long k;
    if (slash - text == 2 && strncmp(text, "%a", 2) == 0) {
        k = environment_number("SLURM_ARRAY_TASK_ID");
        if (k < 0) {
            *why = "%a takes K from SLURM_ARRAY_TASK_ID, which is not set to a number";
            return -1;
        }
    } else {
        k = whole_number(text, slash);
    }
    if (k < 1 || k > count) {
        *why = "K of K/N must be from 1 to N (a job array for %a/N: --array=1-N)";
        return -1;
    }
    shard->index = k - 1;
    shard->count = count;
    return 0;
}

int shard_takes(const struct shard *shard, unsigned long long position)
{
    return shard->count == 0 ||
           position % (unsigned long long)shard->count == (unsigned long long)shard->index;
}

long shard_share_of(const struct shard *shard, long total)
{
    if (total < 0 || shard->count <= 0)
        return total;
    /* Share index i of n takes positions i, i+n, ... below total, ceil((total - i) / n) of them:
       total 10, index 2, count 3 gives (10 - 2 + 3 - 1) / 3 = 3, positions 2, 5 and 8. */
    return total > shard->index ? (total - shard->index + shard->count - 1) / shard->count : 0;
}
