/* The write-ahead journal of header changes, and undo from it.  Plain C
 * over the C library; both programs compile it into themselves.
 *
 * A journal is a JSON Lines file.  Before a tool changes a file's header it
 * appends one record for that file and syncs the journal to disk:
 *
 *   {"record":"change","id":...,"time":...,"tool":...,"args":[...],
 *    "path":"/abs/name.fits","dev":...,"ino":...,"size":...,"mtime":...,
 *    "hdu_offset":0,"hdu":0,"header_length":2880,"header":["SIMPLE  = ...",...,"END"],
 *    "header_length_after":2880,"size_after":...,"dev_after":...,"ino_after":...,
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
 * file whose header is still the one the record wrote, then appends
 * {"record":"undone","id":...} (with the file's new "dev" and "ino" when
 * the header went back through a copy), so that an undo killed at any
 * point finishes on the next run and never applies a record twice.
 *
 * Trust.  A journal says which file undo writes and what it writes there,
 * so whoever can write a journal can aim undo at any file its user can
 * write.  A journal is therefore created so that only its owner can write
 * it (mode 0644 whatever the umask), never through a symbolic link, and
 * both the writer and undo refuse one that is not a regular file, that
 * another user owns, that group or others can write, or that has a second
 * name.  A group that shares a directory keeps one journal per user.  Undo
 * then writes only into the file a record describes: the device and inode
 * the run left (a copy's, when the header grew), a regular file whose HDU
 * at the recorded offset begins with SIMPLE or XTENSION, holding the
 * header the record wrote.  Device numbers are the kernel's: a file system
 * mounted again under another number (some network mounts are) leaves
 * its records refused, never misapplied. */
#ifndef JOURNAL_H
#define JOURNAL_H

#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error convention: the writer's routines return 0 (or a descriptor) and
 * -1 with errno, which is a C library errno or one of the JOURNAL_ codes
 * of error_codes.h (why a journal is refused); journal_strerror() gives
 * its message.  Undo reports what it finds through its options and
 * returns 0, 1 or 2 (journal_undo). */
#include "error_codes.h"
#include "text.h"

/* The longest line of a journal, its newline included.  The writer never
 * writes a longer record, and undo reads no further into one: a longer
 * line is not a record. */
#define JOURNAL_LONGEST_LINE ((size_t)256 << 20)

/* The message for an errno of this module or of safe_replace. */
const char *journal_strerror(int error);

/* Opens the journal at `path` with `flags` (O_RDONLY, or O_WRONLY|O_APPEND
 * with or without O_CREAT) never through a symbolic link and without
 * blocking, and refuses (errno as above, or REPLACE_NOT_REGULAR) one that
 * the rules of trust above do not allow.  Its status goes to *status.
 * Returns the descriptor, or -1 with errno. */
int journal_open_trusted(const char *path, int flags, struct stat *status);

/* Whether the open file (`status` its fstat) may hold journal records: it
 * is empty, or its first byte opens a JSON object, as every record line
 * does.  0, or -1 for a file that is no journal (an image, notes, a list):
 * both the writer and undo refuse it, with JOURNAL_NOT_A_JOURNAL. */
int journal_may_hold_records(int fd, const struct stat *status);

struct journal {
    int fd;
    dev_t dev;               /* the journal's own file, which no run may edit */
    ino_t ino;
    char *run;               /* "tool" and "args", as JSON members */
    char *pending;           /* the records not yet written */
    size_t pending_length;
    size_t pending_capacity;
    int pending_failed;      /* out of memory while building a record */
    /* The ids of the group being built and of the group last committed,
     * each NUL-ended, for the "done" marks (journal_done). */
    struct text_buffer group_ids, committed_ids;
    /* Where the last "done" mark's id lies among committed_ids (its index
     * and byte offset): marks made in order each find their id from the
     * one before, not from the first. */
    size_t done_index, done_at;
    /* A group larger than JOURNAL_PENDING_LENGTH goes to the journal as
     * its records are made, under the journal's lock, held from then to
     * the group's commit or drop; the group began at group_start. */
    int group_locked;
    long long group_start;
    unsigned long sequence;  /* records of this run so far */
    long pid;                /* this process, for the records' ids */
    char *cwd;               /* the working directory, resolved, or NULL */
};

/* The records a group keeps in memory: beyond this they are appended to
 * the journal (not yet synced) as they are made, so that a run holds at
 * most this much of its records however many files a group changes. */
#define JOURNAL_PENDING_LENGTH ((size_t)64 << 10)

/* Opens (creating it, mode 0644) the journal at `path` for appending, for
 * a run of `tool` with these arguments, by the rules of trust above.
 * Returns 0, or -1 with errno (journal_strerror() gives the reason). */
int journal_open(struct journal *journal, const char *path, const char *tool, int argc,
                 char *const *argv);

/* True when the file whose status is *file is the journal itself: a run
 * that edited it would wait for its own lock on the journal. */
int journal_is_file(const struct journal *journal, const struct stat *file);

/* Adds to the pending group the record of a file about to change: `name`
 * (made absolute, symbolic links resolved), its state `before`, the file
 * the change leaves (`after`: the copy that will replace it, or null when
 * the change is made in place), the HDU's header offset and number, and the header's
 * bytes before and after the change (whole blocks; the header after is
 * never shorter), and the file's size after.  Once the group's records
 * pass JOURNAL_PENDING_LENGTH they are appended, unsynced, under the
 * journal's lock, which the group then holds until journal_commit or
 * journal_drop: a caller holding records never waits for another run's
 * lock on a file (that run may be waiting for this journal).  Returns 0,
 * or -1 with errno (JOURNAL_EDITED_FILE for the journal itself,
 * JOURNAL_RECORD_TOO_LONG, or a write's); on failure the record is not
 * added, and the caller drops the group. */
int journal_add(struct journal *journal, const char *name, const struct stat *before,
                const struct stat *after, long long hdu_offset, int hdu, const unsigned char *header_before, size_t before_length,
                const unsigned char *header_after, size_t after_length, long long size_after);

/* Drops the group: its records leave memory, and those already appended
 * are cut from the journal (under its lock, so exactly those). */
void journal_drop(struct journal *journal);

/* One prepared change of a file, as journal_add takes it. */
struct journal_change {
    const char *name;
    const struct stat *before;
    const struct stat *after;  /* the copy that will replace the file, or NULL */
    long long hdu_offset;
    const unsigned char *header_before;
    size_t before_length;
    const unsigned char *header_after;
    size_t after_length;
    long long size_after;
    int hdu;  /* the HDU's number (0: the primary), which the change log shows */
};

/* The write-ahead step of both tools: records every change of `changes`
 * in the group, then commits the group with one append and one sync.
 * Only once it returns 0 may any of the group's files change.  Returns -1
 * with errno when a record cannot be made (*failed_at: its index) or the
 * group cannot be written (*failed_at: 0, the first file that would
 * change); the group is dropped and nothing of it stays in the journal.
 *
 * journal_record_ahead() is its first half, for a caller that adds its
 * files to the group one by one as each is prepared (and so never holds
 * more than one file's headers): the group is then committed by
 * journal_commit() before any of its files changes.  On failure the group
 * is dropped. */
int journal_write_ahead(struct journal *journal, const struct journal_change *changes,
                        size_t count, size_t *failed_at);
int journal_record_ahead(struct journal *journal, const struct journal_change *changes,
                         size_t count, size_t *failed_at);

/* Writes the group's pending records in one append, under the journal's
 * lock (so that runs sharing it never interleave within a line), and
 * syncs them (with any appended before) to disk.  On failure nothing of
 * the group stays in the journal.  Returns 0, or -1 with errno; the group
 * is over either way. */
int journal_commit(struct journal *journal);

/* Marks record `index` (from 0, in the order added) of the group last
 * committed as done: its file's change was made.  The mark is a line
 * {"record":"done","id":...} appended under the journal's lock and not
 * synced (a record without its mark is a change that may not have been
 * made: undo checks the file either way).  The change log tells a record
 * whose run marks its records (each says "marks_done") and that has no
 * mark as interrupted, never as a change.  Returns 0, or -1 with errno. */
int journal_done(struct journal *journal, size_t index);

void journal_close(struct journal *journal);

/* What undo has to tell its user, handed to the program, which says it
 * (journal_console.h says it the way both tools do). */
enum journal_undo_event {
    journal_undo_restored,         /* path: its header is back */
    journal_undo_would_restore,    /* dry run: path, tool, time, the headers */
    journal_undo_skipped,          /* path not restored; text: why */
    journal_undo_unreadable_line,  /* line of the journal (path) is no record;
                                      too_long: beyond JOURNAL_LONGEST_LINE */
    journal_undo_journal_failed,   /* the journal (path) could not be opened,
                                      read or written; text: what, error */
};

struct journal_undo_message {
    enum journal_undo_event event;
    const char *path;
    const char *tool, *time;       /* would_restore: the run that wrote it */
    const char *text;
    int error;                     /* journal_failed: errno, or 0 */
    long line;
    int too_long;
    /* would_restore: the header as it is (after) and as it would be again
     * (before), whole blocks each. */
    const unsigned char *before, *after;
    size_t before_length, after_length;
};

struct journal_undo_options {
    const char *tool;   /* names the copy beside a file */
    int dry_run;        /* say what would be restored; change nothing */
    /* Called once when a file's lock is held by another run, before waiting. */
    void (*announce_wait)(const char *name);
    double lock_wait_limit;  /* seconds to wait for a file's lock; < 0: no limit */
    /* Each thing undo has to say, in order; `report_context` is passed on. */
    void (*report)(void *report_context, const struct journal_undo_message *message);
    void *report_context;
};

/* One change record as the change log reads it. */
struct journal_logged_change {
    const char *time, *tool, *path;
    int hdu;               /* the HDU's number; -1 where the record does not say
                              (an extension's record of an older version) */
    long long hdu_offset;
    const unsigned char *before, *after; /* the whole headers, whole blocks */
    size_t before_length, after_length;
    int undone;            /* an undo has taken it back */
    int interrupted;       /* its run marks what it did, and did not mark this
                              done: the change may never have been made */
};

/* Reads the journals given (a directory stands for its *.jsonl) by undo's
 * rules of trust, and hands every change record to `each`, oldest first
 * by the time it records (the records of one run in their order), marked
 * undone where an undo took it back.  A journal that cannot be read or is
 * not to trust, and a line that is no record, are said through
 * options->report as undo says them (only `report` and `report_context`
 * are used).  Returns 0, 1 when a line was no record, or 2 when a journal
 * could not be read (nothing is handed on then). */
int journal_read_changes(const char *const *given, size_t count,
                         const struct journal_undo_options *options,
                         void (*each)(void *context, const struct journal_logged_change *change),
                         void *context);

/* Undoes the journal at `path`, reporting each restored (or, in a dry
 * run, restorable) record, each skipped file and each line that is not a
 * record through options->report; it prints nothing itself.  Returns 0
 * when every record is restored (or already was), 1 when a file was
 * skipped or could not be restored or a line could not be read as a
 * record, 2 when the journal cannot be read or written or is not one to
 * trust. */
int journal_undo(const char *path, const struct journal_undo_options *options);

/* The same over several journals at once (the journals of the tasks of
 * one job, say): all their records are undone newest first, by the time
 * each records, whatever journal holds it, and each record's "undone"
 * mark goes into its own journal.  A path that is a directory stands for
 * the journals in it: its entries named *.jsonl, hidden ones left out
 * (a directory with none is an error, ENOENT).  No journal is ever undone
 * into. */
int journal_undo_all(const char *const *paths, size_t count,
                     const struct journal_undo_options *options);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* JOURNAL_H */
