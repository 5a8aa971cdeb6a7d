/* What the copy's lifecycle (safe_replace.c) and the edited file's lock
 * (edit_lock.c) share.  Internal to safe_replace: no other module
 * includes it. */
#ifndef SAFE_REPLACE_PARTS_H
#define SAFE_REPLACE_PARTS_H

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static inline int same_file(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

static inline void close_keeping_errno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

static inline int lock_waiting(int fd)
{
    int locked;
    do
        locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked;
}

#endif /* SAFE_REPLACE_PARTS_H */
