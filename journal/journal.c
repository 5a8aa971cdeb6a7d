/* The journal's records: building them and appending them under the
 * journal's lock (journal_text.c holds the JSON text and the append,
 * journal_undo.c reads them back).
 *
 * Write-ahead: a record is on disk (fsync) before its file is touched, so
 * after any crash every change that may have reached a file has its
 * record.  A run killed between the record and the change leaves a record
 * whose file still holds the header from before; undo sees that and only
 * marks it done.  A large group's records are appended as they are made
 * and synced together at its commit: a run killed before then leaves
 * records (or a torn last line) of files it never touched, which is the
 * same case.  A group's memory is bounded by JOURNAL_PENDING_LENGTH, not
 * by the number of its files. */
#include "journal.h"
#include "file_io.h"
#include "fits_header.h"

#include "journal_record.h"
#include "journal_text.h"
#include "safe_replace.h"
#include "sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>


int journal_open(struct journal *journal, const char *path, const char *tool, int argc,
                 char *const *argv)
{
    memset(journal, 0, sizeof *journal);
    journal->fd = -1;
    struct text_buffer run = {0};
    journal_text_member_string(&run, "tool", tool);
    text_buffer_append(&run, ",\"args\":[");
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            text_buffer_append(&run, ",");
        journal_text_string(&run, (const unsigned char *)argv[i], strlen(argv[i]));
    }
    text_buffer_append(&run, "]");
    if (run.failed) {
        free(run.bytes);
        errno = ENOMEM;
        return -1;
    }
    struct stat status;
    int existed = lstat(path, &status) == 0 || errno != ENOENT;
    int fd = journal_open_trusted(path, O_RDWR | O_APPEND | O_CREAT, &status);
    /* Records are appended only to a journal (or a new, empty file): a
     * name given by mistake (notes, the list, an image) is left alone, by
     * the test undo applies. */
    if (fd >= 0 && journal_may_hold_records(fd, &status) != 0) {
        close(fd);
        fd = -1;
        errno = JOURNAL_NOT_A_JOURNAL;
    }
    /* A journal this run may just have made: its name is made durable
     * before any record counts on it, or a crash could keep the records'
     * blocks and lose the entry that names them, and undo with it. */
    if (fd >= 0 && status.st_size == 0 && file_io_sync_directory_of(path) != 0) {
        int error = errno;
        close(fd);
        fd = -1;
        if (!existed)
            (void)unlink(path); /* (made by this run, and holding nothing) */
        errno = error;
    }
    if (fd < 0) {
        int error = errno;
        free(run.bytes);
        errno = error;
        return -1;
    }
    journal->fd = fd;
    journal->pid = (long)getpid();
    /* Names without a directory are made absolute from this, asked once
     * (the run never changes directory); NULL: each name is resolved. */
    journal->cwd = realpath(".", NULL);
    journal->dev = status.st_dev;
    journal->ino = status.st_ino;
    journal->run = run.bytes;
    return 0;
}

int journal_is_file(const struct journal *journal, const struct stat *file)
{
    return journal->fd >= 0 && file->st_dev == journal->dev && file->st_ino == journal->ino;
}

/* The absolute path of `name`, symbolic links resolved, as realpath()
 * gives it; a name in the working directory that is no symbolic link is
 * joined to the directory resolved at open, without asking the system for
 * the directory again. */
static int absolute_path(const struct journal *journal, const char *name, char path[PATH_MAX])
{
    struct stat named;
    if (journal->cwd != NULL && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
        strcmp(name, "..") != 0 && lstat(name, &named) == 0 && !S_ISLNK(named.st_mode)) {
        int written = snprintf(path, PATH_MAX, "%s%s%s", journal->cwd,
                               strcmp(journal->cwd, "/") == 0 ? "" : "/", name);
        if (written > 0 && written < PATH_MAX)
            return 0;
    }
    return realpath(name, path) != NULL ? 0 : -1;
}

/* Appends the pending records, the group's first taking the journal's
 * lock; the records then leave memory. */
static int append_pending(struct journal *journal)
{
    if (!journal->group_locked) {
        off_t start = 0;
        if (journal_append_begin(journal->fd, &start) != 0)
            return -1;
        journal->group_locked = 1;
        journal->group_start = (long long)start;
    }
    if (journal_append_write(journal->fd, journal->pending, journal->pending_length) != 0)
        return -1;
    journal->pending_length = 0;
    return 0;
}

int journal_add(struct journal *journal, const char *name, const struct stat *before,
                const struct stat *after, long long hdu_offset, int hdu,
                const unsigned char *header_before, size_t before_length,
                const unsigned char *header_after, size_t after_length, long long size_after)
{
    if (journal_is_file(journal, before)) {
        errno = JOURNAL_EDITED_FILE;
        return -1;
    }
    if (after == NULL)
        after = before;
    char path[PATH_MAX];
    if (absolute_path(journal, name, path) != 0)
        return -1;
    /* The record is built where it waits to be written, after the group's
     * earlier records: on failure the pending text goes back to where it
     * was. */
    struct text_buffer record = {journal->pending, journal->pending_length,
                                  journal->pending_capacity, 0};
    size_t record_start = record.length;
    char time_text[64], id[128], number[320];
    journal_time_now(time_text, sizeof time_text);
    snprintf(id, sizeof id, "%s-%ld-%lu", time_text, journal->pid, ++journal->sequence);
    text_buffer_append(&record, "{\"record\":\"change\",\"marks_done\":1,");
    journal_text_member_string(&record, "id", id);
    text_buffer_append(&record, ",");
    journal_text_member_string(&record, "time", time_text);
    text_buffer_append(&record, ",");
    text_buffer_append(&record, journal->run);
    text_buffer_append(&record, ",");
    journal_text_member_string(&record, "path", path);
    snprintf(number, sizeof number,
             ",\"dev\":%llu,\"ino\":%llu,\"size\":%lld,\"mtime\":\"%lld.%09ld\",\"hdu_offset\":%lld,"
             "\"hdu\":%d,\"header_length\":%zu",
             (unsigned long long)before->st_dev, (unsigned long long)before->st_ino,
             (long long)before->st_size, (long long)before->st_mtim.tv_sec,
             (long)before->st_mtim.tv_nsec, hdu_offset, hdu, before_length);
    text_buffer_append(&record, number);
    journal_record_add_header(&record, header_before, before_length);
    snprintf(number, sizeof number,
             ",\"header_length_after\":%zu,\"size_after\":%lld,\"dev_after\":%llu,"
             "\"ino_after\":%llu",
             after_length, size_after, (unsigned long long)after->st_dev,
             (unsigned long long)after->st_ino);
    text_buffer_append(&record, number);
    journal_record_add_changes(&record, header_before, before_length, header_after, after_length);
    char digest[65];
    journal_sha256_hex(header_after, after_length, digest);
    text_buffer_append(&record, ",\"digest_after\":\"sha256:");
    text_buffer_append(&record, digest);
    text_buffer_append(&record, "\"}\n");
    journal->pending = record.bytes;
    journal->pending_capacity = record.capacity;
    if (record.failed) {
        journal->pending_length = record_start;
        errno = ENOMEM;
        return -1;
    }
    if (record.length - record_start > JOURNAL_LONGEST_LINE) {
        journal->pending_length = record_start;
        errno = JOURNAL_RECORD_TOO_LONG;
        return -1;
    }
    journal->pending_length = record.length;
    text_buffer_add(&journal->group_ids, id, strlen(id) + 1);
    if (journal->pending_length >= JOURNAL_PENDING_LENGTH && append_pending(journal) != 0) {
        int error = errno;
        journal_drop(journal);
        errno = error;
        return -1;
    }
    return 0;
}

void journal_drop(struct journal *journal)
{
    int error = errno;
    journal->group_ids.length = 0;
    journal->pending_length = 0;
    journal->pending_failed = 0;
    if (journal->group_locked)
        (void)journal_append_end(journal->fd, (off_t)journal->group_start, 0);
    journal->group_locked = 0;
    errno = error;
}

int journal_commit(struct journal *journal)
{
    if (journal->pending_failed) {
        journal_drop(journal);
        errno = ENOMEM;
        return -1;
    }
    int result = 0;
    if (journal->group_locked) {
        int written = journal_append_write(journal->fd, journal->pending,
                                           journal->pending_length) == 0;
        result = journal_append_end(journal->fd, (off_t)journal->group_start, written);
        journal->group_locked = 0;
    } else if (journal->pending_length > 0) {
        result = journal_append_synced(journal->fd, journal->pending, journal->pending_length);
    }
    int error = errno;
    journal->pending_length = 0;
    /* The group's ids are those its "done" marks name, from now on. */
    struct text_buffer committed = journal->committed_ids;
    journal->committed_ids = journal->group_ids;
    journal->group_ids = committed;
    journal->group_ids.length = 0;
    journal->group_ids.failed = 0;
    journal->done_index = 0;
    journal->done_at = 0;
    if (result != 0)
        journal->committed_ids.length = 0;
    errno = error;
    return result;
}

int journal_done(struct journal *journal, size_t index)
{
    if (journal->committed_ids.failed) {
        errno = ENOMEM;
        return -1;
    }
    const char *id = journal->committed_ids.bytes;
    size_t n = 0, at = 0;
    if (index >= journal->done_index && journal->done_at < journal->committed_ids.length) {
        n = journal->done_index;
        at = journal->done_at;
    }
    for (; n < index && at < journal->committed_ids.length; ++n)
        at += strlen(id + at) + 1;
    if (at >= journal->committed_ids.length) {
        errno = EINVAL;
        return -1;
    }
    journal->done_index = index;
    journal->done_at = at;
    struct text_buffer mark = {0};
    text_buffer_append(&mark, "{\"record\":\"done\",");
    journal_text_member_string(&mark, "id", id + at);
    text_buffer_append(&mark, "}\n");
    int result = -1;
    off_t start = 0;
    if (mark.failed) {
        errno = ENOMEM;
    } else if (journal_append_begin(journal->fd, &start) == 0) {
        /* (not synced: see journal.h) */
        result = journal_append_write(journal->fd, mark.bytes, mark.length);
        int error = errno;
        flock(journal->fd, LOCK_UN);
        errno = error;
    }
    free(mark.bytes);
    return result;
}

int journal_record_ahead(struct journal *journal, const struct journal_change *changes,
                         size_t count, size_t *failed_at)
{
    for (size_t i = 0; i < count; ++i) {
        const struct journal_change *c = &changes[i];
        if (journal_add(journal, c->name, c->before, c->after, c->hdu_offset, c->hdu,
                        c->header_before,
                        c->before_length, c->header_after, c->after_length, c->size_after) != 0) {
            int error = errno;
            journal_drop(journal);  /* the group goes: none of it stays */
            *failed_at = i;
            errno = error;
            return -1;
        }
    }
    *failed_at = 0;
    return 0;
}

int journal_write_ahead(struct journal *journal, const struct journal_change *changes,
                        size_t count, size_t *failed_at)
{
    if (journal_record_ahead(journal, changes, count, failed_at) != 0)
        return -1;
    return journal_commit(journal);
}

void journal_close(struct journal *journal)
{
    if (journal->group_locked)
        journal_drop(journal);  /* a group never committed leaves no record */
    if (journal->fd >= 0)
        close(journal->fd);
    free(journal->run);
    free(journal->pending);
    free(journal->cwd);
    free(journal->group_ids.bytes);
    free(journal->committed_ids.bytes);
    memset(journal, 0, sizeof *journal);
    journal->fd = -1;
}
