/* The file an edit works on: opened without blocking on whatever its name
 * leads to (a FIFO, a device), and held under an exclusive flock() from
 * before its header is read until after its rename, the name checked to
 * lead to the locked inode still (safe_replace.c says why).  A run that
 * finds the lock held waits, for a bounded time when asked, and says so. */
#include "safe_replace.h"

#include "error_codes.h"
#include "escape_text.h"
#include "safe_replace_parts.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int replace_open_regular(const char *name, int flags, struct stat *opened)
{
    /* O_NONBLOCK: opening a FIFO would otherwise wait for a writer.  On a
     * regular file it changes nothing, so it stays set. */
    int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EISDIR)
            errno = REPLACE_NOT_REGULAR;
        return -1;
    }
    if (fstat(fd, opened) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!S_ISREG(opened->st_mode)) {
        close(fd);
        errno = REPLACE_NOT_REGULAR;
        return -1;
    }
    return fd;
}

void replace_say_waiting(const char *tool, const char *name)
{
    char shown[4 * PATH_MAX + 1];
    escape_into(shown, sizeof shown, name, 1);
    fflush(stdout);
    fprintf(stderr, "%s: %s: another run is editing this file; waiting for it\n", tool, shown);
}

/* Waits for the exclusive lock on `fd` for at most `limit` seconds (< 0:
 * without a limit).  flock() itself cannot wait for a bounded time, so a
 * bounded wait asks again and again, a little less often each time, up to
 * every 50 ms. */
static int lock_waiting_within(int fd, double limit)
{
    if (limit < 0)
        return lock_waiting(fd);
    struct timespec start, now, pause = {0, 1000000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double waited = (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        if (waited >= limit) {
            errno = EWOULDBLOCK;
            return -1;
        }
        (void)nanosleep(&pause, NULL);
        if (pause.tv_nsec < 50000000)
            pause.tv_nsec *= 2;
    }
}

static int lock_for_edit(int *fd, const char *name, int flags, void (*waiting)(const char *name),
                         struct stat *locked, double limit)
{
    int announced = 0;
    for (;;) {
        if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || limit == 0)
                return -1;
            if (!announced && waiting != NULL)
                waiting(name);
            announced = 1;
            if (lock_waiting_within(*fd, limit) != 0)
                return -1;
        }
        struct stat named;
        if (stat(name, &named) != 0)
            return -1;
        if (same_file(locked, &named)) {
            *locked = named; /* as it is now that no other run changes it */
            return 0;
        }
        /* The run we waited for renamed its copy over the name. */
        int again = replace_open_regular(name, flags, locked);
        if (again < 0)
            return -1;
        close(*fd);
        *fd = again;
    }
}

int replace_lock_for_edit_within(int *fd, const char *name, int flags,
                                 void (*waiting)(const char *name), struct stat *locked,
                                 double limit)
{
    return lock_for_edit(fd, name, flags, waiting, locked, limit);
}

int replace_try_lock_for_edit(int *fd, const char *name, int flags, struct stat *locked)
{
    return lock_for_edit(fd, name, flags, NULL, locked, 0);
}
