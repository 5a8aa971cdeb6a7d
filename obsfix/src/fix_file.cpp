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

constexpr char date_obs_comment[] = "UT exposure start time";
constexpr char frame_comment[] = "UT file save time";

// Keyword values and comments are at most 68 and 72 characters; the buffers
// leave room to spare.
constexpr int text_capacity = 200;

void write_date_obs(fitsfile *file, const char *value, int *status)
{
    fits_update_key(file, TSTRING, "DATE-OBS", const_cast<char *>(value), date_obs_comment,
                    status);
}

void copy_date_beg(fitsfile *file, int *status)
{
    char date_beg[text_capacity] = "";
    char comment[text_capacity];
    fits_read_key_str(file, "DATE-BEG", date_beg, comment, status);
    write_date_obs(file, date_beg, status);
}

// READTIME and EXPOSURE are read as numbers: a value that is not one gives
// CFITSIO's conversion error and nothing is written.  The FRAME comment is
// changed after DATE-OBS is written; its failure (no FRAME) goes to
// *frame_status, not *status: CFITSIO closes a file whose status is set
// without writing the END card back, which would leave a written header
// without its end.
void write_computed_start(fitsfile *file, double date_jd, int *status, int *frame_status)
{
    double readtime = 0.0, exposure = 0.0;
    char comment[text_capacity];
    fits_read_key(file, TDOUBLE, "READTIME", &readtime, comment, status);
    fits_read_key(file, TDOUBLE, "EXPOSURE", &exposure, comment, status);
    if (*status != 0)
        return;
    if (!std::isfinite(readtime) || !std::isfinite(exposure)) {
        *status = BAD_C2D;
        return;
    }
    char start[text_capacity];
    *status = format_start(computed_start_jd(date_jd, exposure, readtime), start, sizeof start);
    write_date_obs(file, start, status);
    if (*status == 0)
        fits_modify_comment(file, "FRAME", frame_comment, frame_status);
}

} // namespace

bool fix_open_file(fitsfile *file, int *status, int *frame_status)
{
    char date[text_capacity] = "";
    char comment[text_capacity];
    if (fits_read_key_str(file, "DATE", date, comment, status) != 0)
        return false;
    double date_jd = 0.0;
    *status = date_text_to_jd(date, &date_jd);
    if (*status != 0)
        return false;
    switch (rule_for(date_jd)) {
    case DateRule::copy_date_beg:
        copy_date_beg(file, status);
        break;
    case DateRule::computed_start:
        write_computed_start(file, date_jd, status, frame_status);
        break;
    case DateRule::copy_date:
        write_date_obs(file, date, status);
        break;
    case DateRule::none:
        return false;
    }
    return *status == 0;
}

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

// Repairs the open file and closes it; `checksum` (may be null) is kept
// valid when the header was changed.
int fix_and_close(fitsfile *file, const char *name, const fits_checksum_plan *checksum)
{
    int status = 0, frame_status = 0;
    bool changed = fix_open_file(file, &status, &frame_status);
    fits_close_file(file, &status);
    if (status != 0)
        return status;
    if (changed && checksum != nullptr) {
        int checksum_status = keep_checksum_of(name, *checksum);
        if (checksum_status != 0)
            return checksum_status;
    }
    return frame_status;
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
int fix_through_copy(BesideCopy &copy, const fits_checksum_plan &checksum)
{
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_file(&file, copy.path, READWRITE, &status) != 0)
        return status;
    int frame_status = 0;
    bool changed = fix_open_file(file, &status, &frame_status);
    fits_close_file(file, &status);
    if (status != 0)
        return status;  // nothing written: the copy goes, the file stays
    if (changed && keep_checksum(copy.fd, copy.target, checksum) != 0)
        return WRITE_ERROR;
    switch (replace_commit(copy.fd, copy.path, copy.target, &copy.original, copy_tag)) {
    case replace_done:
        return frame_status;
    case replace_failed:
        return WRITE_ERROR;
    case replace_not_durable:
        std::fprintf(stderr, "obsfix: %s was replaced, but its directory could not be synced: %s\n",
                     copy.target, std::strerror(errno));
        return WRITE_ERROR;
    }
    return WRITE_ERROR;
}

} // namespace

int fix_file(const char *name)
{
    int status = 0;
    fitsfile *file = nullptr;
    if (fits_open_file(&file, name, READWRITE, &status) != 0)
        return status;
    if (!is_regular_file(name))
        return fix_and_close(file, name, nullptr);
    remove_stale_copy(name);
    fits_checksum_plan checksum = checksum_before(name);
    if (!update_needs_new_block(file))
        return fix_and_close(file, name, &checksum);
    fits_close_file(file, &status);
    if (status != 0)
        return status;

    BesideCopy copy;
    int copy_error = make_copy(name, copy);
    if (copy_error == 0)
        return fix_through_copy(copy, checksum);
    // No room for a copy (a read-only directory, a full disk): repair the
    // file in place as before rather than not at all.
    std::fprintf(stderr, "obsfix: cannot copy %s beside itself (%s); updating it in place\n",
                 name, std::strerror(copy_error));
    if (fits_open_file(&file, name, READWRITE, &status) != 0)
        return status;
    return fix_and_close(file, name, &checksum);
}

} // namespace obsfix
