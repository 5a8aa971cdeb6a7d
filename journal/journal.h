/* The write-ahead journal of header changes, and undo from it.  Plain C
 * over the C library; both programs compile it into themselves.
 *
 * A journal is a JSON Lines file.  Before a tool changes a file's header it
 * appends one record for that file and syncs the journal to disk:
 *
 *   {"record":"change","id":...,"time":...,"tool":...,"args":[...],
 *    "path":"/abs/name.fits","dev":...,"ino":...,"size":...,"mtime":...,
 *    "hdu_offset":0,"header_length":2880,"header":["SIMPLE  = ...",...,"END"],
 *    "header_length_after":2880,"size_after":...,
 *    "changes":[{"card":7,"old":"DATE-OBS= ...","new":"DATE-OBS= ..."}],
 *    "digest_after":"sha256:..."}
 *
 * "header" holds the header before the change as 80-character cards through
 * END (a header whose cards after END are not all blank has them as
 * "after_end"); "changes" lists every card that differs afterwards, by its
 * 0-based number in the header, and so gives the header after the change,
 * whose SHA-256 is "digest_after".  Bytes outside printable ASCII are
 * written as \u00XX, so the header comes back byte for byte.
 *
 * Undo walks the records newest first and puts back the header of each
 * file whose header is still the one the record wrote, appending
 * {"record":"undoing","id":...} before and {"record":"undone","id":...}
 * after, so that an undo killed at any point finishes on the next run and
 * never applies a record twice. */
#ifndef JOURNAL_H
#define JOURNAL_H

#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

struct journal {
    int fd;
    char *run;               /* "tool" and "args", as JSON members */
    char *pending;           /* the records not yet written */
    size_t pending_length;
    size_t pending_capacity;
    int pending_failed;      /* out of memory while building a record */
    unsigned long sequence;  /* records of this run so far */
};

/* Opens (creating it, mode 0666 less the umask) the journal at `path` for
 * appending, for a run of `tool` with these arguments.  Returns 0, or -1
 * with errno. */
int journal_open(struct journal *journal, const char *path, const char *tool, int argc,
                 char *const *argv);

/* Adds to the pending group the record of a file about to change: `name`
 * (made absolute, symbolic links resolved), its state `before`, the HDU's
 * header offset, and the header's bytes before and after the change
 * (whole blocks; the header after is never shorter), and the file's size
 * after.  Returns 0, or -1 with errno. */
int journal_add(struct journal *journal, const char *name, const struct stat *before,
                long long hdu_offset, const unsigned char *header_before, size_t before_length,
                const unsigned char *header_after, size_t after_length, long long size_after);

/* Writes the pending records in one append, under the journal's lock (so
 * that runs sharing it never interleave within a line), and syncs them to
 * disk.  On failure nothing of the group stays in the journal.  Returns 0,
 * or -1 with errno; the group is dropped either way. */
int journal_commit(struct journal *journal);

void journal_close(struct journal *journal);

struct journal_undo_options {
    const char *tool;   /* names the messages and the copy beside a file */
    int dry_run;        /* print what would be restored; change nothing */
    /* Called once when a file's lock is held by another run, before waiting. */
    void (*announce_wait)(const char *name);
};

/* Undoes the journal at `path`.  Prints "restored NAME" (or, in a dry run,
 * what would be restored and the cards that would change back) on
 * standard output, and each skipped file on standard error.  Returns 0
 * when every record is restored (or already was), 1 when a file was
 * skipped or could not be restored, 2 when the journal cannot be read or
 * written. */
int journal_undo(const char *path, const struct journal_undo_options *options);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* JOURNAL_H */
