/* An LD_PRELOAD library for the tests: fails chosen calls of the I/O
 * functions the tools write with, and records the order of the calls that
 * make a replacement durable.
 *
 *   FITSTOOLS_FAULTS="name:k:errno[,name:k:errno...]"
 *       the k-th call (from 1) of `name` fails with `errno` and does
 *       nothing; `name` is one of write, pwrite, fwrite, copy_file_range,
 *       fsync, rename, ftruncate, fchmod, fchown, fsetxattr.  Calls on the standard
 *       streams (descriptors 0 to 2) are neither counted nor failed.
 *   FITSTOOLS_FAULT_LOG=path
 *       each failed call appends "name k" and a line end.
 *   FITSTOOLS_TRACE=path
 *       fsync appends "fsync <file>", rename "rename <from> <to>".
 *
 * Calls that the C library makes inside itself (stdio's own writes) do not
 * pass through here: fwrite stands for them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum call { c_write, c_pwrite, c_fwrite, c_copy_file_range, c_fsync, c_rename, c_ftruncate,
            c_fchmod, c_fchown, c_fsetxattr, call_count };

static const char *const call_names[call_count] = {
    "write", "pwrite", "fwrite", "copy_file_range", "fsync", "rename", "ftruncate",
    "fchmod", "fchown", "fsetxattr"};

static long calls_made[call_count];

/* Appends one line to the file named by `variable`, with raw system calls
 * so that nothing here passes through the functions being counted. */
static void append_line(const char *variable, const char *line)
{
    const char *path = getenv(variable);
    if (path == NULL)
        return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return;
    (void)syscall(SYS_write, fd, line, strlen(line));
    (void)syscall(SYS_close, fd);
}

/* Whether this call of `which` is one to fail; sets errno when it is. */
static int should_fail(enum call which)
{
    long k = ++calls_made[which];
    const char *faults = getenv("FITSTOOLS_FAULTS");
    if (faults == NULL)
        return 0;
    size_t name_length = strlen(call_names[which]);
    for (const char *f = faults; *f != '\0';) {
        const char *colon = strchr(f, ':');
        if (colon == NULL)
            return 0;
        char *end = NULL;
        long at = strtol(colon + 1, &end, 10);
        int error = EIO;
        if (end != NULL && *end == ':')
            error = (int)strtol(end + 1, &end, 10);
        if ((size_t)(colon - f) == name_length && strncmp(f, call_names[which], name_length) == 0 &&
            at == k) {
            char line[64];
            snprintf(line, sizeof line, "%s %ld\n", call_names[which], k);
            append_line("FITSTOOLS_FAULT_LOG", line);
            errno = error;
            return 1;
        }
        const char *comma = strchr(f, ',');
        if (comma == NULL)
            return 0;
        f = comma + 1;
    }
    return 0;
}

static void trace_fd(const char *what, int fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        n = 0;
    target[n] = '\0';
    char line[4200];
    snprintf(line, sizeof line, "%s %s\n", what, target);
    append_line("FITSTOOLS_TRACE", line);
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void *bytes, size_t length)
{
    if (fd > 2 && should_fail(c_write))
        return -1;
    return REAL(write, ssize_t (*)(int, const void *, size_t))(fd, bytes, length);
}

ssize_t pwrite(int fd, const void *bytes, size_t length, off_t offset)
{
    if (fd > 2 && should_fail(c_pwrite))
        return -1;
    return REAL(pwrite, ssize_t (*)(int, const void *, size_t, off_t))(fd, bytes, length, offset);
}

ssize_t pwrite64(int fd, const void *bytes, size_t length, off_t offset)
{
    if (fd > 2 && should_fail(c_pwrite))
        return -1;
    return REAL(pwrite64, ssize_t (*)(int, const void *, size_t, off_t))(fd, bytes, length,
                                                                           offset);
}

size_t fwrite(const void *bytes, size_t size, size_t count, FILE *stream)
{
    if (fileno(stream) > 2 && should_fail(c_fwrite))
        return 0;
    return REAL(fwrite, size_t (*)(const void *, size_t, size_t, FILE *))(bytes, size, count,
                                                                           stream);
}

ssize_t copy_file_range(int in, off_t *in_offset, int out, off_t *out_offset, size_t length,
                        unsigned flags)
{
    if (should_fail(c_copy_file_range))
        return -1;
    return REAL(copy_file_range,
                ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned))(in, in_offset, out,
                                                                          out_offset, length,
                                                                          flags);
}

int fsync(int fd)
{
    if (should_fail(c_fsync))
        return -1;
    int result = REAL(fsync, int (*)(int))(fd);
    if (result == 0)
        trace_fd("fsync", fd);
    return result;
}

int rename(const char *from, const char *to)
{
    if (should_fail(c_rename))
        return -1;
    int result = REAL(rename, int (*)(const char *, const char *))(from, to);
    if (result == 0) {
        char line[8400];
        snprintf(line, sizeof line, "rename %s %s\n", from, to);
        append_line("FITSTOOLS_TRACE", line);
    }
    return result;
}

int ftruncate(int fd, off_t length)
{
    if (should_fail(c_ftruncate))
        return -1;
    return REAL(ftruncate, int (*)(int, off_t))(fd, length);
}

int ftruncate64(int fd, off_t length)
{
    if (should_fail(c_ftruncate))
        return -1;
    return REAL(ftruncate64, int (*)(int, off_t))(fd, length);
}

int fchmod(int fd, mode_t mode)
{
    if (should_fail(c_fchmod))
        return -1;
    return REAL(fchmod, int (*)(int, mode_t))(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    if (should_fail(c_fchown))
        return -1;
    return REAL(fchown, int (*)(int, uid_t, gid_t))(fd, owner, group);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    if (should_fail(c_fsetxattr))
        return -1;
    return REAL(fsetxattr, int (*)(int, const char *, const void *, size_t, int))(fd, name, value,
                                                                                 size, flags);
}
