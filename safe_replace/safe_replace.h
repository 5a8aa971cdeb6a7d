/* Replacing a file by a finished copy, so that its name always leads to
 * either the old content or the new content, whole.  Plain C over the C
 * library and the kernel: both programs compile it into themselves.  The
 * reasoning that makes it crash-safe is at the top of safe_replace.c.
 *
 * Every routine returns 0 (or a descriptor) on success and -1 with errno
 * set on failure, unless it says otherwise. */
#ifndef SAFE_REPLACE_H
#define SAFE_REPLACE_H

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

/* Opens `copy_path` for a new copy, emptied, under an exclusive lock that
 * lasts while the descriptor is open.  Creates the file (mode 0600), or
 * takes over one that no live run holds; waits while another run holds it.
 * Never follows a symbolic link.  Returns the descriptor. */
int replace_open_locked(const char *copy_path);

/* Removes `copy_path` when it is a copy left behind by a run that is no
 * longer alive (nobody holds its lock).  Returns 1 when it removed one, 0
 * when there was none or a live run holds it, -1 on error. */
int replace_remove_stale(const char *copy_path);

/* Removes `copy_path` if it is still the file open as `fd` (after a rename
 * the name may already be another run's). */
void replace_remove_own(int fd, const char *copy_path);

/* Copies everything from `in_offset` to the end of `in_fd` into `out_fd`
 * at `out_offset`: in the kernel where it can, else through a buffer. */
int replace_copy_to_end(int in_fd, off_t in_offset, int out_fd, off_t out_offset);

/* Gives the file open as `fd` the owner and group of *original (where the
 * caller may) and its permission bits. */
int replace_take_attributes(int fd, const struct stat *original);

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

/* Syncs the directory that holds `path`, so that a rename in it survives a
 * power cut.  A file system that cannot sync directories counts as done. */
int replace_sync_directory_of(const char *path);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SAFE_REPLACE_H */
