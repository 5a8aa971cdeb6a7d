// hdrtweak -k KEY[,KEY...] [--format=tsv|csv|json] file...: one row per
// file, the file name and then each keyword's value as show mode reads it.
#pragma once

#include "report.h"
#include "settings.h"

namespace hdrtweak {

// The table, file by file: begin() reads the keys and writes the header
// row, read() takes a file's cells (a file that cannot be read fails, its
// cells left empty), write_row() writes its row, finish() ends the table.
// The table on standard output is this mode's product; what goes to
// stderr (a file that failed) the program says.
class TableRun {
public:
    TableRun();
    ~TableRun();
    TableRun(const TableRun &) = delete;
    TableRun &operator=(const TableRun &) = delete;

    Outcome begin(const Settings &s);
    Outcome read(const char *name);
    Outcome write_row(const char *name);
    void finish();
    // Whether stdout is a terminal (its rows then go out one by one).
    bool rows_to_terminal() const { return rows_to_terminal_; }

private:
    struct Parts;
    const Settings *settings_ = nullptr;
    Parts *parts_ = nullptr;
    bool rows_to_terminal_ = false;
};

} // namespace hdrtweak
