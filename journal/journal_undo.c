/* Undo: the journal read back (journal_record.c reads each line), newest
 * record first, each file's header put back where the file still holds
 * what the record wrote.
 *
 * A file's header, read where the record says, is in one of four states:
 *   - the header the record wrote (its digest): restore the old one;
 *   - the old header, byte for byte: already restored (by an undo killed
 *     before it could note that), or never changed (a run killed between
 *     its record and its write): nothing to do;
 *   - for a change in place, every card either the old one or the new one:
 *     a write cut short by a killed run; restore the old one;
 *   - anything else: changed since; skipped, and said so.
 * A header that grew goes back through a copy that replaces the file, as a
 * growth does, so it is always the old file or the new one.
 *
 * Before any of that, undo makes sure the record's file is the one the run
 * left (journal.h says why the journal itself is trusted): the device and
 * inode the record names (a grown header's copy, or the file itself), a
 * regular file, whose HDU at the recorded offset begins as an HDU must.
 * Undoing a grown header gives its file a new inode; the "undone" mark
 * says which, so that the older records of that file, which name the inode
 * before, are followed to it, in this undo and in any later one. */
#include "journal.h"

#include "fits_header.h"
#include "journal_record.h"
#include "journal_text.h"
#include "safe_replace.h"
#include "sha256.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- Telling the program. ---- */

static void report(const struct journal_undo_options *options, struct journal_undo_message message)
{
    if (options->report != NULL)
        options->report(options->report_context, &message);
}

static void report_journal_failed(const struct journal_undo_options *options, const char *path,
                                  const char *what, int error)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_journal_failed;
    message.path = path;
    message.text = what;
    message.error = error;
    report(options, message);
}

static void report_unreadable_line(const struct journal_undo_options *options, const char *path,
                                   long line, int too_long)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_unreadable_line;
    message.path = path;
    message.line = line;
    message.too_long = too_long;
    report(options, message);
}

/* ---- The journal in memory. ---- */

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
    struct move *moves;
    size_t move_count;
    long unreadable_lines;
};

static int compare_marks(const void *a, const void *b)
{
    return strcmp(((const struct undone_mark *)a)->id, ((const struct undone_mark *)b)->id);
}

static const struct undone_mark *undone_mark_of(const struct records *records, const char *id)
{
    if (records->undone_count == 0)
        return NULL;
    struct undone_mark key = {(char *)id, {0, 0}, 0};
    return bsearch(&key, records->undone, records->undone_count, sizeof key, compare_marks);
}

static int add_move(struct records *records, struct identity from, struct identity to)
{
    struct move *grown = realloc(records->moves, (records->move_count + 1) * sizeof *grown);
    if (grown == NULL)
        return -1;
    records->moves = grown;
    records->moves[records->move_count++] = (struct move){from, to};
    return 0;
}

static int same_identity(struct identity a, struct identity b)
{
    return a.dev == b.dev && a.ino == b.ino;
}

/* Where the file known as `file` is now, following the moves of undos
 * (each move is from an older inode, so the chain ends). */
static struct identity followed(const struct records *records, struct identity file)
{
    for (size_t hops = 0; hops <= records->move_count; ++hops) {
        size_t i = records->move_count;
        while (i-- > 0 && !same_identity(records->moves[i].from, file))
            ;
        if (i == (size_t)-1)
            break;
        file = records->moves[i].to;
    }
    return file;
}

static void free_records(struct records *records)
{
    for (size_t i = 0; i < records->count; ++i)
        journal_record_free(&records->items[i]);
    for (size_t i = 0; i < records->undone_count; ++i)
        free(records->undone[i].id);
    free(records->items);
    free(records->journal_of);
    free(records->undone);
    free(records->moves);
}

/* Reads the journal open as `fd` a line at a time, no line longer than
 * JOURNAL_LONGEST_LINE: whatever the file holds, memory stays bounded. */
struct line_reader {
    int fd;
    char buffer[65536];
    size_t start, end;
    int at_end, failed;
};

enum line_read { line_read_line, line_read_too_long, line_read_end, line_read_error };

static enum line_read read_line(struct line_reader *in, struct text_buffer *line)
{
    line->length = 0;
    line->failed = 0;
    int too_long = 0;
    for (;;) {
        if (in->start == in->end) {
            if (in->at_end)
                return line->length > 0 || too_long ? (too_long ? line_read_too_long
                                                                : line_read_line)
                                                     : line_read_end;
            ssize_t got = read(in->fd, in->buffer, sizeof in->buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return line_read_error;
            in->start = 0;
            in->end = (size_t)got;
            in->at_end = got == 0;
            continue;
        }
        char *newline = memchr(in->buffer + in->start, '\n', in->end - in->start);
        size_t piece = (newline != NULL ? (size_t)(newline - in->buffer) + 1 : in->end) -
                       in->start;
        if (!too_long && line->length + piece > JOURNAL_LONGEST_LINE) {
            too_long = 1;
            line->length = 0;
        }
        if (!too_long)
            text_buffer_add(line, in->buffer + in->start, piece);
        in->start += piece;
        if (line->failed)
            return line_read_error;
        if (newline != NULL)
            return too_long ? line_read_too_long : line_read_line;
    }
}

static int keep_undone_mark(struct records *records, struct record *mark)
{
    struct undone_mark *grown =
        realloc(records->undone, (records->undone_count + 1) * sizeof *grown);
    if (grown == NULL)
        return -1;
    records->undone = grown;
    records->undone[records->undone_count++] =
        (struct undone_mark){mark->id, mark->after_file, mark->has_after_file == 3};
    mark->id = NULL;
    return 0;
}

static int keep_change(struct records *records, struct record *record, size_t journal)
{
    struct record *grown = realloc(records->items, (records->count + 1) * sizeof *grown);
    if (grown == NULL)
        return -1;
    records->items = grown;
    size_t *journals = realloc(records->journal_of, (records->count + 1) * sizeof *journals);
    if (journals == NULL)
        return -1;
    records->journal_of = journals;
    records->journal_of[records->count] = journal;
    records->items[records->count++] = *record;
    memset(record, 0, sizeof *record);
    return 0;
}

/* The moves the undone marks of earlier undos say their copies made. */
static int moves_of_earlier_undos(struct records *records)
{
    for (size_t i = 0; i < records->count; ++i) {
        const struct undone_mark *mark = undone_mark_of(records, records->items[i].id);
        if (mark != NULL && mark->names_file &&
            add_move(records, records->items[i].before_file, mark->file) != 0)
            return -1;
    }
    return 0;
}

/* Reads every line.  A line that is not a record (one cut short by a
 * crash of a run that was appending, or text a person added) is reported
 * (journal_undo_unreadable_line, which the program says) and counted: its
 * file, if it names one, is not undone. */
static int read_records(int fd, const char *path, size_t journal,
                        const struct journal_undo_options *options, struct records *records)
{
    struct line_reader *in = calloc(1, sizeof *in);
    if (in == NULL) {
        report_journal_failed(options, path, "read", ENOMEM);
        return -1;
    }
    in->fd = fd;
    struct text_buffer line = {0};
    long line_number = 0;
    int result = 0;
    for (;;) {
        enum line_read read = read_line(in, &line);
        if (read == line_read_end)
            break;
        if (read == line_read_error) {
            report_journal_failed(options, path, "read", line.failed ? ENOMEM : errno);
            result = -1;
            break;
        }
        ++line_number;
        if (read == line_read_too_long) {
            report_unreadable_line(options, path, line_number, 1);
            ++records->unreadable_lines;
            continue;
        }
        if (strspn(line.bytes, " \t\r\n") == line.length)
            continue;
        struct record record;
        if (strlen(line.bytes) != line.length || !journal_record_parse(line.bytes, &record)) {
            report_unreadable_line(options, path, line_number, 0);
            ++records->unreadable_lines;
            continue;
        }
        int kept = record.is_change ? keep_change(records, &record, journal)
                                    : keep_undone_mark(records, &record);
        journal_record_free(&record);
        if (kept != 0) {
            report_journal_failed(options, path, "read", ENOMEM);
            result = -1;
            break;
        }
    }
    free(line.bytes);
    free(in);
    return result;
}

/* Once every journal is read: the marks sorted for lookup, and the moves
 * their undos made. */
static int index_records(struct records *records)
{
    if (records->undone_count > 1)
        qsort(records->undone, records->undone_count, sizeof *records->undone, compare_marks);
    return moves_of_earlier_undos(records);
}

/* ---- One file. ---- */

enum file_state { state_written, state_as_before, state_cut_short, state_changed };

/* What the header at the record's place holds now. */
static enum file_state state_of(const struct record *record, const unsigned char *current,
                                size_t current_length)
{
    if (current_length >= record->after_length) {
        char digest[65];
        journal_sha256_hex(current, record->after_length, digest);
        if (strcmp(digest, record->digest) == 0)
            return state_written;
    }
    if (current_length >= record->before_length &&
        memcmp(current, record->before, record->before_length) == 0)
        return state_as_before;
    if (record->before_length != record->after_length || current_length < record->before_length)
        return state_changed;
    /* A write in place cut short by a crash: every card is the one before
     * or the one the record wrote. */
    for (size_t at = 0; at < record->before_length; at += FITS_CARD_LENGTH)
        if (memcmp(current + at, record->before + at, FITS_CARD_LENGTH) != 0 &&
            memcmp(current + at, record->after + at, FITS_CARD_LENGTH) != 0)
            return state_changed;
    return state_cut_short;
}

/* The header grew: a copy with the old header, and the rest as it is,
 * replaces the file.  The copy's identity goes to *left. */
static int shrink_through_copy(int fd, const struct record *record, const char *tag,
                               struct identity *left)
{
    struct replace_copy copy;
    if (replace_copy_begin(&copy, record->path, tag, 0, 0) != 0)
        return -1;
    if (fits_header_write_through_copy(fd, copy.fd, record->hdu_offset,
                                       (long long)record->after_length, record->before,
                                       record->before_length) != 0) {
        replace_copy_discard(&copy);
        return -1;
    }
    enum replace_outcome outcome = replace_copy_commit(&copy, tag);
    if (outcome != replace_failed)
        *left = (struct identity){(unsigned long long)copy.status.st_dev,
                                  (unsigned long long)copy.status.st_ino};
    /* Renamed but not durable counts as a failure, as it does for a growth:
     * a power cut could still bring the grown header back. */
    return outcome == replace_done ? 0 : -1;
}

/* The dry run's report of one record: the file, and its headers now and
 * as the undo would make them again. */
static void report_would_restore(const struct journal_undo_options *options,
                                 const struct record *record)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_would_restore;
    message.path = record->path;
    message.tool = record->tool;
    message.time = record->time;
    message.before = record->before;
    message.before_length = record->before_length;
    message.after = record->after;
    message.after_length = record->after_length;
    report(options, message);
}

/* The journals an undo reads, each open for its own "undone" marks. */
struct journal_file {
    const char *path;
    int fd;
    struct identity file;
};

struct undo_run {
    const struct journal_undo_options *options;
    struct records *records;
    struct journal_file *journals;
    size_t journal_count;
    int journal_fd;   /* the "undone" marks of the record being undone go here */
    int problems;
    const struct record **simulated;  /* undone by the dry run, in its order */
    size_t simulated_count;
};

/* A dry run changes nothing, so it remembers the header each file would
 * have after a newer record is undone: an older record of the same file is
 * judged against that, at the place that record's HDU would be back at. */
static const struct record *simulated_for(const struct undo_run *run, const struct record *record)
{
    for (size_t i = run->simulated_count; i-- > 0;) {
        const struct record *newer = run->simulated[i];
        if (newer->hdu_offset == record->hdu_offset && strcmp(newer->path, record->path) == 0)
            return newer;
    }
    return NULL;
}

/* How far the HDU of `record` now lies behind where the record found it:
 * the newer records of the file that the dry run took back grew headers
 * in front of it, which are still grown on the disk. */
static long long simulated_shift(const struct undo_run *run, const struct record *record)
{
    long long shift = 0;
    for (size_t i = 0; i < run->simulated_count; ++i) {
        const struct record *newer = run->simulated[i];
        if (newer->hdu_offset < record->hdu_offset && strcmp(newer->path, record->path) == 0)
            shift += (long long)(newer->after_length - newer->before_length);
    }
    return shift;
}

static void simulate(struct undo_run *run, const struct record *record, struct identity now)
{
    const struct record **grown =
        realloc(run->simulated, (run->simulated_count + 1) * sizeof *run->simulated);
    if (grown == NULL)
        return;  /* a dry run's judgement of older records may then differ */
    run->simulated = grown;
    run->simulated[run->simulated_count++] = record;
    /* A real undo would give a grown file a new inode; the dry run keeps
     * the one it has, which is where the older records lead. */
    if (record->after_length > record->before_length)
        (void)add_move(run->records, record->before_file, now);
}

static int mark_undone(struct undo_run *run, const struct record *record,
                       const struct identity *moved_to)
{
    if (run->options->dry_run)
        return 0;
    struct text_buffer mark = {0};
    char time_text[64];
    journal_time_now(time_text, sizeof time_text);
    text_buffer_append(&mark, "{\"record\":\"undone\",");
    journal_text_member_string(&mark, "id", record->id);
    text_buffer_append(&mark, ",");
    journal_text_member_string(&mark, "time", time_text);
    text_buffer_append(&mark, ",");
    journal_text_member_string(&mark, "tool", run->options->tool);
    if (moved_to != NULL) {
        char numbers[96];
        snprintf(numbers, sizeof numbers, ",\"dev\":%llu,\"ino\":%llu", moved_to->dev,
                 moved_to->ino);
        text_buffer_append(&mark, numbers);
    }
    text_buffer_append(&mark, "}\n");
    int result = mark.failed ? -1 : journal_append_synced(run->journal_fd, mark.bytes, mark.length);
    free(mark.bytes);
    return result;
}

static void skip(struct undo_run *run, const struct record *record, const char *why)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_skipped;
    message.path = record->path;
    message.text = why;
    report(run->options, message);
    ++run->problems;
}

/* Reads the header region the record concerns, from `offset`: as long as
 * the longer of its two headers, or as much as the file has. */
static unsigned char *read_current(int fd, const struct record *record, long long offset,
                                   size_t *length)
{
    size_t wanted = record->after_length;
    unsigned char *bytes = malloc(wanted);
    if (bytes == NULL)
        return NULL;
    size_t got = 0;
    if (fits_header_pread(fd, bytes, wanted, offset, &got) != 0) {
        free(bytes);
        return NULL;
    }
    *length = got;
    return bytes;
}

/* A run killed while it copied the file to grow its header leaves its
 * copy beside the file; once the record is dealt with, a stale one goes. */
static void remove_stale_copy_of(const struct record *record)
{
    if (record->after_length <= record->before_length || record->tool == NULL ||
        (strcmp(record->tool, "obsfix") != 0 && strcmp(record->tool, "hdrtweak") != 0))
        return;
    char target[PATH_MAX], copy_path[PATH_MAX];
    struct stat original;
    if (replace_resolve(record->path, target, &original) == 0 &&
        replace_name_beside(target, record->tool, copy_path, sizeof copy_path) == 0)
        (void)replace_remove_stale(copy_path);
}

/* Which file a record's undo may touch, and why any other is refused. */
enum file_match { match_left, match_found, match_other };

/* The file open under the record's path is the one the run left (its
 * copy's inode, when the header grew: `match_left`), or, for a growth, the
 * one it found (`match_found`: a run stopped before its copy replaced the
 * file).  Records written before files' identities after were recorded
 * name only the file found, which then must also be the one left. */
static enum file_match match_file(const struct undo_run *run, const struct record *record,
                                  const struct stat *status)
{
    struct identity now = {(unsigned long long)status->st_dev, (unsigned long long)status->st_ino};
    int grew = record->after_length > record->before_length;
    if (record->has_after_file == 3) {
        if (same_identity(now, followed(run->records, record->after_file)))
            return match_left;
    } else if (!grew && same_identity(now, followed(run->records, record->before_file))) {
        return match_left;
    }
    if (grew && same_identity(now, record->before_file))
        return match_found;
    return match_other;
}

/* The HDU at the offset begins as one must: SIMPLE for the primary,
 * XTENSION for an extension.  Anything else is not a FITS file's header,
 * whatever a record says. */
static int begins_as_hdu(const unsigned char *header, size_t length, long long offset)
{
    return fits_header_begins_hdu(header, length, offset == 0 ? 0 : 1);
}

/* Opens and locks (or, for a dry run, opens) the record's file: a regular
 * file only, never waiting for longer than asked.  -1 after skip(). */
static int open_record_file(struct undo_run *run, const struct record *record,
                            struct stat *status)
{
    int flags = run->options->dry_run ? O_RDONLY : O_RDWR;
    int fd = replace_open_regular(record->path, flags, status);
    if (fd < 0) {
        skip(run, record, errno == ENOENT ? "no longer there (moved or deleted)"
                                          : replace_strerror(errno));
        return -1;
    }
    if (!run->options->dry_run &&
        replace_lock_for_edit_within(&fd, record->path, O_RDWR, run->options->announce_wait,
                                     status, run->options->lock_wait_limit) != 0) {
        int error = errno;
        close(fd);
        skip(run, record,
             error == EWOULDBLOCK ? "another run held its lock for longer than the wait allowed"
                                  : replace_strerror(error));
        return -1;
    }
    return fd;
}

static int report_restored(struct undo_run *run, const struct record *record,
                           const struct identity *moved_to)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_restored;
    message.path = record->path;
    report(run->options, message);
    return mark_undone(run, record, moved_to);
}

/* The header before written over the one the run left (which the file
 * holds: its state was checked), on the commit path of every header
 * written in place: one checked write of the blocks that differ, then a
 * sync.  A failure puts back what the run left, so that the file is as
 * this undo found it and the record can be undone again. */
static int restore_in_place(int fd, const struct record *record)
{
    if (fits_header_write_in_place(fd, record->hdu_offset, record->after, record->before,
                                   record->before_length, record->before_length) == 0 &&
        fsync(fd) == 0)
        return 0;
    int error = errno;
    (void)replace_write_all(fd, record->after, record->after_length, (off_t)record->hdu_offset);
    errno = error;
    return -1;
}

/* Returns -1 only when the journal itself cannot be written. */
static int undo_record(struct undo_run *run, const struct record *record)
{
    struct stat status;
    int fd = open_record_file(run, record, &status);
    if (fd < 0)
        return 0;
    struct identity now = {(unsigned long long)status.st_dev, (unsigned long long)status.st_ino};
    for (size_t j = 0; j < run->journal_count; ++j)
        if (same_identity(now, run->journals[j].file)) {
            close(fd);
            skip(run, record, "it is the journal itself");
            return 0;
        }
    const struct record *newer = run->options->dry_run ? simulated_for(run, record) : NULL;
    long long offset = record->hdu_offset + (run->options->dry_run ? simulated_shift(run, record) : 0);
    size_t length = 0;
    unsigned char *current = read_current(fd, record, offset, &length);
    if (current == NULL) {
        int error = errno;
        close(fd);
        skip(run, record, strerror(error));
        return 0;
    }
    if (newer != NULL) {
        /* The header as the newer record's undo would leave it. */
        size_t shown = newer->before_length < length ? newer->before_length : length;
        memcpy(current, newer->before, shown);
    }
    int hdu_there = begins_as_hdu(current, length, record->hdu_offset) &&
                    begins_as_hdu(record->before, record->before_length, record->hdu_offset);
    enum file_state state = hdu_there ? state_of(record, current, length) : state_changed;
    free(current);
    enum file_match match = match_file(run, record, &status);
    int grew = record->after_length > record->before_length;
    int result = 0;
    struct identity moved_to;
    if (!hdu_there) {
        skip(run, record, "no FITS header at the recorded place (not a FITS file, or not "
                          "the one the run edited)");
    } else if (state == state_as_before) {
        /* Nothing to write.  An undo killed after its copy replaced a grown
         * file, before its mark, leaves the file under a new inode: the
         * mark says which, for the file's older records. */
        if (!run->options->dry_run)
            remove_stale_copy_of(record);
        int moved = grew && !same_identity(now, record->before_file);
        if (mark_undone(run, record, moved ? &now : NULL) != 0)
            result = -1;
        else if (moved)
            (void)add_move(run->records, record->before_file, now);
    } else if (match != match_left) {
        skip(run, record, "not the file the journaled run left (another device or inode: "
                          "replaced or moved since)");
    } else if (state == state_changed) {
        skip(run, record, "changed since the journaled run");
    } else if (run->options->dry_run) {
        report_would_restore(run->options, record);
        simulate(run, record, now);
    } else if (grew) {
        if (shrink_through_copy(fd, record, run->options->tool, &moved_to) != 0) {
            skip(run, record, replace_strerror(errno));
        } else {
            (void)add_move(run->records, record->before_file, moved_to);
            result = report_restored(run, record, &moved_to);
        }
    } else if (restore_in_place(fd, record) != 0) {
        skip(run, record, strerror(errno));
    } else {
        result = report_restored(run, record, NULL);
    }
    close(fd);
    return result;
}

/* A record's place in the undo: newest first, by recorded time, then by
 * journal and line (the order of the records of one run). */
struct undo_place {
    const char *time;
    size_t journal, index;
};

static int compare_newest_first(const void *a, const void *b)
{
    const struct undo_place *p = a, *q = b;
    int by_time = strcmp(q->time, p->time);
    if (by_time != 0)
        return by_time;
    if (p->journal != q->journal)
        return p->journal < q->journal ? 1 : -1;
    return p->index < q->index ? 1 : (p->index > q->index ? -1 : 0);
}

/* The order in which the records are undone, newest first. */
static struct undo_place *undo_order(const struct records *records)
{
    struct undo_place *order = malloc((records->count > 0 ? records->count : 1) * sizeof *order);
    if (order == NULL)
        return NULL;
    for (size_t i = 0; i < records->count; ++i)
        order[i] = (struct undo_place){records->items[i].time != NULL ? records->items[i].time : "",
                                       records->journal_of[i], i};
    qsort(order, records->count, sizeof *order, compare_newest_first);
    return order;
}

static void close_journals(struct journal_file *journals, size_t count)
{
    for (size_t j = 0; j < count; ++j)
        if (journals[j].fd >= 0)
            close(journals[j].fd);
    free(journals);
}

/* Opens and reads every journal; 0, or 2 with the failure reported. */
static int read_journals(const char *const *paths, size_t count,
                         const struct journal_undo_options *options,
                         struct journal_file *journals, struct records *records)
{
    int flags = options->dry_run ? O_RDONLY : O_RDWR | O_APPEND;
    for (size_t j = 0; j < count; ++j) {
        struct stat journal_status;
        journals[j].path = paths[j];
        journals[j].fd = journal_open_trusted(paths[j], flags, &journal_status);
        if (journals[j].fd < 0) {
            report_journal_failed(options, paths[j], "open", errno);
            return 2;
        }
        journals[j].file = (struct identity){(unsigned long long)journal_status.st_dev,
                                             (unsigned long long)journal_status.st_ino};
        /* A journal's lines are JSON objects: a file named by mistake (an
         * image among the journals) is refused before anything is read or
         * appended. */
        if (journal_may_hold_records(journals[j].fd, &journal_status) != 0) {
            report_journal_failed(options, paths[j], "read", JOURNAL_NOT_A_JOURNAL);
            return 2;
        }
        if (read_records(journals[j].fd, paths[j], j, options, records) != 0)
            return 2;
        /* Read, it is closed: an undo over thousands of task journals holds
         * one descriptor at a time, whatever the limit; the one that takes
         * a record's mark is opened again then (open_journal_of). */
        close(journals[j].fd);
        journals[j].fd = -1;
    }
    if (index_records(records) != 0) {
        report_journal_failed(options, paths[0], "read", ENOMEM);
        return 2;
    }
    return 0;
}

/* ---- The journals named: files, and directories of them. ---- */

struct path_list {
    char **paths;
    size_t count;
};

static void free_path_list(struct path_list *list)
{
    for (size_t i = 0; i < list->count; ++i)
        free(list->paths[i]);
    free(list->paths);
}

static int add_path(struct path_list *list, const char *path)
{
    char **grown = realloc(list->paths, (list->count + 1) * sizeof *grown);
    if (grown == NULL)
        return -1;
    list->paths = grown;
    list->paths[list->count] = strdup(path);
    if (list->paths[list->count] == NULL)
        return -1;
    ++list->count;
    return 0;
}

static int compare_paths(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int is_journal_name(const char *name)
{
    size_t length = strlen(name);
    return name[0] != '.' && length > 6 && strcmp(name + length - 6, ".jsonl") == 0;
}

/* The journals in a directory: its entries named *.jsonl (hidden ones
 * left out), in the order of their names.  Each is then opened as any
 * journal is, and refused if it is not one to trust. */
static int add_directory(struct path_list *list, const char *directory, DIR *entries)
{
    size_t first = list->count;
    int result = 0;
    errno = 0;
    for (struct dirent *entry; result == 0 && (entry = readdir(entries)) != NULL; errno = 0) {
        if (!is_journal_name(entry->d_name))
            continue;
        size_t length = strlen(directory) + 1 + strlen(entry->d_name) + 1;
        char *path = malloc(length);
        if (path == NULL)
            return -1;
        snprintf(path, length, "%s/%s", directory, entry->d_name);
        result = add_path(list, path);
        free(path);
    }
    if (result == 0 && errno != 0)
        result = -1;
    if (list->count - first > 1)
        qsort(list->paths + first, list->count - first, sizeof *list->paths, compare_paths);
    return result;
}

/* The journals `given` names, each directory replaced by its journals.
 * Returns 0, or 2 with the failure reported. */
static int expand_paths(const char *const *given, size_t count,
                        const struct journal_undo_options *options, struct path_list *list)
{
    for (size_t i = 0; i < count; ++i) {
        int fd = open(given[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *entries = fd >= 0 ? fdopendir(fd) : NULL;
        if (fd >= 0 && entries == NULL)
            close(fd);
        int added = entries != NULL ? add_directory(list, given[i], entries) : add_path(list, given[i]);
        int error = errno;
        if (entries != NULL)
            closedir(entries);
        if (added != 0) {
            report_journal_failed(options, given[i], "read", error != 0 ? error : ENOMEM);
            return 2;
        }
    }
    if (list->count == 0) {
        report_journal_failed(options, count > 0 ? given[0] : "", "read", ENOENT);
        return 2;
    }
    return 0;
}

static int undo_journals(const char *const *paths, size_t count,
                         const struct journal_undo_options *options);

int journal_undo_all(const char *const *given, size_t count,
                     const struct journal_undo_options *options)
{
    struct path_list list = {0};
    int status = expand_paths(given, count, options, &list);
    if (status == 0)
        status = undo_journals((const char *const *)list.paths, list.count, options);
    free_path_list(&list);
    return status;
}

/* Opens journal `j` for its marks (closing any other): the same file that
 * was read, by the same rules of trust, or an error (EEXIST when another
 * file has taken its name since). */
static int open_journal_of(struct journal_file *journals, size_t count, size_t j)
{
    if (journals[j].fd >= 0)
        return 0;
    for (size_t other = 0; other < count; ++other)
        if (journals[other].fd >= 0) {
            close(journals[other].fd);
            journals[other].fd = -1;
        }
    struct stat status;
    int fd = journal_open_trusted(journals[j].path, O_RDWR | O_APPEND, &status);
    if (fd < 0)
        return -1;
    if ((unsigned long long)status.st_dev != journals[j].file.dev ||
        (unsigned long long)status.st_ino != journals[j].file.ino) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    journals[j].fd = fd;
    return 0;
}

static int undo_journals(const char *const *paths, size_t count,
                         const struct journal_undo_options *options)
{
    struct journal_file *journals = calloc(count > 0 ? count : 1, sizeof *journals);
    struct records records = {0};
    if (journals == NULL) {
        report_journal_failed(options, count > 0 ? paths[0] : "", "read", ENOMEM);
        return 2;
    }
    for (size_t j = 0; j < count; ++j)
        journals[j].fd = -1;
    int status = read_journals(paths, count, options, journals, &records);
    struct undo_place *order = status == 0 ? undo_order(&records) : NULL;
    if (status == 0 && order == NULL) {
        report_journal_failed(options, paths[0], "read", ENOMEM);
        status = 2;
    }
    struct undo_run run = {options, &records, journals, count, -1, 0, NULL, 0};
    for (size_t n = 0; status == 0 && n < records.count; ++n) {
        const struct record *record = &records.items[order[n].index];
        if (undone_mark_of(&records, record->id) != NULL)
            continue;
        struct journal_file *journal = &journals[order[n].journal];
        if (!options->dry_run && open_journal_of(journals, count, order[n].journal) != 0) {
            report_journal_failed(options, journal->path, "open", errno);
            status = 2;
            break;
        }
        run.journal_fd = journal->fd;
        if (undo_record(&run, record) != 0) {
            report_journal_failed(options, journal->path, "write", errno);
            status = 2;
        }
    }
    free(order);
    free(run.simulated);
    close_journals(journals, count);
    if (status == 0 && (run.problems > 0 || records.unreadable_lines > 0))
        status = 1;
    free_records(&records);
    return status;
}

int journal_undo(const char *path, const struct journal_undo_options *options)
{
    return journal_undo_all(&path, 1, options);
}
