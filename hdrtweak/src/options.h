// hdrtweak's options: one table, read by the command-line reader, and by
// the test that finds each of them in --help, the manual page and the
// README.
#pragma once

#include "command_line.h"

#include <stddef.h>

namespace hdrtweak {

enum class OptionId {
    hdu, keys, format, journal, undo, lock_wait, shard,
    set, remove, rename, history, comment, after, before,
    apply, changes, verify, require_checksums, diff, tolerance, ignore_comments, exclude, allow_owner_change, allow_data_change, dry_run, help, version,
};

extern const command_option option_table[];
extern const size_t option_count;

} // namespace hdrtweak
