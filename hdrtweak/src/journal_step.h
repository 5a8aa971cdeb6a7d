// The journal's part in an edit: the record of a header's change, on disk
// before the file is touched.
#pragma once

#include "fits_file.h"
#include "report.h"
#include "settings.h"

#include <stddef.h>
#include <sys/stat.h>

struct journal;

namespace hdrtweak {

// Appends and syncs the record of the chosen HDU's header going from
// `before` to `after` (whole blocks), or does nothing without a journal.
// `after_file` is the copy that will replace the file, or null for a change
// in place.  A failure to write names the journal and stops the run: no
// file may change without its record.  The journal itself is refused as a
// file to edit (its lock would be this run's own).
Outcome journal_change(struct journal *journal, const char *journal_path, const FitsFile &fits,
                       const unsigned char *before, size_t before_length,
                       const unsigned char *after, size_t after_length,
                       const struct stat *after_file = nullptr);

// After the change journal_change recorded was made (`outcome` not
// failed): its record is marked done, so that the change log tells it
// from a record whose change never came.  A mark that cannot be written
// is said, and the edit stands.
void journal_change_done(const Settings &s, const FitsFile &fits, const Outcome &outcome);

// A journal records whole blocks, and undo writes them back: a header
// whose last block the file cuts short after END cannot be given back its
// length, so a journaled edit of one is refused.
Outcome refuse_short_block_for_journal(const Settings &s, const FitsFile &fits,
                                       const SavedHeader &saved);

// grow_header() with the growth journaled first, when the run keeps a
// journal: the record names the copy that replaces the file.
Outcome grow_journaled(const Settings &s, FitsFile *fits, const unsigned char *before,
                       size_t before_length, const unsigned char *after, size_t after_length);

} // namespace hdrtweak
