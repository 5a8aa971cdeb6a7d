/* Undo: the journals read back (journal_undo_read.c, with journal_record.c
 * for each line), newest record first, each file's header put back where
 * the file still holds what the record wrote.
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
 * before, are followed to it, in this undo and in any later one.
 *
 * A gzip file (gzip_view.h) is judged on its plain view, its headers at
 * their plain offsets, as the run edited it; every edit of one was a
 * rewrite through a copy, and so is its undo, which gives back a file
 * that decompresses to exactly the bytes it held (the compressed bytes
 * may differ). */
#include "journal.h"
#include "file_io.h"

#include "fits_header.h"
#include "gzip_view.h"
#include "journal_record.h"
#include "journal_undo_read.h"
#include "journal_text.h"
#include "replace_header.h"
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

/* The header grew (or the file is gzip's): a copy with the old header,
 * and the rest as it is, replaces the file.  The copy's identity goes to
 * *left. */
static int shrink_through_copy(int fd, const struct record *record, const char *tag,
                               struct identity *left, int gzip)
{
    struct replace_copy copy;
    if (replace_copy_begin(&copy, record->path, tag, 0, 0) != 0)
        return -1;
    struct replace_header_change change = {fd, gzip, record->hdu_offset,
                                           (long long)record->after_length, record->before,
                                           record->before_length};
    if (replace_copy_fill_header(&copy, &change, NULL) != 0) {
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
    undo_report(options, message);
}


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
        (void)undo_add_move(run->records, record->before_file, now);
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
    undo_report(run->options, message);
    ++run->problems;
}

/* Reads the header region the record concerns, from `offset`: as long as
 * the longer of its two headers, or as much as the file has. */
static unsigned char *read_current(const struct byte_source *source,
                                   const struct record *record, long long offset, size_t *length)
{
    size_t wanted = record->after_length;
    unsigned char *bytes = malloc(wanted);
    if (bytes == NULL)
        return NULL;
    size_t got = 0;
    if (byte_source_read_at(source, bytes, wanted, offset, &got) != 0) {
        free(bytes);
        return NULL;
    }
    *length = got;
    return bytes;
}

/* A run killed while it copied the file to grow its header leaves its
 * copy beside the file; once the record is dealt with, a stale one goes. */
static void remove_stale_copy_of(const struct record *record, int rewritten)
{
    if (!rewritten || record->tool == NULL ||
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
                                  const struct stat *status, int gzip)
{
    struct identity now = {(unsigned long long)status->st_dev, (unsigned long long)status->st_ino};
    int grew = record->after_length > record->before_length || gzip;
    if (record->has_after_file == IDENTITY_WHOLE) {
        if (undo_same_identity(now, undo_followed(run->records, record->after_file)))
            return match_left;
    } else if (!grew && undo_same_identity(now, undo_followed(run->records, record->before_file))) {
        return match_left;
    }
    if (grew && undo_same_identity(now, record->before_file))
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
    undo_report(run->options, message);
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
    (void)file_io_write_all(fd, record->after, record->after_length, (off_t)record->hdu_offset);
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
        if (undo_same_identity(now, run->journals[j].file)) {
            close(fd);
            skip(run, record, "it is the journal itself");
            return 0;
        }
    const struct record *newer = run->options->dry_run ? simulated_for(run, record) : NULL;
    long long offset = record->hdu_offset + (run->options->dry_run ? simulated_shift(run, record) : 0);
    size_t length = 0;
    /* A gzip file's headers are read from its plain view. */
    struct byte_source file = {0}, view = {0};
    byte_source_of_file(&file, fd);
    int gzip = gzip_view_sniff(&file) == gzip_view_gzip;
    struct gzip_view_request every_header = {GZIP_VIEW_EVERY_HDU, 0, NULL};
    struct gzip_view_facts facts;
    if (gzip && gzip_view_open(&file, &every_header, &facts, &view) != 0) {
        int error = errno;
        close(fd);
        skip(run, record, error == EBADMSG ? facts.refusal : strerror(error));
        return 0;
    }
    unsigned char *current = read_current(gzip ? &view : &file, record, offset, &length);
    byte_source_free(&view);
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
    enum file_match match = match_file(run, record, &status, gzip);
    int grew = record->after_length > record->before_length || gzip;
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
            remove_stale_copy_of(record, grew);
        int moved = grew && !undo_same_identity(now, record->before_file);
        if (mark_undone(run, record, moved ? &now : NULL) != 0)
            result = -1;
        else if (moved)
            (void)undo_add_move(run->records, record->before_file, now);
    } else if (match != match_left) {
        skip(run, record, "not the file the journaled run left (another device or inode: "
                          "replaced or moved since)");
    } else if (state == state_changed) {
        skip(run, record, "changed since the journaled run");
    } else if (run->options->dry_run) {
        report_would_restore(run->options, record);
        simulate(run, record, now);
    } else if (grew) {
        if (shrink_through_copy(fd, record, run->options->tool, &moved_to, gzip) != 0) {
            skip(run, record, replace_strerror(errno));
        } else {
            (void)undo_add_move(run->records, record->before_file, moved_to);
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

static int undo_journals(const char *const *paths, size_t count,
                         const struct journal_undo_options *options)
{
    struct journal_file *journals = calloc(count > 0 ? count : 1, sizeof *journals);
    struct records records = {0};
    if (journals == NULL) {
        undo_report_journal_failed(options, count > 0 ? paths[0] : "", "read", ENOMEM);
        return 2;
    }
    for (size_t j = 0; j < count; ++j)
        journals[j].fd = -1;
    int status = undo_read_journals(paths, count, options, journals, &records);
    /* Newest first: the places in time, walked from the end. */
    struct record_place *order = status == 0 ? undo_records_by_time(&records) : NULL;
    if (status == 0 && order == NULL) {
        undo_report_journal_failed(options, paths[0], "read", ENOMEM);
        status = 2;
    }
    struct undo_run run = {options, &records, journals, count, -1, 0, NULL, 0};
    for (size_t n = records.count; status == 0 && n-- > 0;) {
        const struct record *record = &records.items[order[n].index];
        if (undo_undone_mark_of(&records, record->id) != NULL)
            continue;
        struct journal_file *journal = &journals[order[n].journal];
        if (!options->dry_run && undo_open_journal_of(journals, count, order[n].journal) != 0) {
            undo_report_journal_failed(options, journal->path, "open", errno);
            status = 2;
            break;
        }
        run.journal_fd = journal->fd;
        if (undo_record(&run, record) != 0) {
            undo_report_journal_failed(options, journal->path, "write", errno);
            status = 2;
        }
    }
    free(order);
    free(run.simulated);
    undo_close_journals(journals, count);
    if (status == 0 && (run.problems > 0 || records.unreadable_lines > 0))
        status = 1;
    undo_free_records(&records);
    return status;
}

int journal_undo(const char *path, const struct journal_undo_options *options)
{
    return journal_undo_all(&path, 1, options);
}


int journal_undo_all(const char *const *given, size_t count,
                     const struct journal_undo_options *options)
{
    struct path_list list = {0};
    int status = undo_expand_paths(given, count, options, &list);
    if (status == 0)
        status = undo_journals((const char *const *)list.paths, list.count, options);
    if (status == 0 && list.passed_over > 0)
        status = 1;  /* (a journal left out is as a file not restored) */
    undo_free_path_list(&list);
    return status;
}
