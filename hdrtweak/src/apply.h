// hdrtweak --apply TABLE: a table of the shape -k writes (TSV, CSV or
// JSON), applied back, one row to one file, through the batch edit's one
// write per file.  The whole table is read and judged before any file is
// touched; a malformed one is refused with its line and column.
#pragma once

#include "file_list.h"
#include "report.h"
#include "settings.h"

namespace hdrtweak {

class ApplyRun {
public:
    ApplyRun();
    ~ApplyRun();
    ApplyRun(const ApplyRun &) = delete;
    ApplyRun &operator=(const ApplyRun &) = delete;

    // Opens the table and reads it through once; a refusal is bad_input.
    Outcome begin(const Settings &s);

    // The rows, as a name source: the next row of this share (--shard),
    // its file name into *name.
    FileList::Next next(const char **name, Outcome *problem);
    long expected_names() const;

    // Applies the current row to its file (a dry run: gathers what it
    // would change).
    Outcome apply(const char *name);
    // A dry run's rows of the current file: file, HDU, keyword, before,
    // after, in the table's format.
    Outcome write_row(const char *name);
    void finish();
    bool rows_to_terminal() const { return rows_to_terminal_; }

private:
    struct Parts;
    const Settings *settings_ = nullptr;
    Parts *parts_ = nullptr;
    bool rows_to_terminal_ = false;
};

} // namespace hdrtweak
