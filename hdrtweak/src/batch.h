// hdrtweak -s/-d/--rename/--history/--comment ... file...: every edit
// applied, in order, to each file's header in memory, which is then written
// once (in place, or through one copy when it must grow); a file whose
// edits do not all succeed is left as it was.
#pragma once

#include "fits_card.h"
#include "keywords.h"
#include "report.h"
#include "settings.h"
#include "table_read.h"

namespace hdrtweak {

// One operation of a batch as it was read, once, before any file was
// opened: its keywords and value, or why its text cannot be this edit.
// What depends on a file (its cards, whether its image is compressed) is
// judged for each file, after the reading's own refusal.
struct PlannedOperation {
    const Operation *op;
    const char *problem;        // the text cannot be this edit: each file fails with it
    FieldName field;            // -s, -d: the keyword; --rename: the old one
    FieldName to;               // --rename: the new one
    fits_typed_value *value;    // -s: the value in its type (null with value_problem)
    const char *value_problem;  // -s: why the value cannot be read
};

// The batch's operations read and judged once, in the order given.
class EditPlan {
public:
    EditPlan() = default;
    EditPlan(const EditPlan &) = delete;
    EditPlan &operator=(const EditPlan &) = delete;
    ~EditPlan();

    // Reads every operation of the settings; fails only when memory runs
    // out (an operation that cannot be read fails each file instead, as
    // the file's own failure).
    Outcome read(const Settings &s);
    const PlannedOperation &operation(int i) const { return operations_[i]; }
    int count() const { return count_; }

private:
    PlannedOperation *operations_ = nullptr;
    int count_ = 0;
};

// Edits one file as the plan asks; the outcome says how it ended (a
// success's notes included).  It prints nothing.
Outcome edit_file(const Settings &s, const EditPlan &plan, const char *file_argument);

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
