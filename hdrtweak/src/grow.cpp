#include "grow.h"

#include "card.h"
#include "safe_replace.h"

#include <errno.h>
#include <limits.h>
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

// The header up to the END card, then the new card in its slot and a fresh
// block that starts with END and holds 35 blank cards.
bool write_grown_header(int from, int to, int end_card_number, const char *new_card)
{
    off_t end_offset = static_cast<off_t>(end_card_number - 1) * card_length;
    char block[block_length];
    for (off_t done = 0; done < end_offset;) {
        size_t want = end_offset - done < block_length ? static_cast<size_t>(end_offset - done)
                                                       : sizeof block;
        ssize_t got = pread(from, block, want, done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;  // the file ended inside its header
            return false;
        }
        if (replace_write_all(to, block, static_cast<size_t>(got), done) != 0)
            return false;
        done += got;
    }
    memset(block, ' ', sizeof block);
    memcpy(block, "END", 3);
    return replace_write_all(to, new_card, card_length, end_offset) == 0 &&
           replace_write_all(to, block, sizeof block, end_offset + card_length) == 0;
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

Outcome grow_header(FILE *fits, const char *resolved_name, int end_card_number,
                    const char *new_card, const fits_checksum_plan *checksum,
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
    off_t data_offset = static_cast<off_t>(end_card_number) * card_length;
    if (!write_grown_header(fileno(fits), copy.fd(), end_card_number, new_card) ||
        replace_copy_to_end(fileno(fits), data_offset, copy.fd(), data_offset + block_length) !=
            0 ||
        fits_checksum_update(copy.fd(), checksum) != 0)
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
