/* Tables read back: the shape the table writers give (table_text.h), a
 * file column first and then one column per keyword, read row by row in
 * bounded memory, so that a table of any length costs one row's bytes.
 *
 *   TSV   the first line names the columns; cells are split at tabs, a
 *         line ends in LF (a CR before it is dropped); no quoting.
 *   CSV   RFC 4180: the first record names the columns; a cell may be
 *         quoted, a quote inside doubled; records end in CRLF or LF, and
 *         a quoted cell may hold either.
 *   JSON  an array of rows {"file": NAME, "keywords": {KEY: VALUE, ...}},
 *         each value a string, a number, true, false or null (RFC 8259,
 *         \u escapes and surrogate pairs made UTF-8).
 *
 * The first column of a TSV or CSV table is named "FILE" (any case).  A
 * UTF-8 byte order mark before the table (spreadsheets write one) is
 * passed over.  A
 * wholly empty line of TSV or CSV is no row.  What is refused, with the
 * line and column it was found at: a missing file column, a row whose
 * cells are not as many as the header's, a quote inside an unquoted CSV
 * cell, text after a closing quote, a quoted cell never closed, JSON that
 * is not of that shape, a keyword twice in one JSON row, a NUL byte, a
 * cell longer than TABLE_READ_LONGEST_CELL.  The names are not judged:
 * what a keyword may be is the caller's rule.
 *
 * Error convention: table_read_begin and table_read_row return -1 with
 * `refusal` (a static text), `refusal_line` and `refusal_column` set; a
 * read error of the stream is a refusal too ("cannot read the table"),
 * with errno kept. */
#ifndef TABLE_READ_H
#define TABLE_READ_H

#include "table_text.h"
#include "text.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TABLE_READ_LONGEST_CELL (1024 * 1024)

enum table_cell_kind {
    table_cell_text,   /* TSV and CSV: the cell's text, typed by the caller */
    table_cell_string, /* JSON */
    table_cell_number, /* JSON: the number as written */
    table_cell_true,
    table_cell_false,
    table_cell_null,
};

struct table_cell {
    const char *name; /* the column's name (JSON: the member's) */
    const char *text; /* "" for null; valid until the next row */
    enum table_cell_kind kind;
};

struct table_reader {
    /* The current row, after table_read_row returned 1. */
    const char *file;
    const struct table_cell *cells;
    int cell_count;
    long row;  /* from 1 */
    long line; /* the line the row starts on, from 1 */

    /* Why the table was refused. */
    const char *refusal;
    long refusal_line;
    int refusal_column; /* from 1, the file column 1; 0: not a column's */

    /* The reader's own. */
    FILE *in;
    enum table_format format;
    long at_line;
    int pushed;               /* a byte read ahead, or EOF - 1 for none */
    struct text_buffer names; /* TSV/CSV: the header's names, NUL-separated */
    int column_count;
    struct text_buffer bytes; /* the current row's cells, NUL-separated */
    struct table_cell *cell_array;
    int cell_capacity;
    int json_ended;
};

/* Starts reading `in` (which stays the caller's) as `format`: the header
 * row of TSV and CSV, the "[" of JSON.  Returns 0, or -1 refused. */
int table_read_begin(struct table_reader *reader, FILE *in, enum table_format format);

/* The next row.  Returns 1 (a row), 0 (the table ended) or -1 refused. */
int table_read_row(struct table_reader *reader);

/* Frees what the reader holds (safe after a refusal, and twice). */
void table_read_end(struct table_reader *reader);

#ifdef __cplusplus
}
#endif

#endif
