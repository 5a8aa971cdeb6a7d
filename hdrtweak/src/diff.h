// hdrtweak --diff A B: what differs between two files, or two trees of
// files, header by header: one row per file on one side only, per HDU on
// one side only, and per keyword that differs.
#pragma once

#include "settings.h"

namespace hdrtweak {

// Compares s.files[0] with s.files[1] and writes the rows to standard
// output in the settings' format.  Returns 0 when they are the same, 1
// when they differ, 2 for trouble (a file that cannot be read is a row,
// and said).
int run_diff(const Settings &s);

} // namespace hdrtweak
