/* Generic I/O on descriptors and paths, under every other module: whole
 * reads and writes at an offset, copies of ranges between files, and the
 * sync of a directory.  It knows nothing of FITS, of copies beside a file
 * or of journals; the FITS rules (fits_header), the commit path
 * (safe_replace) and the journal all use it.
 *
 * Each routine retries a call that a signal interrupted or that did less
 * than asked, so a caller sees only whole work or a real error.  The
 * copies use copy_file_range where the kernel can (in pieces of 64 MiB,
 * each handed to the disk as it is done so that a final sync has little
 * left to wait for), and a 64 KiB buffer where it cannot (another file
 * system, an old kernel). */
#define _GNU_SOURCE
#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define KERNEL_COPY_PIECE ((size_t)64 << 20)
#define BUFFER_COPY_PIECE 65536

int file_io_read_at(int fd, void *bytes, size_t length, long long offset, size_t *got)
{
    *got = 0;
    while (*got < length) {
        ssize_t n = pread(fd, (char *)bytes + *got, length - *got, (off_t)(offset + (long long)*got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        *got += (size_t)n;
    }
    return 0;
}

int file_io_directory_of(const char *path, char *directory)
{
    const char *slash = strrchr(path, '/');
    if (slash == NULL)
        strcpy(directory, ".");
    else if (slash == path)
        strcpy(directory, "/");
    else if ((size_t)(slash - path) < PATH_MAX)
        snprintf(directory, PATH_MAX, "%.*s", (int)(slash - path), path);
    else {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int file_io_sync_directory_of(const char *path)
{
    char directory[PATH_MAX];
    if (file_io_directory_of(path, directory) != 0)
        return -1;
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int synced = fsync(fd);
    if (synced != 0 && errno == EINVAL)
        synced = 0; /* this file system cannot sync a directory */
    if (close(fd) != 0 && synced == 0)
        return -1;
    return synced;
}

int file_io_write_all(int fd, const void *data, size_t length, off_t offset)
{
    const char *bytes = data;
    while (length > 0) {
        ssize_t written = pwrite(fd, bytes, length, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return -1;
        if (written == 0) {
            errno = EIO;
            return -1;
        }
        bytes += written;
        length -= (size_t)written;
        offset += written;
    }
    return 0;
}

static void start_writeback(int fd, off_t from, off_t to)
{
    /* Only a hint: a file system that cannot is synced in full later. */
    (void)sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

static int kernel_cannot_copy(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

/* How much of a copy of `remaining` bytes (-1: to the end) one call moves. */
static size_t piece_of(long long remaining, size_t largest)
{
    return remaining < 0 || remaining > (long long)largest ? largest : (size_t)remaining;
}

/* Ends a copy that found the end of the input: done when it was to copy to
 * the end, an error when bytes it was to copy are missing. */
static int input_ended(long long remaining)
{
    if (remaining <= 0)
        return 0;
    errno = EIO;
    return -1;
}

static int buffer_copy(int in_fd, off_t in_offset, int out_fd, off_t out_offset,
                       long long remaining)
{
    char buffer[BUFFER_COPY_PIECE];
    while (remaining != 0) {
        ssize_t got = pread(in_fd, buffer, piece_of(remaining, sizeof buffer), in_offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return input_ended(remaining);
        if (file_io_write_all(out_fd, buffer, (size_t)got, out_offset) != 0)
            return -1;
        in_offset += got;
        out_offset += got;
        if (remaining > 0)
            remaining -= got;
    }
    return 0;
}

int file_io_copy_range(int in_fd, off_t in_offset, int out_fd, off_t out_offset,
                       long long length)
{
    long long remaining = length;
    while (remaining != 0) {
        off_t piece_start = out_offset;
        ssize_t copied = copy_file_range(in_fd, &in_offset, out_fd, &out_offset,
                                         piece_of(remaining, KERNEL_COPY_PIECE), 0);
        if (copied > 0) {
            start_writeback(out_fd, piece_start, out_offset);
            if (remaining > 0)
                remaining -= copied;
            continue;
        }
        if (copied == 0)
            return input_ended(remaining);
        if (errno == EINTR)
            continue;
        if (!kernel_cannot_copy(errno))
            return -1;
        return buffer_copy(in_fd, in_offset, out_fd, out_offset, remaining);
    }
    return 0;
}

int file_io_copy_to_end(int in_fd, off_t in_offset, int out_fd, off_t out_offset)
{
    return file_io_copy_range(in_fd, in_offset, out_fd, out_offset, -1);
}

