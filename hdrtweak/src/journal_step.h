// The journal's part in an edit: the record of a header's change, on disk
// before the file is touched.
#pragma once

#include "fits_file.h"
#include "report.h"

#include <stddef.h>

struct journal;

namespace hdrtweak {

// Appends and syncs the record of the chosen HDU's header going from
// `before` to `after` (whole blocks), or does nothing without a journal.
// A failure names the journal and stops the run: no file may change
// without its record.
Outcome journal_change(struct journal *journal, const char *journal_path, const FitsFile &fits,
                       const unsigned char *before, size_t before_length,
                       const unsigned char *after, size_t after_length);

} // namespace hdrtweak
