// Growing a full header by whole blocks through a temporary copy.
#pragma once

#include "fits_file.h"
#include "report.h"

#include <stddef.h>
#include <sys/stat.h>

struct journal;

namespace hdrtweak {

// The tag of the copy made beside the file that grows:
// ".hdrtweak.<name>.copy" in the file's own directory (safe_replace.h), so
// that the rename that replaces the file is atomic, whatever the working
// directory.
constexpr char copy_tag[] = "hdrtweak";

// Whether `name` (its last part) is the name of such a copy.
bool is_copy_name(const char *name);

// Replaces the file `resolved_name`, open (and locked) as `fd`, by a copy
// in which the header that starts at byte `header_offset` and is
// `old_length` bytes long becomes `new_header` (`new_length` bytes, whole
// blocks, its CHECKSUM already made); the bytes before and after it are
// copied as they are, so every other HDU stays byte-identical.  The copy
// is made beside the file, in its file system, complete and on disk before
// it is renamed over the file, so the name always holds the old or the new
// file; whatever fails, the copy goes.  The caller keeps `fd` open, and so locked, until this returns.
// Unless `allow_owner_change`, a file whose owner and group the copy cannot
// keep, or that has other hard links, is refused.
//
// With `record`, the growth is journaled: the copy is made without a name
// where the file system allows (so that a run killed before its record
// leaves nothing), and once it is complete the journal records the change,
// naming the copy's inode, before the copy replaces the file; a failure to
// record leaves the file as it was.
struct GrowthRecord {
    struct journal *journal;
    const char *journal_path;
    const FitsFile *fits;
    const unsigned char *before;  // the header before, `before_length` bytes
    size_t before_length;
};
//
// With `gzip`, `fd` is a gzip file, offsets and lengths are its plain
// file's, and the copy is the whole file inflated, the header replaced and
// deflated again (gzip_view_rewrite): every edit of a gzip file, whether
// its header grows or not, takes this path.
Outcome grow_header(int fd, const char *resolved_name, long long header_offset,
                    long long old_length, const unsigned char *new_header, size_t new_length,
                    bool allow_owner_change, const GrowthRecord *record = nullptr,
                    bool gzip = false);

} // namespace hdrtweak
