#include "grow.h"

#include "card.h"
#include "safe_replace.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

// The run's temporary file: created afresh under an exclusive lock, so that
// a second run in the same directory waits instead of writing into it, and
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
            replace_remove_own(fd_, temporary_name);
        close(fd_);
    }

    Outcome create()
    {
        fd_ = replace_open_locked(temporary_name);
        if (fd_ >= 0)
            return success();
        if (errno == EEXIST)
            return failure(
                "Refusing to use the temporary file, which is not a copy left by this user: ",
                temporary_name);
        char detail[64];
        snprintf(detail, sizeof detail, ": %s", strerror(errno));
        return failure("Error creating temporary file", detail);
    }

    int fd() const { return fd_; }
    void mark_renamed() { renamed_ = true; }

private:
    int fd_ = -1;
    bool renamed_ = false;
};

Outcome temporary_failed(int error)
{
    return failure_with_reason("Error writing/renaming temporary file: ", temporary_name, error);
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
    if (replace_name_beside(target, "hdrtweak", beside, sizeof beside) == 0)
        (void)replace_remove_stale(beside);
}

} // namespace

Outcome grow_header(int fd, const char *resolved_name, long long header_offset,
                    long long old_length, const unsigned char *new_header, size_t new_length,
                    bool allow_owner_change)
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

    TemporaryCopy copy;
    Outcome created = copy.create();
    if (created.failed)
        return created;
    off_t after_old = static_cast<off_t>(header_offset + old_length);
    off_t after_new = static_cast<off_t>(header_offset + static_cast<long long>(new_length));
    if (replace_copy_range(fd, 0, copy.fd(), 0, header_offset) != 0 ||
        replace_write_all(copy.fd(), new_header, new_length, header_offset) != 0 ||
        replace_copy_to_end(fd, after_old, copy.fd(), after_new) != 0)
        return temporary_failed(errno);

    switch (replace_commit(copy.fd(), temporary_name, target, &original, "hdrtweak")) {
    case replace_done:
        copy.mark_renamed();
        return success();
    case replace_failed:
        return temporary_failed(errno);
    case replace_not_durable:
        copy.mark_renamed();
        return failure("File replaced, but its directory could not be synced to disk: ", target);
    }
    return temporary_failed(EIO);
}

} // namespace hdrtweak
