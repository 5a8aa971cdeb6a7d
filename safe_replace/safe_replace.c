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
 * Leftover copies.  Each copy is created afresh (O_CREAT|O_EXCL, never
 * through a symbolic link), so a tool writes only into an inode it made
 * itself: in a shared directory another user could otherwise plant a file
 * there that they can read, a hard link to a third file, or a FIFO.  Each
 * copy is held under an exclusive flock() for as long as its writer lives;
 * the kernel drops the lock when the process dies, however it dies.  So a
 * copy of ours (regular, one link) whose lock can be taken belongs to a
 * dead run and is removed before a new one is created; one whose lock is
 * held belongs to a live run and is left alone.  Whoever takes the lock
 * checks that the name still leads to the locked inode, because the
 * previous holder may have renamed it over its file meanwhile.
 *
 * The edited file.  Every editing run holds an exclusive flock() on the
 * file itself from before it reads the header until after the rename, and
 * checks, once locked, that the name still leads to the locked inode: two
 * runs that both read the old header and both write would lose one update.
 * After the rename the name leads to the copy, which the run still holds
 * locked until it closes it.
 *
 * Copies without a name.  Where the file system allows, a copy is first
 * made with O_TMPFILE: it has an inode (which a journal can record) but no
 * name, so a run killed before it names the copy leaves nothing behind.
 * It is named with linkat(), which never replaces a name, just before it
 * is needed under one.
 *
 * Another file system.  rename() cannot cross file systems; a copy made
 * elsewhere is first copied whole beside the file (steps 1 to 3 again)
 * and that copy is renamed (steps 4 and 5).
 */
#define _GNU_SOURCE
#include "safe_replace.h"
#include "escape_text.h"
#include "file_io.h"
#include "safe_replace_parts.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

/* True while `path` names the regular file open as `fd`. */
static int still_named(int fd, const char *path)
{
    struct stat open_file, named;
    return fstat(fd, &open_file) == 0 && lstat(path, &named) == 0 &&
           S_ISREG(named.st_mode) && same_file(&open_file, &named);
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

/* A name we may take away: a regular file of this user with one link.
 * Anything else may be another user's bait, a FIFO that would block every
 * read, or the other name of somebody's file. */
static int is_our_copy(const struct stat *st)
{
    return S_ISREG(st->st_mode) && st->st_uid == geteuid() && st->st_nlink == 1;
}

/* Removes a stale copy at `copy_path`.  With `wait`, a copy that a live run
 * of ours holds is waited for (that run renames or removes it).  Returns 1
 * removed, 0 nothing there (or left to a live run), -1 with errno: EEXIST
 * when the name holds something that is not a copy of ours. */
static int take_away_stale(const char *copy_path, int wait)
{
    int fd = open(copy_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        if (errno == ELOOP || errno == ENXIO)
            errno = EEXIST; /* a symbolic link or a socket */
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!is_our_copy(&st)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    int locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno == EWOULDBLOCK && wait)
        locked = lock_waiting(fd) == 0;
    int removed = 0;
    if (locked && still_named(fd, copy_path))
        removed = unlink(copy_path) == 0 || errno == ENOENT ? 1 : -1;
    close_keeping_errno(fd);
    return removed;
}

/* Creates `copy_path` for a new copy (mode 0600, O_EXCL, never through a
 * symbolic link), under an exclusive lock that lasts while the descriptor
 * is open.  A name already there is removed first only when it is a stale
 * copy: a regular file of this user with one link that no live run holds;
 * while a live run of this user holds it, waits for that run.  Anything
 * else there (another user's file, a FIFO, a hard link, a symbolic link)
 * is refused with EEXIST and left alone.  Returns the descriptor. */
static int replace_open_locked(const char *copy_path)
{
    for (;;) {
        int fd = open(copy_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST || take_away_stale(copy_path, 1) < 0)
                return -1;
            continue;
        }
        /* Another run of ours may open the new name before we lock it and
         * take it for stale; whoever loses starts over. */
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, copy_path))
            return fd;
        close(fd);
    }
}

/* The directory part of `path` ("." for none) into `directory`
 * (PATH_MAX bytes). */
/* Creates a copy without a name (O_TMPFILE, mode 0600) in the directory
 * that holds `target`, under an exclusive lock, so that its inode is known
 * before anything names it and a run killed before it is named leaves
 * nothing behind.  Returns the descriptor, or -1 with errno: EOPNOTSUPP,
 * EISDIR or EINVAL where the file system cannot make one, and the caller
 * then makes a named copy with replace_open_locked(). */
static int replace_open_unnamed(const char *target)
{
    /* The copy is named through /proc (replace_name_copy): without it an
     * unnamed copy could never be named, so the caller makes a named one. */
    if (access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    char directory[PATH_MAX];
    if (file_io_directory_of(target, directory) != 0)
        return -1;
    int fd = open(directory, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    /* No other process can reach an inode without a name: the lock is
     * free, and taken now so that it holds once the copy is named. */
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

/* True for the errors of replace_open_unnamed() that mean only that the
 * file system cannot make a copy without a name. */
static int replace_unnamed_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

/* Gives the unnamed copy open as `fd` the name `copy_path`, removing a
 * stale copy there first; anything else there is refused with EEXIST, as
 * replace_open_locked() refuses it. */
static int replace_name_copy(int fd, const char *copy_path)
{
    /* linkat() through /proc names the open inode without the privilege
     * that AT_EMPTY_PATH needs; it never replaces a name that exists. */
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (;;) {
        if (linkat(AT_FDCWD, self, AT_FDCWD, copy_path, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST || take_away_stale(copy_path, 1) < 0)
            return -1;
    }
}

int replace_remove_stale(const char *copy_path)
{
    return take_away_stale(copy_path, 0);
}

/* The extended attribute a copy could not be given, for the message. */
static char attribute_not_kept[256];

const char *replace_strerror(int error)
{
    static char attribute_message[sizeof attribute_not_kept + 96];
    if (error == REPLACE_NOT_REGULAR)
        return "not a regular file";
    if (error == REPLACE_ATTRIBUTE_NOT_KEPT) {
        snprintf(attribute_message, sizeof attribute_message,
                 "its extended attribute %s (an ACL, where system.posix_acl_) could not be "
                 "kept on the new copy",
                 attribute_not_kept);
        return attribute_message;
    }
    return strerror(error);
}

static int in_group(gid_t gid)
{
    if (gid == getegid())
        return 1;
    gid_t groups[NGROUPS_MAX];
    int count = getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == gid)
            return 1;
    return 0;
}

/* Whether this user may give a new file the owner and group of *original. */
static int can_give_owner(const struct stat *original)
{
    return geteuid() == 0 || (original->st_uid == geteuid() && in_group(original->st_gid));
}

int replace_keeps_identity(const struct stat *original)
{
    if (original->st_nlink > 1)
        return EMLINK;
    return can_give_owner(original) ? 0 : EPERM;
}

/* Removes `copy_path` if it is still the file open as `fd` (after a rename
 * the name may already be another run's). */
static void replace_remove_own(int fd, const char *copy_path)
{
    if (fd >= 0 && still_named(fd, copy_path))
        unlink(copy_path);
}

/* Whether the copy already holds the attribute `name` with `value`: one
 * the system sets itself on a new file (an SELinux label) need not be
 * given again, and may not be. */
static int holds_attribute(int fd, const char *name, const char *value, ssize_t length)
{
    char held[4096];
    ssize_t n = fgetxattr(fd, name, held, sizeof held);
    return n == length && memcmp(held, value, (size_t)length) == 0;
}

/* Gives the copy open as `fd` every extended attribute of `target` (POSIX
 * ACLs among them: system.posix_acl_access and _default), read without
 * following a link.  One the copy cannot be given fails the whole: errno
 * REPLACE_ATTRIBUTE_NOT_KEPT, its name in attribute_not_kept. */
static int take_extended_attributes(int fd, const char *target)
{
    ssize_t size = llistxattr(target, NULL, 0);
    if (size < 0)
        return errno == ENOTSUP || errno == ENOSYS ? 0 : -1; /* (none can be there) */
    if (size == 0)
        return 0;
    char *names = malloc((size_t)size), *value = NULL;
    size_t capacity = 0;
    int result = 0;
    if (names == NULL || (size = llistxattr(target, names, (size_t)size)) < 0)
        result = -1;
    for (ssize_t at = 0; result == 0 && at < size; at += (ssize_t)strlen(names + at) + 1) {
        const char *name = names + at;
        ssize_t length = lgetxattr(target, name, NULL, 0);
        if (length < 0) {
            if (errno == ENODATA) /* gone since it was listed */
                continue;
            result = -1;
            break;
        }
        if ((size_t)length + 1 > capacity) {
            char *grown = realloc(value, (size_t)length + 1);
            if (grown == NULL) {
                result = -1;
                break;
            }
            value = grown;
            capacity = (size_t)length + 1;
        }
        length = lgetxattr(target, name, value, capacity);
        if (length < 0) {
            result = -1;
            break;
        }
        if (fsetxattr(fd, name, value, (size_t)length, 0) != 0 &&
            !holds_attribute(fd, name, value, length)) {
            snprintf(attribute_not_kept, sizeof attribute_not_kept, "%s", name);
            errno = REPLACE_ATTRIBUTE_NOT_KEPT;
            result = -1;
        }
    }
    int error = errno;
    free(names);
    free(value);
    errno = error;
    return result;
}

/* Gives the file open as `fd` the owner and group of *original (where the
 * caller may), every extended attribute of `target` (its POSIX ACLs among
 * them) and its permission bits.  An attribute that cannot be given fails
 * it with errno REPLACE_ATTRIBUTE_NOT_KEPT (replace_strerror names it): a
 * replacement never drops one in silence. */
static int replace_take_attributes(int fd, const char *target, const struct stat *original)
{
    /* Only root may give a file away; anyone may pass it to one of their
     * own groups.  Where the owner and group can be kept, failing to is an
     * error; where the caller has accepted a change, the copy keeps what
     * it can, as a plain cp would. */
    if (fchown(fd, original->st_uid, original->st_gid) != 0) {
        if (can_give_owner(original))
            return -1;
        (void)!fchown(fd, (uid_t)-1, original->st_gid);
    }
    /* The ACL before the mode: fchmod then sets the ACL's mask from the
     * group bits, which the original's ACL mask already is. */
    if (take_extended_attributes(fd, target) != 0)
        return -1;
    return fchmod(fd, original->st_mode & 07777);
}

/* Steps 2 to 4 for a copy that lies in the target's file system. */
static int finish_and_rename(int fd, const char *copy_path, const char *target,
                             const struct stat *original)
{
    if (replace_take_attributes(fd, target, original) != 0 || fsync(fd) != 0)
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
    if (file_io_copy_to_end(fd, 0, beside_fd, 0) != 0 ||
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

/* Puts the finished copy (open as `fd`, named `copy_path`) in place of
 * `target`: attributes of *original, sync, rename over the target, sync of
 * the target's directory.  When the copy lies on another file system, it
 * is first copied beside the target (under the name replace_name_beside
 * gives with `tag`), which is renamed instead, and `copy_path` is removed.
 * On replace_failed the caller still owns `copy_path` and removes it. */
static enum replace_outcome replace_commit(int fd, const char *copy_path, const char *target,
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
    return file_io_sync_directory_of(target) == 0 ? replace_done : replace_not_durable;
}

int replace_publish(const char *target, const char *tag, const void *bytes, size_t length,
                    mode_t mode)
{
    char copy_path[PATH_MAX];
    if (replace_name_beside(target, tag, copy_path, sizeof copy_path) != 0)
        return -1;
    int fd = replace_open_locked(copy_path);
    if (fd < 0)
        return -1;
    int failed = fchmod(fd, mode) != 0 || file_io_write_all(fd, bytes, length, 0) != 0 ||
                 fsync(fd) != 0 || rename(copy_path, target) != 0;
    int error = errno;
    if (failed)
        replace_remove_own(fd, copy_path);
    close(fd);
    if (failed) {
        errno = error;
        return -1;
    }
    return file_io_sync_directory_of(target);
}

int replace_copy_begin(struct replace_copy *copy, const char *name, const char *tag,
                       int allow_identity_change, int unnamed)
{
    memset(copy, 0, sizeof *copy);
    copy->fd = -1;
    copy->named = 1;
    if (replace_resolve(name, copy->target, &copy->original) != 0 ||
        replace_name_beside(copy->target, tag, copy->path, sizeof copy->path) != 0)
        return -1;
    if (!allow_identity_change) {
        int refusal = replace_keeps_identity(&copy->original);
        if (refusal != 0) {
            errno = refusal;
            return -1;
        }
    }
    /* A copy left by a killed run goes first: its space may be needed. */
    if (replace_remove_stale(copy->path) < 0)
        return -1;
    if (unnamed) {
        copy->fd = replace_open_unnamed(copy->target);
        copy->named = copy->fd < 0;
        if (copy->fd < 0 && !replace_unnamed_unsupported(errno))
            return -1;
    }
    if (copy->fd < 0)
        copy->fd = replace_open_locked(copy->path);
    if (copy->fd < 0)
        return -1;
    if (fstat(copy->fd, &copy->status) != 0) {
        replace_copy_discard(copy);
        return -1;
    }
    return 0;
}

int replace_copy_name(struct replace_copy *copy)
{
    if (copy->named)
        return 0;
    if (replace_name_copy(copy->fd, copy->path) != 0)
        return -1;
    copy->named = 1;
    return 0;
}

enum replace_outcome replace_copy_commit(struct replace_copy *copy, const char *tag)
{
    /* An unnamed copy is given its attributes and synced before it is
     * named, and renamed at once after: its name stands beside the file
     * only from the link to the rename, never through a sync, so a run
     * killed meanwhile all but never leaves even a stale copy (and the
     * next run removes one). */
    int was_unnamed = !copy->named;
    if (was_unnamed &&
        (replace_take_attributes(copy->fd, copy->target, &copy->original) != 0 ||
         fsync(copy->fd) != 0)) {
        int error = errno;
        replace_copy_discard(copy);
        errno = error;
        return replace_failed;
    }
    if (replace_copy_name(copy) != 0) {
        replace_copy_discard(copy);
        return replace_failed;
    }
    enum replace_outcome outcome;
    if (was_unnamed && rename(copy->path, copy->target) == 0)
        outcome = file_io_sync_directory_of(copy->target) == 0 ? replace_done
                                                               : replace_not_durable;
    else if (was_unnamed && errno != EXDEV)
        outcome = replace_failed;
    else
        outcome = replace_commit(copy->fd, copy->path, copy->target, &copy->original, tag);
    int error = errno;
    if (outcome == replace_failed) {
        replace_copy_discard(copy);
        errno = error;
        return outcome;
    }
    /* A copy made on another file system was copied again beside the file:
     * the file's identity is the one its name now leads to. */
    struct stat now;
    if (stat(copy->target, &now) == 0)
        copy->status = now;
    close(copy->fd);  /* renamed, its bytes synced: the lock may go */
    copy->fd = -1;
    errno = error;
    return outcome;
}

void replace_copy_discard(struct replace_copy *copy)
{
    if (copy->fd < 0)
        return;
    int error = errno;
    if (copy->named)
        replace_remove_own(copy->fd, copy->path);
    close(copy->fd);
    copy->fd = -1;
    errno = error;
}
