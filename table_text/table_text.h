/* Tables for scripts, one format's rules in one place for every tool:
 *
 *   TSV   a tab between cells, lines end in LF; a tab or line end inside
 *         a cell becomes a blank.
 *   CSV   RFC 4180: a cell with a comma, a quote or a line end is quoted,
 *         its quotes doubled; lines end in CRLF.
 *   JSON  strings escaped (a byte that is not UTF-8 becomes U+FFFD, C0 and
 *         C1 controls \u escapes); FITS numbers written in JSON's grammar
 *         with their digits as written.
 *
 * On a terminal (escape set) the control bytes of TSV and CSV cells are
 * escaped (escape_text.h); a file or a pipe gets every other byte as it
 * is.  The writers leave errors to the stream: the caller checks it
 * (fflush, ferror) when the table ends. */
#ifndef TABLE_TEXT_H
#define TABLE_TEXT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum table_format { table_tsv, table_csv, table_json };

/* Reads "tsv", "csv" or "json"; returns 0, or -1 for anything else. */
int table_format_named(const char *name, enum table_format *format);

/* One TSV or CSV cell, with the separator before it unless it is the
 * row's first. */
void table_write_cell(FILE *out, enum table_format format, const char *text, int first,
                      int escape);

/* The end of a TSV or CSV row. */
void table_end_row(FILE *out, enum table_format format);

/* A JSON string. */
void table_write_json_string(FILE *out, const char *text);

/* A FITS number (fits_card.h's grammar) as a JSON number: no "+", no
 * leading zeros, digits on both sides of a point, E for FITS's D. */
void table_write_json_number(FILE *out, const char *text);

#ifdef __cplusplus
}
#endif

#endif
