/* Replacing a file by a finished copy, so that its name always leads to
 * either the old content or the new content, whole.  Plain C over the C
 * library and the kernel: both programs compile it into themselves.  The
 * reasoning that makes it crash-safe is at the top of safe_replace.c.
 *
 * Every routine returns 0 (or a descriptor) on success and -1 with errno
 * set on failure, unless it says otherwise. */
#ifndef SAFE_REPLACE_H
#define SAFE_REPLACE_H

#include "error_codes.h"

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file that `name` leads to, symbolic links resolved, into `target`
 * (PATH_MAX bytes), and its status (owner, group, mode) into *original.
 * Replacing `target` keeps a symbolic link a link. */
int replace_resolve(const char *name, char *target, struct stat *original);

/* The name of the copy kept beside `target`: its directory, then
 * ".<tag>.<base name>.copy".  One fixed name per file, so that a copy left
 * by a killed run is found again.  Fails with ENAMETOOLONG when the name
 * does not fit `capacity` bytes. */
int replace_name_beside(const char *target, const char *tag, char *copy_path, size_t capacity);

/* Creates `copy_path` for a new copy (mode 0600, O_EXCL, never through a
 * symbolic link), under an exclusive lock that lasts while the descriptor
 * is open.  A name already there is removed first only when it is a stale
 * copy: a regular file of this user with one link that no live run holds;
 * while a live run of this user holds it, waits for that run.  Anything
 * else there (another user's file, a FIFO, a hard link, a symbolic link)
 * is refused with EEXIST and left alone.  Returns the descriptor. */
int replace_open_locked(const char *copy_path);

/* Creates a copy without a name (O_TMPFILE, mode 0600) in the directory
 * that holds `target`, under an exclusive lock, so that its inode is known
 * before anything names it and a run killed before it is named leaves
 * nothing behind.  Returns the descriptor, or -1 with errno: EOPNOTSUPP,
 * EISDIR or EINVAL where the file system cannot make one, and the caller
 * then makes a named copy with replace_open_locked(). */
int replace_open_unnamed(const char *target);

/* True for the errors of replace_open_unnamed() that mean only that the
 * file system cannot make a copy without a name. */
int replace_unnamed_unsupported(int error);

/* Gives the unnamed copy open as `fd` the name `copy_path`, removing a
 * stale copy there first; anything else there is refused with EEXIST, as
 * replace_open_locked() refuses it. */
int replace_name_copy(int fd, const char *copy_path);

/* Removes `copy_path` when it is a stale copy (as above).  Returns 1 when
 * it removed one, 0 when there was none or a live run holds it, and -1
 * with EEXIST when the name holds something that is not a copy of ours. */
int replace_remove_stale(const char *copy_path);

/* Removes `copy_path` if it is still the file open as `fd` (after a rename
 * the name may already be another run's). */
void replace_remove_own(int fd, const char *copy_path);

/* Opens `name` with `flags` (O_RDONLY or O_RDWR) without ever blocking,
 * whatever the name leads to: anything but a regular file (a FIFO, a
 * device, a directory) is refused with errno REPLACE_NOT_REGULAR
 * (error_codes.h).  The
 * descriptor is close-on-exec; O_NONBLOCK stays set, which changes nothing
 * for a regular file.  The file's status goes to *opened. */
int replace_open_regular(const char *name, int flags, struct stat *opened);

/* The message for an errno of this module: "not a regular file" for
 * REPLACE_NOT_REGULAR, strerror() otherwise. */
const char *replace_strerror(int error);

/* Takes the exclusive edit lock (flock) on the file open as *fd under
 * `name`, whose status *locked holds, for the whole read-modify-write of
 * one run.  When another run holds it, calls waiting(name) once and waits.
 * Once locked, checks that `name` still leads to the locked file; when
 * another run has replaced it meanwhile, opens `name` again with `flags`
 * and locks that one, so *fd may change.  *locked ends as the status of
 * the locked file.  Returns 0, or -1 with errno. */
int replace_lock_for_edit(int *fd, const char *name, int flags,
                          void (*waiting)(const char *name), struct stat *locked);

/* The same, waiting for another run's lock for at most `limit` seconds
 * (< 0: without a limit); when the limit passes, -1 with EWOULDBLOCK.  A
 * run given a limit by its user never hangs on a process that hung while
 * it held a file's lock. */
int replace_lock_for_edit_within(int *fd, const char *name, int flags,
                                 void (*waiting)(const char *name), struct stat *locked,
                                 double limit);

/* The same, except that a lock another run holds is not waited for: -1
 * with EWOULDBLOCK.  A run that already holds other files' locks takes
 * the next this way, so that two runs never wait for each other. */
int replace_try_lock_for_edit(int *fd, const char *name, int flags, struct stat *locked);

/* Whether a copy can take the place of the file described by *original
 * without giving it another owner or group or splitting its hard links.
 * Returns 0, EPERM (this user cannot give a new file that owner and group)
 * or EMLINK (the file has more than one link). */
int replace_keeps_identity(const struct stat *original);

/* Gives the file open as `fd` the owner and group of *original (where the
 * caller may), every extended attribute of `target` (its POSIX ACLs among
 * them) and its permission bits.  An attribute that cannot be given fails
 * it with errno REPLACE_ATTRIBUTE_NOT_KEPT (replace_strerror names it): a
 * replacement never drops one in silence. */
int replace_take_attributes(int fd, const char *target, const struct stat *original);

enum replace_outcome {
    replace_done = 0,        /* the copy now bears the target's name, durably */
    replace_failed = -1,     /* nothing renamed: the target is as it was */
    replace_not_durable = 1  /* renamed, but the directory could not be synced */
};

/* Puts the finished copy (open as `fd`, named `copy_path`) in place of
 * `target`: attributes of *original, sync, rename over the target, sync of
 * the target's directory.  When the copy lies on another file system, it
 * is first copied beside the target (under the name replace_name_beside
 * gives with `tag`), which is renamed instead, and `copy_path` is removed.
 * On replace_failed the caller still owns `copy_path` and removes it. */
enum replace_outcome replace_commit(int fd, const char *copy_path, const char *target,
                                    const struct stat *original, const char *tag);

/* Writes `length` bytes as the whole new content of `target` (a file made
 * by the tool, such as a run's summary): a copy beside it under the name
 * replace_name_beside gives with `tag`, created as replace_open_locked
 * creates one, given `mode`, filled, synced, renamed over `target` (a
 * symbolic link at the name is replaced, never followed), and the
 * directory synced.  A reader sees the old content or the new, whole; on
 * failure the copy goes and `target` is as it was (unless only the
 * directory's sync failed, after the rename). */
int replace_publish(const char *target, const char *tag, const void *bytes, size_t length,
                    mode_t mode);

/* A file replaced through its copy beside it, in the steps every writer
 * of the tools takes: replace_copy_begin() makes the copy, the caller
 * fills it (and may record its inode in a journal meanwhile), and
 * replace_copy_commit() puts it in the file's place.  The copy is removed
 * on every path that does not end in its rename. */
struct replace_copy {
    char target[PATH_MAX];  /* the file, symbolic links resolved */
    struct stat original;   /* its status before the copy */
    char path[PATH_MAX];    /* the copy's name beside it */
    int fd;                 /* the copy, under its lock; -1 once it is gone */
    int named;              /* 0 while the copy has no name yet */
    struct stat status;     /* the copy's: the inode the file will have */
};

/* Begins the copy of the file `name` leads to, under the name
 * replace_name_beside() gives with `tag`.  Unless `allow_identity_change`,
 * a file whose owner and group a copy cannot keep, or that has other hard
 * links, is refused first (errno EPERM or EMLINK, as
 * replace_keeps_identity() says).  With `unnamed`, the copy has no name
 * until replace_copy_commit() (or replace_copy_name()) gives it one, where
 * the file system allows; otherwise it is created under its name at once.
 * A stale copy under the name goes; anything else there is refused
 * (EEXIST, with copy->path naming it).  Returns 0, or -1 with errno (the
 * copy then does not exist, copy->fd is -1). */
int replace_copy_begin(struct replace_copy *copy, const char *name, const char *tag,
                       int allow_identity_change, int unnamed);

/* Gives an unnamed copy its name (nothing for a named one). */
int replace_copy_name(struct replace_copy *copy);

/* Names the filled copy if it has no name yet, then replace_commit() with
 * `tag`.  On replace_done and replace_not_durable the copy now bears the
 * file's name, copy->status is the file's new identity and copy->fd is
 * closed; on replace_failed the copy is removed.  errno tells why, except
 * on replace_done. */
enum replace_outcome replace_copy_commit(struct replace_copy *copy, const char *tag);

/* Removes the copy (if it still exists) and closes it. */
void replace_copy_discard(struct replace_copy *copy);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SAFE_REPLACE_H */
