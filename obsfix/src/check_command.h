// obsfix --check: the time keywords of each image judged, one table row
// per finding on stdout, the counts on stderr.  It belongs to the program,
// not to obsfix_core: it speaks to the user.
#pragma once

#include "shard.h"
#include "table_text.h"
#include "time_check.h"

#include <vector>

namespace obsfix {

struct CheckCommand {
    CheckOptions options;
    table_format format = table_tsv;
    std::vector<const char *> inputs;  // files and @LISTs; none: the list
    const char *list = "list_all.dat";  // --list ("-": standard input)
    shard share = {0, 0};               // --shard, over the names in the order given
};

// Runs the check; the exit status: 0 when nothing was found, 1 when
// something was (or a file or list could not be read).
int run_check(const CheckCommand &command);

} // namespace obsfix
