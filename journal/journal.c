/* The journal's records: building them and appending them under the
 * journal's lock (journal_text.c holds the JSON text and the append,
 * journal_undo.c reads them back).
 *
 * Write-ahead: a record is on disk (fsync) before its file is touched, so
 * after any crash every change that may have reached a file has its
 * record.  A run killed between the record and the change leaves a record
 * whose file still holds the header from before; undo sees that and only
 * marks it done. */
#include "journal.h"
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
#include <time.h>
#include <unistd.h>

#define CARD_LENGTH 80

int journal_open(struct journal *journal, const char *path, const char *tool, int argc,
                 char *const *argv)
{
    memset(journal, 0, sizeof *journal);
    journal->fd = -1;
    struct journal_text run = {0};
    journal_text_member_string(&run, "tool", tool);
    journal_text_append(&run, ",\"args\":[");
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            journal_text_append(&run, ",");
        journal_text_string(&run, (const unsigned char *)argv[i], strlen(argv[i]));
    }
    journal_text_append(&run, "]");
    if (run.failed) {
        free(run.bytes);
        errno = ENOMEM;
        return -1;
    }
    struct stat status;
    int fd = journal_open_trusted(path, O_RDWR | O_APPEND | O_CREAT, &status);
    /* Records are appended only to a journal (or a new, empty file): a
     * name given by mistake (notes, the list, an image) is left alone, by
     * the test undo applies. */
    if (fd >= 0 && journal_may_hold_records(fd, &status) != 0) {
        close(fd);
        fd = -1;
        errno = JOURNAL_NOT_A_JOURNAL;
    }
    if (fd < 0) {
        int error = errno;
        free(run.bytes);
        errno = error;
        return -1;
    }
    journal->fd = fd;
    journal->dev = status.st_dev;
    journal->ino = status.st_ino;
    journal->run = run.bytes;
    return 0;
}

int journal_is_file(const struct journal *journal, const struct stat *file)
{
    return journal->fd >= 0 && file->st_dev == journal->dev && file->st_ino == journal->ino;
}

int journal_add(struct journal *journal, const char *name, const struct stat *before,
                const struct stat *after, long long hdu_offset, const unsigned char *header_before, size_t before_length,
                const unsigned char *header_after, size_t after_length, long long size_after)
{
    if (journal_is_file(journal, before)) {
        errno = JOURNAL_EDITED_FILE;
        return -1;
    }
    if (after == NULL)
        after = before;
    char path[PATH_MAX];
    if (realpath(name, path) == NULL)
        return -1;
    struct journal_text record = {0};
    char time_text[64], id[128], number[320];
    journal_time_now(time_text, sizeof time_text);
    snprintf(id, sizeof id, "%s-%ld-%lu", time_text, (long)getpid(), ++journal->sequence);
    journal_text_append(&record, "{\"record\":\"change\",");
    journal_text_member_string(&record, "id", id);
    journal_text_append(&record, ",");
    journal_text_member_string(&record, "time", time_text);
    journal_text_append(&record, ",");
    journal_text_append(&record, journal->run);
    journal_text_append(&record, ",");
    journal_text_member_string(&record, "path", path);
    snprintf(number, sizeof number,
             ",\"dev\":%llu,\"ino\":%llu,\"size\":%lld,\"mtime\":\"%lld.%09ld\",\"hdu_offset\":%lld,"
             "\"header_length\":%zu",
             (unsigned long long)before->st_dev, (unsigned long long)before->st_ino,
             (long long)before->st_size, (long long)before->st_mtim.tv_sec,
             (long)before->st_mtim.tv_nsec, hdu_offset, before_length);
    journal_text_append(&record, number);
    journal_record_add_header(&record, header_before, before_length);
    snprintf(number, sizeof number,
             ",\"header_length_after\":%zu,\"size_after\":%lld,\"dev_after\":%llu,"
             "\"ino_after\":%llu",
             after_length, size_after, (unsigned long long)after->st_dev,
             (unsigned long long)after->st_ino);
    journal_text_append(&record, number);
    journal_record_add_changes(&record, header_before, before_length, header_after, after_length);
    char digest[65];
    journal_sha256_hex(header_after, after_length, digest);
    journal_text_append(&record, ",\"digest_after\":\"sha256:");
    journal_text_append(&record, digest);
    journal_text_append(&record, "\"}\n");
    if (!record.failed && record.length > JOURNAL_LONGEST_LINE) {
        free(record.bytes);
        errno = JOURNAL_RECORD_TOO_LONG;
        return -1;
    }

    struct journal_text pending = {journal->pending, journal->pending_length,
                                   journal->pending_capacity, journal->pending_failed};
    journal_text_add(&pending, record.bytes, record.length);
    if (record.failed)
        pending.failed = 1;
    free(record.bytes);
    journal->pending = pending.bytes;
    journal->pending_length = pending.length;
    journal->pending_capacity = pending.capacity;
    journal->pending_failed = pending.failed;
    if (pending.failed) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int journal_commit(struct journal *journal)
{
    int failed = journal->pending_failed;
    int result = 0;
    if (failed) {
        errno = ENOMEM;
        result = -1;
    } else if (journal->pending_length > 0) {
        result = journal_append_synced(journal->fd, journal->pending, journal->pending_length);
    }
    int error = errno;
    journal->pending_length = 0;
    journal->pending_failed = 0;
    errno = error;
    return result;
}

void journal_close(struct journal *journal)
{
    if (journal->fd >= 0)
        close(journal->fd);
    free(journal->run);
    free(journal->pending);
    memset(journal, 0, sizeof *journal);
    journal->fd = -1;
}
