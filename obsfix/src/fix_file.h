// Repairing DATE-OBS of one FITS file, or saying what a repair would do:
// CFITSIO plans the update on the header in memory; this module writes the
// planned header itself, in place or through a copy beside the file.
#pragma once

#include "update.h"

#include <sys/stat.h>

#include <cstddef>
#include <memory>

namespace obsfix {

struct FixOptions {
    // A header that must grow is rewritten through a copy that replaces the
    // file.  Where that copy cannot keep the file's owner and group, or
    // would split its hard links, the file is refused unless this is set.
    bool allow_owner_change = false;
    // Seconds to wait for a lock another run holds; < 0: as long as it takes.
    double lock_wait = -1;
    // The time keywords kept consistent with DATE-OBS.
    TimeOptions times;
    // Called once, before waiting, when another run holds a file's lock:
    // the program says so (this module prints nothing).
    void (*announce_wait)(const char *name) = nullptr;
};

// Writes the UT start of the exposure into DATE-OBS of the regular file
// `name` (a plain file name), by the rule that the file's DATE selects,
// under an exclusive lock on the file, and keeps a valid CHECKSUM valid.
// The plan is made on a read-only open; the file is opened for writing
// only when the plan changes it, and is then either fully updated or left
// byte for byte as it was.  The result's status is 0 on success, else
// CFITSIO's status of the step that failed.
FileUpdate fix_file(const char *name, const FixOptions &options = {});

// fix_file() in two steps, so that a journal can record a group of files
// before any of them changes.  prepare_fix() opens and locks the file,
// reads it and plans the update, and (for a journal) works out the header
// the update will leave; it returns null when there is nothing to write
// (`update` then says why).  apply_fix() writes the update.
struct PreparedFix;
struct PreparedFixDeleter {
    void operator()(PreparedFix *fix) const;
};
using PreparedFixPtr = std::unique_ptr<PreparedFix, PreparedFixDeleter>;

// With `busy` given, a file another run has locked is not waited for:
// *busy is set and null returned, and `update` is left as it was.
// For a journal whose file is `journal_file`, a header that must grow gets
// its copy beside the file made (empty) here, so that the record can name
// the inode the file will have; a file that cannot have one fails here, as
// does the journal itself.
PreparedFixPtr prepare_fix(const char *name, FileUpdate *update, const FixOptions &options,
                           const struct stat *journal_file, bool *busy);

// The primary header before and (for a journal) after the update.
struct HeaderChange {
    const char *name;
    const struct stat *before;
    const unsigned char *header_before;
    std::size_t before_length;
    const unsigned char *header_after;
    std::size_t after_length;
    const struct stat *after_file;  // the copy that will replace the file, or null
};
HeaderChange header_change(const PreparedFix &fix);

// Once a journaled fix is recorded: its headers leave memory until
// apply_fix(), which reads the header before again from the locked file
// (and fails, writing nothing, should it not be the one recorded).
// header_change() is not asked of it again.
void set_aside_headers(PreparedFix &fix);

// Returns whether the planned header was written (the file changed as
// its journal record says), whatever the status: a missing FRAME is
// written though the file fails.
bool apply_fix(PreparedFix &fix, const FixOptions &options, FileUpdate *update);

// The same decisions with the file opened read-only and no lock taken:
// nothing is written, created, renamed or removed.
FileUpdate inspect_file(const char *name, const TimeOptions &times = {});

} // namespace obsfix
