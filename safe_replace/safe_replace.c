/* Replacing a file by a finished copy.
 *
 * Why a kill or a power cut at any instant leaves the old file or the new
 * one, never a mixture:
 *
 *  1. The copy is written under a name of its own (a fixed name per file,
 *     or the caller's temporary name).  Until step 4 nothing touches the
 *     file's name or bytes: whatever stops the run, the file is as it was,
 *     and at most a copy is left under its fixed name.
 *  2. The copy gets the file's owner, group and mode while it is still
 *     private, so the name never leads to a file with the copy's 0600 mode.
 *     The owner comes first: changing it clears set-id bits.
 *  3. fsync(copy).  Its bytes and size are on disk before any name leads to
 *     them.  Without it a file system may commit the rename of step 4
 *     before the data, and after a power cut the name would lead to an
 *     empty or partial file.
 *  4. rename(copy, file).  POSIX makes it atomic: at every instant the name
 *     leads to the old inode or to the new one.  The old inode is freed
 *     only once the rename is committed, so until then it is still whole.
 *  5. fsync(directory).  Makes the rename itself durable.  A power cut
 *     before it may bring back the old name entry, which leads to the old,
 *     complete file (step 4).
 *
 * Leftover copies.  Each copy is held under an exclusive flock() for as
 * long as its writer lives; the kernel drops the lock when the process
 * dies, however it dies.  So a copy whose lock can be taken belongs to a
 * dead run: the next run takes it over or removes it, and a copy whose
 * lock is held belongs to a live run and is left alone.  Whoever takes the
 * lock checks that the name still leads to the locked inode, because the
 * previous holder may have renamed it over its file meanwhile.
 *
 * Another file system.  rename() cannot cross file systems; a copy made
 * elsewhere is first copied whole beside the file (steps 1 to 3 again)
 * and that copy is renamed (steps 4 and 5).
 */
#define _GNU_SOURCE
#include "safe_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

/* The kernel copies this much at a time; after each piece the disk starts
 * writing it, so that the final sync waits for little more than the last. */
#define KERNEL_COPY_PIECE ((size_t)64 << 20)
#define BUFFER_COPY_PIECE 65536

static int same_file(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* True while `path` names the regular file open as `fd`. */
static int still_named(int fd, const char *path)
{
    struct stat open_file, named;
    return fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 &&
           S_ISREG(named.st_mode) && same_file(&open_file, &named);
}

static void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

int replace_resolve(const char *name, char *target, struct stat *original)
{
    if (realpath(name, target) == NULL)
        return -1;
    return stat(target, original);
}

int replace_name_beside(const char *target, const char *tag, char *copy_path, size_t capacity)
{
    const char *slash = strrchr(target, '/');
    int directory_length = slash == NULL ? 0 : (int)(slash - target + 1);
    const char *base = target + directory_length;
    int written = snprintf(copy_path, capacity, "%.*s.%s.%s.copy", directory_length, target,
                           tag, base);
    if (written < 0 || (size_t)written >= capacity) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static int lock_waiting(int fd)
{
    int locked;
    do
        locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked;
}

int replace_open_locked(const char *copy_path)
{
    for (;;) {
        int fd = open(copy_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        if (lock_waiting(fd) != 0) {
            close_keeping_errno(fd);
            return -1;
        }
        if (still_named(fd, copy_path)) {
            if (ftruncate(fd, 0) != 0) {
                close_keeping_errno(fd);
                return -1;
            }
            return fd;
        }
        /* The run we waited for renamed or removed its copy: start over. */
        close(fd);
    }
}

int replace_remove_stale(const char *copy_path)
{
    int fd = open(copy_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int removed = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, copy_path))
        removed = unlink(copy_path) == 0 ? 1 : -1;
    close_keeping_errno(fd);
    return removed;
}

void replace_remove_own(int fd, const char *copy_path)
{
    if (fd >= 0 && still_named(fd, copy_path))
        unlink(copy_path);
}

static int write_all(int fd, const char *bytes, size_t length, off_t offset)
{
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

static int buffer_copy_to_end(int in_fd, off_t in_offset, int out_fd, off_t out_offset)
{
    char buffer[BUFFER_COPY_PIECE];
    for (;;) {
        ssize_t got = pread(in_fd, buffer, sizeof buffer, in_offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return 0;
        if (write_all(out_fd, buffer, (size_t)got, out_offset) != 0)
            return -1;
        in_offset += got;
        out_offset += got;
    }
}

int replace_copy_to_end(int in_fd, off_t in_offset, int out_fd, off_t out_offset)
{
    for (;;) {
        off_t piece_start = out_offset;
        ssize_t copied =
            copy_file_range(in_fd, &in_offset, out_fd, &out_offset, KERNEL_COPY_PIECE, 0);
        if (copied > 0) {
            start_writeback(out_fd, piece_start, out_offset);
            continue;
        }
        if (copied == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (!kernel_cannot_copy(errno))
            return -1;
        return buffer_copy_to_end(in_fd, in_offset, out_fd, out_offset);
    }
}

int replace_take_attributes(int fd, const struct stat *original)
{
    /* Only root may give a file away; anyone may pass it to one of their
     * own groups.  Failing both leaves the copy ours, as a plain cp would. */
    if (fchown(fd, original->st_uid, original->st_gid) != 0)
        (void)!fchown(fd, (uid_t)-1, original->st_gid);
    return fchmod(fd, original->st_mode & 07777);
}

int replace_sync_directory_of(const char *path)
{
    char directory[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (slash == NULL)
        strcpy(directory, ".");
    else if (slash == path)
        strcpy(directory, "/");
    else if ((size_t)(slash - path) < sizeof directory)
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - path), path);
    else {
        errno = ENAMETOOLONG;
        return -1;
    }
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

/* Steps 2 to 4 for a copy that lies in the target's file system. */
static int finish_and_rename(int fd, const char *copy_path, const char *target,
                             const struct stat *original)
{
    if (replace_take_attributes(fd, original) != 0 || fsync(fd) != 0)
        return -1;
    return rename(copy_path, target);
}

/* The copy lies on another file system: copy it beside the target first. */
static int rename_from_beside(int fd, const char *target, const struct stat *original,
                              const char *tag)
{
    char beside[PATH_MAX];
    if (replace_name_beside(target, tag, beside, sizeof beside) != 0)
        return -1;
    int beside_fd = replace_open_locked(beside);
    if (beside_fd < 0)
        return -1;
    if (replace_copy_to_end(fd, 0, beside_fd, 0) != 0 ||
        finish_and_rename(beside_fd, beside, target, original) != 0) {
        int saved = errno;
        replace_remove_own(beside_fd, beside);
        close(beside_fd);
        errno = saved;
        return -1;
    }
    /* Renamed, and its bytes were synced before: a failed close loses nothing. */
    close(beside_fd);
    return 0;
}

enum replace_outcome replace_commit(int fd, const char *copy_path, const char *target,
                                    const struct stat *original, const char *tag)
{
    struct stat copy;
    if (fstat(fd, &copy) != 0)
        return replace_failed;
    /* A bind mount may refuse the rename (EXDEV) even on the same device. */
    int renamed = copy.st_dev == original->st_dev &&
                  finish_and_rename(fd, copy_path, target, original) == 0;
    if (!renamed && copy.st_dev == original->st_dev && errno != EXDEV)
        return replace_failed;
    if (!renamed) {
        if (rename_from_beside(fd, target, original, tag) != 0)
            return replace_failed;
        replace_remove_own(fd, copy_path);
    }
    return replace_sync_directory_of(target) == 0 ? replace_done : replace_not_durable;
}
