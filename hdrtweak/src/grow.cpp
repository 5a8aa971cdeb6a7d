#include "grow.h"

#include "card.h"
#include "fits_header.h"
#include "gzip_view.h"
#include "journal_step.h"
#include "replace_header.h"
#include "safe_replace.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

Outcome temporary_failed(const char *name, int error)
{
    return failure_with_reason("Error writing/renaming temporary file: ", name, error);
}

// A copy of the file is given the file's owner, group and mode, and takes
// its name: where that cannot keep who owns the file, or would leave the
// file's other hard links with the old bytes, the user must say so.  Any
// other reason the copy could not be made, in the words of the manual.
Outcome copy_refused(const struct replace_copy &copy, const char *resolved_name,
                     const char *shown, int error, bool allow_owner_change)
{
    int identity = allow_owner_change || copy.fd >= 0 || copy.path[0] == '\0'
                       ? 0
                       : replace_keeps_identity(&copy.original);
    if (error == EMLINK && identity == EMLINK)
        return failure("Refusing to grow the header through a copy: the file has other hard "
                       "links, which would keep the old bytes (--allow-owner-change accepts "
                       "that): ",
                       resolved_name);
    if (error == EPERM && identity == EPERM)
        return failure("Refusing to grow the header through a copy: the copy cannot keep the "
                       "file's owner and group (--allow-owner-change accepts that): ",
                       resolved_name);
    if (error == EEXIST)
        return failure(
            "Refusing to use the temporary file, which is not a copy left by this user: ", shown);
    if (copy.path[0] == '\0')
        return failure("Error reading header file: ", resolved_name);
    char detail[400];
    snprintf(detail, sizeof detail, ": %s", replace_strerror(error));
    return failure("Error creating temporary file", detail);
}

// Messages name the copy as the user named the file, where the name is
// the file's own (not a symbolic link to it).
void shown_copy_name(const char *resolved_name, const char *beside, char *shown, size_t capacity)
{
    struct stat named;
    if (lstat(resolved_name, &named) != 0 || S_ISLNK(named.st_mode) ||
        replace_name_beside(resolved_name, copy_tag, shown, capacity) != 0)
        snprintf(shown, capacity, "%s", beside);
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
                    bool allow_owner_change, const GrowthRecord *record, bool gzip)
{
    // The copy is made beside the file the name leads to (a symbolic link
    // stays a link), in its file system, whatever the working directory
    // (which may be read-only, or on another file system, where no rename
    // could replace the file at once): the copy itself is renamed, so the
    // inode a journal record names is the one the file will have.  For a
    // journal it has no name until it is recorded: a run killed before
    // then leaves nothing beside the file.
    struct replace_copy copy;
    char shown[PATH_MAX];
    // (a gzip file's copy, which takes long to make, has no name either)
    if (replace_copy_begin(&copy, resolved_name, copy_tag, allow_owner_change,
                           record != nullptr || gzip) != 0) {
        int error = errno;
        shown_copy_name(resolved_name, copy.path, shown, sizeof shown);
        return copy_refused(copy, resolved_name, shown, error, allow_owner_change);
    }
    shown_copy_name(resolved_name, copy.path, shown, sizeof shown);
    gzip_view_facts facts{};
    replace_header_change change{fd, gzip, header_offset, old_length, new_header, new_length};
    if (replace_copy_fill_header(&copy, &change, &facts) != 0) {
        int error = errno;
        replace_copy_discard(&copy);
        if (gzip && error == EBADMSG && facts.refusal != nullptr)
            return failure_because("Damaged gzip-compressed file: ", resolved_name,
                                   facts.refusal);
        return temporary_failed(shown, error);
    }
    if (record != nullptr) {
        Outcome recorded = journal_change(record->journal, record->journal_path, *record->fits,
                                          record->before, record->before_length, new_header,
                                          new_length, &copy.status);
        if (recorded.failed) {
            replace_copy_discard(&copy);
            return recorded;
        }
    }
    switch (replace_copy_commit(&copy, copy_tag)) {
    case replace_done:
        return success();
    case replace_failed:
        return errno == EEXIST ? copy_refused(copy, resolved_name, shown, EEXIST, true)
                               : temporary_failed(shown, errno);
    case replace_not_durable:
        return failure("File replaced, but its directory could not be synced to disk: ",
                       copy.target);
    }
    return temporary_failed(shown, EIO);
}

} // namespace hdrtweak
