#include "fix_file.h"

#include "fits_checksum.h"
#include "safe_replace.h"
#include "start_time.h"

#include <fitsio.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace obsfix {

namespace {

// Adding DATE-OBS to a header without a free card makes CFITSIO insert a
// block and move all the data behind it, in place: a run stopped halfway
// would leave neither the old file nor the new one.
bool update_needs_new_block(fitsfile *file)
{
    int status = 0;
    char card[FLEN_CARD];
    if (fits_read_card(file, "DATE-OBS", card, &status) == 0)
        return false;
    fits_clear_errmsg();
    int existing = 0, room = 0;
    status = 0;
    fits_get_hdrspace(file, &existing, &room, &status);
    return status == 0 && room == 0;
}

// The header's CHECKSUM before the update: read from the file's bytes.
// A file that cannot be read so (CFITSIO's extended names) has none to keep.
fits_checksum_plan checksum_before(const char *path)
{
    fits_checksum_plan plan{fits_checksum_absent, 0};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return plan;
    if (fits_checksum_prepare(fd, &plan) != 0)
        plan.state = fits_checksum_absent;
    close(fd);
    return plan;
}

// After CFITSIO has closed the updated header: CHECKSUM made valid again,
// written last.  One that was already wrong stays as it was.  Returns 0,
// or WRITE_ERROR when it could not be written.
int keep_checksum(int fd, const char *name, const fits_checksum_plan &plan)
{
    if (plan.state == fits_checksum_unverified)
        std::fprintf(stderr,
                     "obsfix: %s: CHECKSUM did not verify before this update; "
                     "it is left as it was\n",
                     name);
    if (fits_checksum_update(fd, &plan) != 0) {
        std::fprintf(stderr, "obsfix: %s: cannot update CHECKSUM: %s\n", name,
                     std::strerror(errno));
        return WRITE_ERROR;
    }
    return 0;
}

int keep_checksum_of(const char *path, const fits_checksum_plan &plan)
{
    if (plan.state == fits_checksum_absent)
        return 0;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "obsfix: %s: cannot update CHECKSUM: %s\n", path,
                     std::strerror(errno));
        return WRITE_ERROR;
    }
    int status = keep_checksum(fd, path, plan);
    if (close(fd) != 0 && status == 0)
        status = WRITE_ERROR;
    return status;
}

// Plans and writes the update of the open file, then closes it.  Returns
// true when the header was changed and closed cleanly (a missing FRAME,
// found after DATE-OBS was written, included).
bool update_and_close(fitsfile *file, FileUpdate *update)
{
    plan_update(file, update);
    int status = 0;
    bool changed = apply_update(file, update, &status);
    fits_close_file(file, &status);
    if (status != 0) {
        update->status = status;
        update->failure = Failure::write;
        return false;
    }
    return changed;
}

void fail_checksum(FileUpdate *update)
{
    update->status = WRITE_ERROR;
    update->failure = Failure::checksum;
}

// Repairs the open file in place and closes it; `checksum` (may be null)
// is kept valid when the header was changed.
void fix_and_close(fitsfile *file, const char *name, const fits_checksum_plan *checksum,
                   FileUpdate *update)
{
    if (update_and_close(file, update) && checksum != nullptr &&
        keep_checksum_of(name, *checksum) != 0)
        fail_checksum(update);
}

bool is_regular_file(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The file's copy beside it, under its fixed name and our lock; removed
// when it goes out of scope unless it has replaced the file.
struct BesideCopy {
    char target[PATH_MAX];  // the file, symbolic links resolved
    struct stat original;
    char path[PATH_MAX];
    int fd = -1;

    BesideCopy() = default;
    BesideCopy(const BesideCopy &) = delete;
    BesideCopy &operator=(const BesideCopy &) = delete;
    ~BesideCopy()
    {
        if (fd >= 0) {
            replace_remove_own(fd, path);
            close(fd);
        }
    }
};

constexpr char copy_tag[] = "obsfix";

// A copy left by a killed run holds no lock and goes; one that a live run
// is writing stays.
void remove_stale_copy(const char *name)
{
    char target[PATH_MAX], path[PATH_MAX];
    struct stat original;
    if (replace_resolve(name, target, &original) == 0 && S_ISREG(original.st_mode) &&
        replace_name_beside(target, copy_tag, path, sizeof path) == 0)
        (void)replace_remove_stale(path);
}

// Copies the file beside itself; returns 0, or the errno of the failure.
int make_copy(const char *name, BesideCopy &copy)
{
    if (replace_resolve(name, copy.target, &copy.original) != 0 ||
        replace_name_beside(copy.target, copy_tag, copy.path, sizeof copy.path) != 0)
        return errno;
    copy.fd = replace_open_locked(copy.path);
    if (copy.fd < 0)
        return errno;
    int in = open(copy.target, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int copied = replace_copy_to_end(in, 0, copy.fd, 0);
    int error = errno;
    close(in);
    return copied == 0 ? 0 : error;
}

// The same repair on the copy, which then replaces the file.
void fix_through_copy(BesideCopy &copy, const fits_checksum_plan &checksum, FileUpdate *update)
{
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_file(&file, copy.path, READWRITE, &status) != 0) {
        update->status = status;
        update->failure = Failure::write;
        return;
    }
    if (!update_and_close(file, update))
        return;  // nothing written: the copy goes, the file stays
    if (keep_checksum(copy.fd, copy.target, checksum) != 0) {
        fail_checksum(update);
        return;
    }
    switch (replace_commit(copy.fd, copy.path, copy.target, &copy.original, copy_tag)) {
    case replace_done:
        return;
    case replace_failed:
        update->system_error = errno;
        break;
    case replace_not_durable:
        update->system_error = errno;
        std::fprintf(stderr, "obsfix: %s was replaced, but its directory could not be synced: %s\n",
                     copy.target, std::strerror(errno));
        break;
    }
    update->status = WRITE_ERROR;
    update->failure = Failure::replace;
}

// The file did not open as FITS: the system's reason, where it has one.
void open_failed(const char *name, int status, int open_flags, FileUpdate *update)
{
    update->status = status;
    update->failure = Failure::open;
    int fd = open(name, open_flags | O_CLOEXEC);
    if (fd < 0)
        update->system_error = errno;
    else
        close(fd);
    fits_clear_errmsg();
}

} // namespace

FileUpdate fix_file(const char *name)
{
    FileUpdate update;
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_file(&file, name, READWRITE, &status) != 0) {
        open_failed(name, status, O_RDWR, &update);
        return update;
    }
    warn_repeated_keywords(file, name);
    if (!is_regular_file(name)) {
        fix_and_close(file, name, nullptr, &update);
        return update;
    }
    remove_stale_copy(name);
    fits_checksum_plan checksum = checksum_before(name);
    if (!update_needs_new_block(file)) {
        fix_and_close(file, name, &checksum, &update);
        return update;
    }
    fits_close_file(file, &status);
    if (status != 0) {
        update.status = status;
        update.failure = Failure::write;
        return update;
    }

    BesideCopy copy;
    int copy_error = make_copy(name, copy);
    if (copy_error == 0) {
        fix_through_copy(copy, checksum, &update);
        return update;
    }
    // No room for a copy (a read-only directory, a full disk): repair the
    // file in place as before rather than not at all.
    std::fprintf(stderr, "obsfix: cannot copy %s beside itself (%s); updating it in place\n",
                 name, std::strerror(copy_error));
    if (fits_open_file(&file, name, READWRITE, &status) != 0) {
        open_failed(name, status, O_RDWR, &update);
        return update;
    }
    fix_and_close(file, name, &checksum, &update);
    return update;
}

FileUpdate inspect_file(const char *name)
{
    FileUpdate update;
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_file(&file, name, READONLY, &status) != 0) {
        open_failed(name, status, O_RDONLY, &update);
        return update;
    }
    warn_repeated_keywords(file, name);
    plan_update(file, &update);
    fits_close_file(file, &status);
    return update;
}

} // namespace obsfix
