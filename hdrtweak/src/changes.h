// hdrtweak --changes JOURNAL|DIR...: the journals of both tools turned
// into a change log, one row per changed keyword: time, tool, file, HDU,
// keyword, change, before, after, and whether an undo took it back.
#pragma once

#include "settings.h"

#include <stddef.h>

namespace hdrtweak {

// Writes the log of the journals (a directory stands for its *.jsonl) to
// standard output, in the settings' format.  Returns 0, or 1 when a journal could not be read
// (or is not to trust) or held a line that is no record, which the
// journal's report says on stderr, or standard output failed.
int run_changes(const Settings &s, const char *const *journals, size_t count);

} // namespace hdrtweak
