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

/* Removes `copy_path` when it is a stale copy: a regular file of this
 * user with one link that no live run holds locked.  Returns 1 when
 * it removed one, 0 when there was none or a live run holds it, and -1
 * with EEXIST when the name holds something that is not a copy of ours. */
int replace_remove_stale(const char *copy_path);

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

/* Says on standard error, once, that a run waits for another's lock:
 * "TOOL: NAME: another run is editing this file; waiting for it", the
 * name's control bytes escaped.  Standard output is flushed first, so
 * that the line stands after what the run printed before it. */
void replace_say_waiting(const char *tool, const char *name);

/* Takes the exclusive edit lock (flock) on the file open as *fd under
 * `name`, whose status *locked holds, for the whole read-modify-write of
 * one run.  When another run holds it, calls waiting(name) once and waits.
 * Once locked, checks that `name` still leads to the locked file; when
 * another run has replaced it meanwhile, opens `name` again with `flags`
 * and locks that one, so *fd may change.  *locked ends as the status of
 * the locked file.  It waits for another run's lock for at most `limit`
 * seconds (< 0: without a limit); when the limit passes, -1 with
 * EWOULDBLOCK: a run given a limit by its user never hangs on a process
 * that hung while it held a file's lock.  Returns 0, or -1 with errno. */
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

enum replace_outcome {
    replace_done = 0,        /* the copy now bears the target's name, durably */
    replace_failed = -1,     /* nothing renamed: the target is as it was */
    replace_not_durable = 1  /* renamed, but the directory could not be synced */
};

/* Writes `length` bytes as the whole new content of `target` (a file made
 * by the tool, such as a run's summary): a copy beside it under the name
 * replace_name_beside gives with `tag`, created afresh (O_EXCL, mode 0600,
 * never through a symbolic link, a stale copy removed first), given
 * `mode`, filled, synced, renamed over `target` (a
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

/* Names the filled copy if it has no name yet, then puts it in the file's
 * place: the file's owner, group, mode and extended attributes (its ACLs
 * among them) given to it, sync, rename over the file, sync of the
 * directory.  A copy on another file system is first copied beside the
 * file under the name replace_name_beside() gives with `tag`, and that is
 * renamed.  An attribute that cannot be kept fails it with errno
 * REPLACE_ATTRIBUTE_NOT_KEPT.  On replace_done and replace_not_durable the copy now bears the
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
