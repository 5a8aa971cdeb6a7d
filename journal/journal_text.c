#include "journal_text.h"

#include "journal.h"

#include "safe_replace.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

void journal_text_string(struct text_buffer *text, const unsigned char *bytes, size_t length)
{
    text_buffer_add(text, "\"", 1);
    size_t run_start = 0;
    for (size_t i = 0; i < length;) {
        unsigned char c = bytes[i];
        size_t sequence = c >= 0x80 ? text_utf8_sequence(bytes + i, length - i) : 0;
        if ((c >= 0x20 && c < 0x7f && c != '"' && c != '\\') || sequence > 0) {
            i += sequence > 0 ? sequence : 1;
            continue;
        }
        text_buffer_add(text, (const char *)bytes + run_start, i - run_start);
        char escape[8];
        if (c == '"' || c == '\\')
            snprintf(escape, sizeof escape, "\\%c", c);
        else
            snprintf(escape, sizeof escape, "\\u%04x", c);
        text_buffer_append(text, escape);
        run_start = ++i;
    }
    text_buffer_add(text, (const char *)bytes + run_start, length - run_start);
    text_buffer_add(text, "\"", 1);
}

void journal_text_member_string(struct text_buffer *text, const char *name, const char *value)
{
    journal_text_string(text, (const unsigned char *)name, strlen(name));
    text_buffer_add(text, ":", 1);
    journal_text_string(text, (const unsigned char *)value, strlen(value));
}

void journal_time_now(char *out, size_t capacity)
{
    struct timespec now;
    struct tm utc;
    clock_gettime(CLOCK_REALTIME, &now);
    gmtime_r(&now.tv_sec, &utc);
    snprintf(out, capacity, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
             now.tv_nsec / 1000);
}

/* Why a journal may not be trusted, or 0.  Whoever can write a journal
 * decides what undo writes and where: only its owner may, so it must be
 * this user's, closed to group and others, and have no second name.
 * Where POSIX ACLs grant other users write access, the mode's group bits
 * are the ACL's mask and show the write bit, so the mode alone decides.
 * Root is held to the same rule: it can write anything, which is exactly
 * why it must not act on a file that others wrote. */
static int untrusted_because(const struct stat *status)
{
    if (!S_ISREG(status->st_mode))
        return REPLACE_NOT_REGULAR;
    if (status->st_uid != geteuid())
        return JOURNAL_NOT_OWNED;
    if ((status->st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return JOURNAL_OTHERS_CAN_WRITE;
    if (status->st_nlink > 1)
        return JOURNAL_LINKED;
    return 0;
}

int journal_open_trusted(const char *path, int flags, struct stat *status)
{
    /* O_NOFOLLOW: a link planted at the name would aim the appends (or
     * undo's marks) at a file of the link's choosing.  O_NONBLOCK: a FIFO
     * would block the open; it is refused below as not a regular file.
     * Created 0644, which no umask can widen: never writable by others. */
    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP)
            errno = JOURNAL_SYMBOLIC_LINK;
        else if (errno == EISDIR || errno == ENXIO)  /* ENXIO: a FIFO no one reads, a socket */
            errno = REPLACE_NOT_REGULAR;
        return -1;
    }
    int error = fstat(fd, status) != 0 ? errno : untrusted_because(status);
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int journal_may_hold_records(int fd, const struct stat *status)
{
    char first = '{';
    if (status->st_size > 0 && (pread(fd, &first, 1, 0) != 1 || first != '{'))
        return -1;
    return 0;
}

const char *journal_strerror(int error)
{
    switch (error) {
    case JOURNAL_SYMBOLIC_LINK:
        return "it is a symbolic link (a journal is never written through one)";
    case JOURNAL_NOT_OWNED:
        return "it belongs to another user (each user keeps a journal of their own)";
    case JOURNAL_OTHERS_CAN_WRITE:
        return "other users can write it (chmod go-w, once its records are checked, makes "
               "it usable)";
    case JOURNAL_LINKED:
        return "it has other hard links";
    case JOURNAL_EDITED_FILE:
        return "it is the journal of this run";
    case JOURNAL_RECORD_TOO_LONG:
        return "the record would be longer than a journal line may be";
    case JOURNAL_NOT_A_JOURNAL:
        return "it is not a journal (its first line is no record), and is left as it is";
    default:
        return replace_strerror(error);
    }
}

static int lock_exclusive(int fd)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return -1;
    return 0;
}

int journal_append_begin(int fd, off_t *start)
{
    if (lock_exclusive(fd) != 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        int error = errno;
        flock(fd, LOCK_UN);
        errno = error;
        return -1;
    }
    *start = status.st_size;
    /* An append cut short (a run killed while it wrote) leaves a line
     * without its newline; this one starts a line of its own, or its first
     * record would be glued to that torn line and lost with it. */
    char last = '\n';
    if (*start > 0 && pread(fd, &last, 1, *start - 1) != 1)
        last = '\n';
    if (last != '\n' && journal_append_write(fd, "\n", 1) != 0) {
        (void)journal_append_end(fd, *start, 0);
        return -1;
    }
    return 0;
}

int journal_append_write(int fd, const char *bytes, size_t length)
{
    /* A fatal signal that arrives during a large write cuts it short at a
     * page, leaving a line torn in the middle of a record (a job
     * scheduler's SIGTERM, a user's ^C).  The signals that end a run are
     * held back while the lines are written, and act once they are whole.
     * (SIGKILL cannot be held: a torn last line stays possible, and every
     * reader allows for it.) */
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGQUIT);
    int held = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    int result = 0, error = 0;
    for (size_t done = 0; done < length;) {
        ssize_t written = write(fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written == 0 ? EIO : errno;
            result = -1;
            break;
        }
        done += (size_t)written;
    }
    if (held)
        (void)pthread_sigmask(SIG_SETMASK, &before, NULL);
    errno = error;
    return result;
}

int journal_append_end(int fd, off_t start, int written)
{
    int result = written ? 0 : -1;
    int error = errno;
    if (result == 0 && fsync(fd) != 0) {
        error = errno;
        result = -1;
    }
    if (result != 0) {
        /* Under the lock no other run has written since: cutting back to
         * where the append began takes away exactly what it left. */
        if (ftruncate(fd, start) == 0)
            (void)fsync(fd);
    }
    flock(fd, LOCK_UN);
    errno = error;
    return result;
}

int journal_append_synced(int fd, const char *bytes, size_t length)
{
    off_t start = 0;
    if (journal_append_begin(fd, &start) != 0)
        return -1;
    return journal_append_end(fd, start, journal_append_write(fd, bytes, length) == 0);
}
