// The tables the modes over many files print on standard output (the
// change log, --diff, --verify, --apply's dry run): a header row of column
// names, then rows, in TSV, CSV or JSON (table_text.h's rules; control
// bytes escaped when stdout is a terminal, whose rows then go out one by
// one).  A JSON table is an array of objects whose members the mode
// writes between json_row_begin() and json_row_end().
#pragma once

#include "cells.h"
#include "table_text.h"

#include <stdio.h>

namespace fitstools {

class TableOut {
public:
    explicit TableOut(table_format format);

    bool json() const { return format_ == table_json; }
    table_format format() const { return format_; }
    bool to_terminal() const { return escape_; }
    long rows() const { return rows_; }

    // The column names (TSV, CSV), or the array's "[" (JSON).
    void begin(const char *const *columns, int count);
    // A TSV or CSV row.
    void plain_row(const char *const *cells, int count);
    // A JSON row: "{" (after "," for the rows after the first) ... "}".
    void json_row_begin();
    void json_row_end();
    // A member of a JSON row: the name and a string, or a value as -k
    // types a cell (null, true/false, a number, a string).
    void json_member(const char *name, const char *text, bool first = false);
    void json_member(const char *name, CellKind kind, const char *text, bool first = false);
    void json_member_raw(const char *name, const char *json, bool first = false);
    // The array's "]" (JSON).
    void finish();

private:
    void json_name(const char *name, bool first);
    table_format format_;
    bool escape_;
    long rows_ = 0;
};

// A cell's value as -k writes it in JSON: null for a missing or undefined
// value, true or false for a logical, a number as a JSON number, any other
// text as a string.
void write_json_cell(CellKind kind, const char *text);

} // namespace fitstools
