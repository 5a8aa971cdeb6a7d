// Growing an image's header: the blocks it needs made in place where the
// file system has room and the file is the run's alone, or the file
// replaced through a copy beside it (safe_replace), which keeps its owner,
// group, mode and attributes or is refused.
#include "fix_image.h"

#include "file_io.h"
#include "gzip_view.h"
#include "replace_header.h"
#include "safe_replace.h"

#include <fitsio.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace obsfix {

// (the write may have put part of the header, or all of it, before the
// failure showed)
void restore_header(const Image &image, FileUpdate *update)
{
    if (file_io_write_all(image.fd, image.header(), image.header_length, 0) != 0) {
        add_note(update, image.name,
                 std::string("cannot put the header back after the failure: ") +
                     std::strerror(errno));
        return;
    }
    struct stat now;
    if (fstat(image.fd, &now) == 0 && now.st_size != image.before.st_size &&
        ftruncate(image.fd, image.before.st_size) != 0)
        add_note(update, image.name,
                 std::string("cannot put the file's size back after the failure: ") +
                     std::strerror(errno));
}

namespace {

// Why a copy may not replace the file, or 0.
int identity_refusal(const struct stat &original, const FixOptions &options)
{
    if (options.allow_owner_change)
        return 0;
    return replace_keeps_identity(&original);
}

// Errors that say there is no room for a copy beside the file, where an
// update in place may still succeed.
bool no_room_for_copy(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC ||
           error == EDQUOT || error == EFBIG;
}

// Room on the disk, and under the file-size limit, for CFITSIO to insert
// one block: the file grows by a block, plus what the file system's own
// allocation may round up.
bool room_to_grow_in_place(const Image &image, unsigned long long *free_bytes,
                           unsigned long long *needed)
{
    struct statvfs disk;
    if (fstatvfs(image.fd, &disk) != 0)
        return false;
    unsigned long long unit = disk.f_frsize > 0 ? disk.f_frsize : disk.f_bsize;
    *needed = static_cast<unsigned long long>(block_length) + 2 * unit;
    *free_bytes = static_cast<unsigned long long>(disk.f_bavail) * unit;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<unsigned long long>(image.before.st_size + block_length) > limit.rlim_cur)
        return false;
    return *free_bytes >= *needed;
}

// No copy could be made: the header grows in place (fits_header moves the
// data down and writes the planned header), but only when the disk has room
// for the whole of it.  A failed call puts the file back as it was; a run
// killed while the data move cannot be taken back, which is why this is
// only the fallback.
void grow_in_place(Image &image, const fits_checksum_plan &checksum, int copy_error,
                   const std::vector<unsigned char> &planned_header, FileUpdate *update)
{
    unsigned long long free_bytes = 0, needed = 0;
    if (!room_to_grow_in_place(image, &free_bytes, &needed)) {
        fail_system(update, WRITE_ERROR, Failure::no_room, copy_error);
        update->file_bytes = static_cast<long long>(free_bytes);
        update->declared_bytes = static_cast<long long>(needed);
        return;
    }
    add_note(update, image.name,
             std::string("cannot copy the file beside itself (") + std::strerror(copy_error) +
                 "); growing its header in place");
    note_if_checksum_unverified(image.name, checksum, update);
    if (fits_header_grow_in_place(image.fd, 0, image.header(), image.header_length,
                                  planned_header.data(), planned_header.size()) != 0)
        return fail_system(update, WRITE_ERROR, Failure::write, errno);
    has_size(image.fd, image.before.st_size +
                           static_cast<long long>(planned_header.size() - image.header_length),
             update);
}

// A copy could not be begun (errno `error`): its name holds something
// that is not a copy of ours, or the file could not be found again.
// False for any other reason, which the caller judges.
bool fail_copy_begun(const BesideCopy &copy, int error, FileUpdate *update)
{
    if (copy.copy.path[0] == '\0') {
        fail_system(update, FILE_NOT_OPENED, Failure::open, error);
        return true;
    }
    if (error == EEXIST) {
        update->detail = copy.copy.path;
        fail_system(update, FILE_NOT_CREATED, Failure::copy_name, error);
        return true;
    }
    return false;
}

// A journaled growth's copy failed (errno `error`): it goes, and the file
// fails with the reason.  No room for it never means growing in place,
// which undo could not take back.
bool fail_recorded_copy(BesideCopy &copy, int error, FileUpdate *update)
{
    replace_copy_discard(&copy.copy);
    if (!fail_copy_begun(copy, error, update))
        fail_system(update, WRITE_ERROR,
                    no_room_for_copy(error) ? Failure::journal_no_copy : Failure::copy, error);
    return false;
}

} // namespace

// The planned header written into a copy of the file, which then replaces
// it.  `recorded` is the copy a journal has recorded already (then never
// grown in place).
void grow_through_copy(Image &image, const fits_checksum_plan &checksum,
                       const FixOptions &options, FileUpdate *update, BesideCopy *recorded,
                       const std::vector<unsigned char> &planned_header)
{
    int refusal = identity_refusal(image.before, options);
    if (refusal != 0)
        return fail_system(update, FILE_NOT_CREATED, Failure::identity, refusal);
    BesideCopy own_copy;
    replace_copy &copy = recorded != nullptr ? recorded->copy : own_copy.copy;
    if (recorded != nullptr) {
        if (replace_copy_name(&copy) != 0)
            return (void)fail_recorded_copy(*recorded, errno, update);
    } else if (replace_copy_begin(&copy, image.name, copy_tag, 1, image.gzip()) != 0) {
        int copy_error = errno;
        if (fail_copy_begun(own_copy, copy_error, update))
            return;
        if (no_room_for_copy(copy_error) && !image.gzip())
            return grow_in_place(image, checksum, copy_error, planned_header, update);
        return fail_system(update, WRITE_ERROR, Failure::copy, copy_error);
    }
    // The planned header, then the data as they are (a gzip image's
    // inflated, and deflated again after the new header).
    note_if_checksum_unverified(image.name, checksum, update);
    gzip_view_facts facts{};
    replace_header_change change{image.fd, image.gzip(), 0,
                                 static_cast<long long>(image.header_length),
                                 planned_header.data(), planned_header.size()};
    if (replace_copy_fill_header(&copy, &change, &facts) != 0) {
        int error = errno;
        replace_copy_discard(&copy);  // its space goes back before anything else is tried
        if (image.gzip() && error == EBADMSG) {
            update->detail = facts.refusal;
            return fail_system(update, READ_ERROR, Failure::read, error);
        }
        if (no_room_for_copy(error) && recorded == nullptr && !image.gzip())
            return grow_in_place(image, checksum, error, planned_header, update);
        return fail_system(update, WRITE_ERROR,
                           !no_room_for_copy(error) ? Failure::copy
                           : recorded != nullptr    ? Failure::journal_no_copy
                                                    : Failure::no_room,
                           error);
    }
    if (!image.gzip() &&
        !has_size(copy.fd, image.before.st_size + static_cast<long long>(planned_header.size() -
                                                                          image.header_length),
                  update))
        return;
    switch (replace_copy_commit(&copy, copy_tag)) {
    case replace_done:
        return;
    case replace_failed:
        return fail_system(update, WRITE_ERROR, Failure::replace, errno);
    case replace_not_durable:
        return fail_system(update, WRITE_ERROR, Failure::not_durable, errno);
    }
}

// The empty copy of a journaled growth, made beside the file before the
// journal records it: the record names its inode, which is the one the
// file has once the copy replaces it.  Without a name until it is filled,
// where the file system allows: a run killed before its group's records
// are written leaves nothing beside the file.
bool make_recorded_copy(const Image &image, BesideCopy &copy, const FixOptions &options,
                        FileUpdate *update)
{
    int refusal = identity_refusal(image.before, options);
    if (refusal != 0) {
        fail_system(update, FILE_NOT_CREATED, Failure::identity, refusal);
        return false;
    }
    if (replace_copy_begin(&copy.copy, image.name, copy_tag, 1, 1) == 0)
        return true;
    return fail_recorded_copy(copy, errno, update);
}

} // namespace obsfix
