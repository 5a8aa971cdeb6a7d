#include "grow.h"

#include "card.h"
#include "fits_header.h"
#include "journal_step.h"
#include "safe_replace.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

// The copy beside the file: created afresh under an exclusive lock, so that
// a second run growing the same file waits instead of writing into it, and
// removed on every path that does not rename it over the file.
class TemporaryCopy {
public:
    TemporaryCopy() = default;
    TemporaryCopy(const TemporaryCopy &) = delete;
    TemporaryCopy &operator=(const TemporaryCopy &) = delete;
    ~TemporaryCopy()
    {
        if (fd_ < 0)
            return;
        if (!renamed_)
            replace_remove_own(fd_, name_);
        close(fd_);
    }

    Outcome create(const char *name, const char *shown)
    {
        name_ = name;
        shown_ = shown;
        fd_ = replace_open_locked(name);
        if (fd_ >= 0)
            return success();
        if (errno == EEXIST)
            return failure(
                "Refusing to use the temporary file, which is not a copy left by this user: ",
                shown);
        char detail[64];
        snprintf(detail, sizeof detail, ": %s", strerror(errno));
        return failure("Error creating temporary file", detail);
    }

    // Without a name until name_it(), where the file system allows: a run
    // killed before its journal record leaves nothing beside the file.
    Outcome create_unnamed(const char *target, const char *name, const char *shown)
    {
        name_ = name;
        shown_ = shown;
        fd_ = replace_open_unnamed(target);
        if (fd_ >= 0) {
            named_ = false;
            return success();
        }
        if (!replace_unnamed_unsupported(errno))
            return failure_with_reason("Error creating temporary file: ", shown, errno);
        return create(name, shown);
    }

    Outcome name_it()
    {
        if (named_)
            return success();
        if (replace_name_copy(fd_, name_) != 0)
            return errno == EEXIST
                       ? failure("Refusing to use the temporary file, which is not a copy left "
                                 "by this user: ",
                                 shown_)
                       : failure_with_reason("Error creating temporary file: ", shown_, errno);
        named_ = true;
        return success();
    }

    int fd() const { return fd_; }
    const char *name() const { return name_; }
    void mark_renamed() { renamed_ = true; }

private:
    const char *name_ = "";
    const char *shown_ = "";  // the name messages give
    int fd_ = -1;
    bool named_ = true;
    bool renamed_ = false;
};

Outcome temporary_failed(const char *name, int error)
{
    return failure_with_reason("Error writing/renaming temporary file: ", name, error);
}

// A copy of the file is given the file's owner, group and mode, and takes
// its name: where that cannot keep who owns the file, or would leave the
// file's other hard links with the old bytes, the user must say so.
Outcome check_identity_kept(const struct stat &original, const char *resolved_name,
                            bool allow_owner_change)
{
    int refusal = allow_owner_change ? 0 : replace_keeps_identity(&original);
    if (refusal == EMLINK)
        return failure("Refusing to grow the header through a copy: the file has other hard "
                       "links, which would keep the old bytes (--allow-owner-change accepts "
                       "that): ",
                       resolved_name);
    if (refusal != 0)
        return failure("Refusing to grow the header through a copy: the copy cannot keep the "
                       "file's owner and group (--allow-owner-change accepts that): ",
                       resolved_name);
    return success();
}

// A copy beside the file left by a run killed while copying across file
// systems goes before this run makes its own.
void remove_stale_copy_beside(const char *target)
{
    char beside[PATH_MAX];
    if (replace_name_beside(target, copy_tag, beside, sizeof beside) == 0)
        (void)replace_remove_stale(beside);
}

} // namespace

bool is_copy_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    const char *base = slash != nullptr ? slash + 1 : name;
    static const char prefix[] = ".hdrtweak.", suffix[] = ".copy";
    size_t length = strlen(base), prefix_length = sizeof prefix - 1,
           suffix_length = sizeof suffix - 1;
    return length > prefix_length + suffix_length && strncmp(base, prefix, prefix_length) == 0 &&
           strcmp(base + length - suffix_length, suffix) == 0;
}

Outcome grow_header(int fd, const char *resolved_name, long long header_offset,
                    long long old_length, const unsigned char *new_header, size_t new_length,
                    bool allow_owner_change, const GrowthRecord *record)
{
    // Rename over the file the name leads to, so that a symbolic link stays
    // a link.
    char target[PATH_MAX];
    struct stat original;
    if (replace_resolve(resolved_name, target, &original) != 0)
        return failure("Error reading header file: ", resolved_name);
    Outcome identity = check_identity_kept(original, resolved_name, allow_owner_change);
    if (identity.failed)
        return identity;
    remove_stale_copy_beside(target);

    // The copy is made beside the file, in its file system, whatever the
    // working directory (which may be read-only, or on another file
    // system, where no rename could replace the file at once): the copy
    // itself is renamed, so the inode a journal record names is the one
    // the file will have.
    char beside[PATH_MAX];
    if (replace_name_beside(target, copy_tag, beside, sizeof beside) != 0)
        return temporary_failed(target, errno);
    const char *copy_name = beside;
    // Messages name the copy as the user named the file, where the name is
    // the file's own (not a symbolic link to it).
    char shown[PATH_MAX];
    struct stat named;
    if (lstat(resolved_name, &named) != 0 || S_ISLNK(named.st_mode) ||
        replace_name_beside(resolved_name, copy_tag, shown, sizeof shown) != 0)
        snprintf(shown, sizeof shown, "%s", beside);
    TemporaryCopy copy;
    Outcome created = record != nullptr ? copy.create_unnamed(target, copy_name, shown)
                                        : copy.create(copy_name, shown);
    if (created.failed)
        return created;
    if (fits_header_write_through_copy(fd, copy.fd(), header_offset, old_length, new_header,
                                       new_length) != 0)
        return temporary_failed(shown, errno);
    if (record != nullptr) {
        struct stat copy_status;
        if (fstat(copy.fd(), &copy_status) != 0)
            return temporary_failed(shown, errno);
        Outcome recorded = journal_change(record->journal, record->journal_path, *record->fits,
                                          record->before, record->before_length, new_header,
                                          new_length, &copy_status);
        if (!recorded.failed)
            recorded = copy.name_it();
        if (recorded.failed)
            return recorded;
    }

    switch (replace_commit(copy.fd(), copy_name, target, &original, copy_tag)) {
    case replace_done:
        copy.mark_renamed();
        return success();
    case replace_failed:
        return temporary_failed(shown, errno);
    case replace_not_durable:
        copy.mark_renamed();
        return failure("File replaced, but its directory could not be synced to disk: ", target);
    }
    return temporary_failed(shown, EIO);
}

} // namespace hdrtweak
