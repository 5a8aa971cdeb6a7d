// hdrtweak -s/-d/--rename/--history/--comment ... file...: every edit
// applied, in order, to each file's header in memory, which is then written
// once (in place, or through one copy when it must grow); a file whose
// edits do not all succeed is left as it was.
#pragma once

#include "report.h"
#include "settings.h"
#include "table_read.h"

namespace hdrtweak {

// Edits one file as the settings ask; the outcome says how it ended (a
// success's notes included).  It prints nothing.
Outcome edit_file(const Settings &s, const char *file_argument);

// A table's cell, as --apply gives it: the column's keyword and the cell.
struct AppliedCell {
    const char *keyword;
    const char *text;
    table_cell_kind kind;
};

// Where a dry run says what a row would change: `before` is the value as
// -k shows it (null: no such keyword), `after` the value set.
struct ChangeReport {
    void (*add)(void *context, int hdu, const char *keyword, const char *before,
                const char *after);
    void *context;
};

// Applies one row of a table to one file (its HDU from -e or a
// "FILE[HDU]" name): a cell that reads as -k shows the header's value,
// or that is empty, changes nothing; another sets its keyword.  The file
// is written once, or not at all when a cell fails, or when --dry-run
// asks only for the changes, which then go to `report` (null: none).
// `format` is the table's: a TSV cell shows a tab or line end as a blank.
Outcome apply_row(const Settings &s, const char *file_argument, table_format format,
                  const AppliedCell *cells, int count, const ChangeReport *report);

} // namespace hdrtweak
