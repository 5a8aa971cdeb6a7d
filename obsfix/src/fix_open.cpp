// An image opened for its fix: without blocking on whatever its name leads
// to, locked for an edit (the journal's own file refused), then read once:
// its first block held, or a gzip file's plain view, and its primary
// header through END.
#include "fix_image.h"

#include "fits_checksum.h"
#include "fits_header.h"
#include "gzip_view.h"
#include "safe_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace obsfix {

namespace {

Failure lock_failure(int error)
{
    return error == REPLACE_NOT_REGULAR ? Failure::not_regular
           : error == EWOULDBLOCK        ? Failure::lock_wait
                                         : Failure::lock;
}

// What the image's reads take, once it is locked (a lock that waited may
// have opened the file again under its name): its first block, read once
// and held; for a gzip file its plain view instead, the primary header,
// its data unit a hole of its length (for the unit's extent) unless the
// checksum plan reads it.  A stream that does not inflate is a file that
// cannot be read; another compression is said so by name.
bool take_source(Image &image, FileUpdate *update)
{
    if (byte_source_of_file_start(&image.source, image.fd, block_length,
                                  image.before.st_size) != 0) {
        fail_system(update, READ_ERROR, Failure::read, errno);
        return false;
    }
    gzip_view_kind kind = gzip_view_sniff(&image.source);
    if (kind == gzip_view_plain)
        return true;
    if (kind != gzip_view_gzip) {
        update->status = FILE_NOT_OPENED;
        update->failure = Failure::compressed;
        update->keyword = gzip_view_kind_name(kind);
        return false;
    }
    gzip_view_request primary{0, 0, fits_checksum_plan_needs_data};
    gzip_view_facts facts;
    byte_source view{};
    if (gzip_view_open(&image.source, &primary, &facts, &view) != 0) {
        int error = errno;
        fail_system(update, READ_ERROR, Failure::read, error);
        if (error == EBADMSG)
            update->detail = facts.refusal;
        return false;
    }
    byte_source_free(&image.source);
    image.source = view;  // (the view's memory moves; nothing else points to it)
    image.gzip_view = true;
    return true;
}

} // namespace

// Opens the image without blocking on whatever the name leads to; an
// editing run then holds the image's lock to the end.
bool open_image(Image &image, bool for_edit, FileUpdate *update, double lock_wait,
                void (*announce_wait)(const char *name), bool *busy,
                const struct stat *journal_file)
{
    int flags = for_edit ? O_RDWR : O_RDONLY;
    image.fd = replace_open_regular(image.name, flags, &image.before);
    if (image.fd < 0) {
        fail_system(update, FILE_NOT_OPENED,
                    errno == REPLACE_NOT_REGULAR ? Failure::not_regular : Failure::open, errno);
        return false;
    }
    // The journal's own lock is taken for each append: a run that held the
    // journal locked as an image would wait for itself.  Judged on the
    // file opened, before its lock.
    if (journal_file != nullptr && image.before.st_dev == journal_file->st_dev &&
        image.before.st_ino == journal_file->st_ino) {
        close(image.fd);
        image.fd = -1;
        update->status = FILE_NOT_OPENED;
        update->failure = Failure::journal_file;
        return false;
    }
    if (for_edit && busy != nullptr) {
        // Holding other files' locks: never wait for a run that may wait for us.
        if (replace_try_lock_for_edit(&image.fd, image.name, flags, &image.before) != 0) {
            *busy = errno == EWOULDBLOCK;
            if (!*busy)
                fail_system(update, FILE_NOT_OPENED, lock_failure(errno), errno);
            return false;
        }
    } else if (for_edit && replace_lock_for_edit_within(&image.fd, image.name, flags,
                                                        announce_wait, &image.before,
                                                        lock_wait) != 0) {
        fail_system(update, FILE_NOT_OPENED, lock_failure(errno), errno);
        return false;
    }
    // A compressed file is not a FITS file cut short: gzip is read through
    // its plain view, any other compression said so by name.
    return take_source(image, update);
}

// Reads the primary header once, for the checksum plan and the scan for
// repeated keywords.  A file that is not FITS is left to CFITSIO to name.
bool read_header(Image &image, FileUpdate *update)
{
    long long on_disk = 0;
    long long length =
        fits_header_read(image.bytes(), 0, &image.buffer, &image.capacity, &on_disk);
    if (length >= 0 && on_disk == length) {
        image.header_length = static_cast<std::size_t>(length);
        image.header_whole = true;
        return true;
    }
    // No END (or a last block cut short): CFITSIO reads the file itself and
    // says what is wrong with it.
    if (length < 0 && errno != ENODATA) {
        fail_system(update, READ_ERROR, Failure::read, errno);
        return false;
    }
    image.header_length = 0;
    image.header_whole = false;
    return true;
}

} // namespace obsfix
