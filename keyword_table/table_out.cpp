/*
 * Writes the tables declared in table_out.h to standard output. begin() puts out the header row or
 * the opening bracket; each row then goes through plain_row(), or through json_row_begin(),
 * json_member calls and json_row_end(); finish() closes a JSON array. The shared count rows_
 * decides the JSON separators, so the calls must come in that order. On a terminal every row is
 * flushed at once.
 */
#include "table_out.h"

#include "escape_text.h"

namespace fitstools {

TableOut::TableOut(table_format format) : format_(format), escape_(escape_is_terminal(stdout) != 0)
{
}

void TableOut::begin(const char *const *columns, int count)
{
    if (json()) {
        fputs("[", stdout);
        return;
    }
    plain_row(columns, count);
    // plain_row counts each row it writes, so undoing that for the header keeps rows() at the data
    // rows alone: a table with only its header reports 0.
    --rows_;  // the header row is no row of the table's
}

void TableOut::plain_row(const char *const *cells, int count)
{
    for (int c = 0; c < count; ++c)
        table_write_cell(stdout, format_, cells[c], c == 0, escape_ ? 1 : 0);
    table_end_row(stdout, format_);
    ++rows_;
    if (escape_)
        fflush(stdout);
}

void TableOut::json_row_begin()
{
    // The post-increment tests the count from before this row: the first row gets "\n  {", each
    // later one ",\n  {".
    fputs(rows_++ > 0 ? ",\n  {" : "\n  {", stdout);
}

void TableOut::json_row_end()
{
    fputs("}", stdout);
    if (escape_)
        fflush(stdout);
}

void TableOut::json_name(const char *name, bool first)
{
    fputs(first ? "" : ", ", stdout);
    table_write_json_string(stdout, name);
    fputs(": ", stdout);
}

void TableOut::json_member(const char *name, const char *text, bool first)
{
    json_name(name, first);
    table_write_json_string(stdout, text);
}

void TableOut::json_member(const char *name, CellKind kind, const char *text, bool first)
{
    json_name(name, first);
    write_json_cell(kind, text);
}

void TableOut::json_member_raw(const char *name, const char *json, bool first)
{
    json_name(name, first);
    fputs(json, stdout);
}

void TableOut::finish()
{
    // An empty array comes out as "[]" on one line; after rows the bracket stands on a line of its
    // own.
    if (json())
        fputs(rows_ > 0 ? "\n]\n" : "]\n", stdout);
}

void write_json_cell(CellKind kind, const char *text)
{
    switch (kind) {
    case CellKind::missing:
    case CellKind::undefined:
        fputs("null", stdout);
        return;
    case CellKind::logical:
        // Only a leading 'T' reads as true; any other text, the empty one included, writes false.
        fputs(text[0] == 'T' ? "true" : "false", stdout);
        return;
    case CellKind::number:
        table_write_json_number(stdout, text);
        return;
    case CellKind::string:
    case CellKind::other:
        table_write_json_string(stdout, text);
        return;
    }
}

} // namespace fitstools
