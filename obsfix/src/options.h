// obsfix's options: one table, read by the command-line reader, and by the
// test that finds each of them in --help, the manual page and the README.
#pragma once

#include "command_line.h"

#include <cstddef>

namespace obsfix {

enum class OptionId {
    dry_run, allow_owner_change, journal, undo, lock_wait, check, list, shard, strict,
    summary, times, complete_times, format, tolerance, help, version,
};

extern const command_option option_table[];
extern const std::size_t option_count;

} // namespace obsfix
