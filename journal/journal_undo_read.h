/* Undo's reading half: the journals named (files, and directories of
 * them) opened by the rules of trust and read back into records, the
 * marks of earlier undos and the moves their copies made; and how undo
 * tells the program what it found.  Internal to the journal module
 * (journal_undo.c decides and restores).
 *
 * Error convention: as journal.h's undo, each routine that can fail
 * reports the failure through the options' report (naming the journal)
 * and returns 2 (a journal cannot be read) or -1 (out of memory, with
 * errno); 0 on success. */
#ifndef JOURNAL_UNDO_READ_H
#define JOURNAL_UNDO_READ_H

#include "journal.h"
#include "journal_record.h"

#include <stddef.h>

struct undone_mark {
    char *id;
    struct identity file;  /* the file its undo left, when it says */
    int names_file;
};

/* A file that undo replaced by a copy: the records older than the one
 * undone name it by the inode it had before (`from`); it is now `to`. */
struct move {
    struct identity from, to;
};

struct records {
    struct record *items;
    size_t *journal_of;  /* the journal (its number among those read) of each item */
    size_t count;
    struct undone_mark *undone;  /* sorted by id */
    size_t undone_count;
    struct undone_mark *done;    /* the "done" marks, sorted by id (no file) */
    size_t done_count;
    struct move *moves;
    size_t move_count;
    long unreadable_lines;
};

/* The journals an undo reads, each open for its own "undone" marks. */
struct journal_file {
    const char *path;
    int fd;
    struct identity file;
};

/* The journals given, each directory replaced by its journals. */
struct path_list {
    char **paths;
    size_t count;
    size_t passed_over;  /* entries of a directory named and left out (a link) */
};

/* Telling the program (options->report, when set). */
void undo_report(const struct journal_undo_options *options, struct journal_undo_message message);
void undo_report_journal_failed(const struct journal_undo_options *options, const char *path,
                                const char *what, int error);
void undo_report_unreadable_line(const struct journal_undo_options *options, const char *path,
                                 long line, int too_long);

/* A record's place in time: by its recorded time, then by journal and
 * line (the order of the records of one run). */
struct record_place {
    const char *time;
    size_t journal, index;
};

/* The records' places, oldest first; null when memory runs out (free()
 * the array). */
struct record_place *undo_records_by_time(const struct records *records);

/* The journal in memory. */
const struct undone_mark *undo_undone_mark_of(const struct records *records, const char *id);
/* Whether the record `id` was marked done (its change made). */
int undo_marked_done(const struct records *records, const char *id);
int undo_add_move(struct records *records, struct identity from, struct identity to);
int undo_same_identity(struct identity a, struct identity b);
/* Where the file known as `file` is now, following the moves of undos. */
struct identity undo_followed(const struct records *records, struct identity file);
void undo_free_records(struct records *records);

/* The journals named by `given` (directories expanded): 0, or 2 with the
 * failure reported. */
int undo_expand_paths(const char *const *given, size_t count,
                      const struct journal_undo_options *options, struct path_list *list);
void undo_free_path_list(struct path_list *list);

/* Opens and reads every journal (`count` of them, `journals` zeroed with
 * fd -1), each closed once read: 0, or 2 with the failure reported. */
int undo_read_journals(const char *const *paths, size_t count,
                       const struct journal_undo_options *options,
                       struct journal_file *journals, struct records *records);
/* Closes the journals still open and frees the array. */
void undo_close_journals(struct journal_file *journals, size_t count);

/* Opens journal `j` again for its "undone" marks (closing any other): the
 * same file that was read, by the same rules of trust; 0, or -1 with
 * errno (EEXIST when another file has taken its name since). */
int undo_open_journal_of(struct journal_file *journals, size_t count, size_t j);

#endif
