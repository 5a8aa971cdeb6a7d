// hdrtweak -k KEY[,KEY...] [--format=tsv|csv|json] file...: one row per
// file, the file name and then each keyword's value as show mode reads it.
#pragma once

#include "report.h"
#include "settings.h"

namespace hdrtweak {

// Prints the table; a file that cannot be read gets a row of empty cells,
// a line on stderr, and a count in *failed_files.  The Outcome is a failure
// only for what ends the run (the keys given, standard output).
Outcome run_table(const Settings &s, int *failed_files);

} // namespace hdrtweak
