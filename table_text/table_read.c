/* Tables read back, row by row (table_read.h).
 *
 * Every row is read into one buffer of NUL-separated cells, and the row's
 * cells then point into it; the buffer and the cell array are reused, so
 * memory follows the longest row, never the length of the table.  Each
 * format has one reader of a row (TSV: a line; CSV: a record, which a
 * quoted cell may carry over lines; JSON: one object of the array), and
 * every refusal names the line it was found on and, where it is a cell's
 * fault, the column. */
#include "table_read.h"
#include "table_read_parts.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

int reader_refuse(struct table_reader *r, const char *why, int column)
{
    r->refusal = why;
    r->refusal_line = r->at_line;
    r->refusal_column = column;
    return -1;
}

int reader_next_byte(struct table_reader *r)
{
    int c = r->pushed;
    if (c != NO_BYTE)
        r->pushed = NO_BYTE;
    else
        c = getc(r->in);
    if (c == '\n')
        ++r->at_line;
    return c;
}

void reader_put_back(struct table_reader *r, int c)
{
    if (c == '\n')
        --r->at_line;
    r->pushed = c;
}

/* EOF from getc: the end, or a read error (a refusal that keeps errno). */
int reader_ended(struct table_reader *r)
{
    if (ferror(r->in)) {
        int error = errno;
        reader_refuse(r, "cannot read the table", 0);
        errno = error;
        return -1;
    }
    return 0;
}


struct slot *reader_slots_of(struct table_reader *r)
{
    return (struct slot *)(void *)r->cell_array;
}

/* Room for `count` cells: the array holds both the slots (while a row is
 * read) and the cells (after), each the larger. */
int reader_make_room(struct table_reader *r, int count)
{
    if (count <= r->cell_capacity)
        return 0;
    int capacity = r->cell_capacity > 0 ? 2 * r->cell_capacity : 16;
    while (capacity < count)
        capacity *= 2;
    size_t size = sizeof(struct table_cell) > sizeof(struct slot) ? sizeof(struct table_cell)
                                                                  : sizeof(struct slot);
    void *grown = realloc(r->cell_array, (size_t)capacity * size);
    if (grown == NULL)
        return -1;
    r->cell_array = grown;
    r->cell_capacity = capacity;
    return 0;
}

void reader_add_byte(struct table_reader *r, char c)
{
    text_buffer_add(&r->bytes, &c, 1);
}

/* Ends the cell begun at `start`; -1 when it is too long or memory ran
 * out. */
int reader_end_cell(struct table_reader *r, size_t start, int column)
{
    if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
        return reader_refuse(r, "a cell longer than a table may hold (1 MiB)", column);
    reader_add_byte(r, '\0');
    if (r->bytes.failed)
        return reader_refuse(r, "out of memory reading the table", column);
    return 0;
}

int reader_begin_slot(struct table_reader *r, int index, enum table_cell_kind kind)
{
    if (reader_make_room(r, index + 1) != 0)
        return reader_refuse(r, "out of memory reading the table", index + 1);
    struct slot *slot = &reader_slots_of(r)[index];
    slot->name = 0;
    slot->text = r->bytes.length;
    slot->kind = kind;
    return 0;
}

/* A TSV or CSV row begun: its first cell's slot.  Returns the cells
 * begun (1), or -1. */
static int begin_row(struct table_reader *r)
{
    r->bytes.length = 0;
    return reader_begin_slot(r, 0, table_cell_text) != 0 ? -1 : 1;
}

/* ---- TSV ---- */

/* One line's cells as slots; the count, 0 at the end of the table (no
 * byte left), or -1. */
static int read_tsv_line(struct table_reader *r)
{
    int count = begin_row(r);
    if (count < 0)
        return -1;
    size_t start = 0;
    int any = 0;
    for (;;) {
        int c = reader_next_byte(r);
        if (c == EOF) {
            if (reader_ended(r) != 0)
                return -1;
            if (!any)
                return 0;
            break;
        }
        any = 1;
        if (c == '\n')
            break;
        if (c == '\0')
            return reader_refuse(r, "a NUL byte in the table", count);
        if (c == '\t') {
            if (reader_end_cell(r, start, count) != 0 || reader_begin_slot(r, count++, table_cell_text) != 0)
                return -1;
            start = r->bytes.length;
            continue;
        }
        reader_add_byte(r, (char)c);
        if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
            return reader_refuse(r, "a cell longer than a table may hold (1 MiB)", count);
    }
    /* A CR before the LF is the line end's (a table saved on Windows). */
    if (r->bytes.length > start && r->bytes.bytes[r->bytes.length - 1] == '\r')
        --r->bytes.length;
    if (reader_end_cell(r, start, count) != 0)
        return -1;
    return count;
}

/* ---- CSV ---- */

static int read_csv_record(struct table_reader *r)
{
    int count = begin_row(r);
    if (count < 0)
        return -1;
    size_t start = 0;
    int any = 0;
    int quoted = 0;      /* inside a quoted cell */
    int was_quoted = 0;  /* the cell was quoted and has closed */
    for (;;) {
        int c = reader_next_byte(r);
        if (c == EOF) {
            if (reader_ended(r) != 0)
                return -1;
            if (quoted)
                return reader_refuse(r, "a quoted cell is never closed", count);
            if (!any)
                return 0;
            break;
        }
        any = 1;
        if (c == '\0')
            return reader_refuse(r, "a NUL byte in the table", count);
        if (quoted) {
            if (c == '"') {
                int after = reader_next_byte(r);
                if (after == '"') {
                    reader_add_byte(r, '"');
                } else {
                    if (after != EOF)
                        reader_put_back(r, after);
                    quoted = 0;
                    was_quoted = 1;
                }
            } else {
                reader_add_byte(r, (char)c);
            }
        } else if (c == ',') {
            if (reader_end_cell(r, start, count) != 0 || reader_begin_slot(r, count++, table_cell_text) != 0)
                return -1;
            start = r->bytes.length;
            was_quoted = 0;
            continue;
        } else if (c == '\n') {
            break;
        } else if (c == '\r') {
            int after = reader_next_byte(r);
            if (after == '\n')
                break;
            if (after != EOF)
                reader_put_back(r, after);
            if (was_quoted)
                return reader_refuse(r, "text after a quoted cell's closing quote", count);
            reader_add_byte(r, '\r');
        } else if (was_quoted) {
            return reader_refuse(r, "text after a quoted cell's closing quote", count);
        } else if (c == '"') {
            if (r->bytes.length != start)
                return reader_refuse(r, "a quote inside a cell that is not quoted (RFC 4180 quotes "
                                 "the whole cell, and doubles a quote inside)",
                              count);
            quoted = 1;
        } else {
            reader_add_byte(r, (char)c);
        }
        if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
            return reader_refuse(r, "a cell longer than a table may hold (1 MiB)", count);
    }
    if (reader_end_cell(r, start, count) != 0)
        return -1;
    return count;
}

/* A TSV line or CSV record that is wholly empty: no row. */
static int is_empty_line(struct table_reader *r, int count)
{
    return count == 1 && r->bytes.bytes[0] == '\0';
}

static int read_plain_cells(struct table_reader *r)
{
    for (;;) {
        long line = r->at_line;
        int count = r->format == table_csv ? read_csv_record(r) : read_tsv_line(r);
        if (count <= 0)
            return count;
        r->line = line;
        if (!is_empty_line(r, count))
            return count;
    }
}

static int begin_plain(struct table_reader *r)
{
    int count = read_plain_cells(r);
    if (count <= 0) {
        if (count == 0)
            reader_refuse(r, "no header row naming the columns", 0);
        return -1;
    }
    struct slot *slots = reader_slots_of(r);
    for (int i = 0; i < count; ++i)
        text_buffer_add(&r->names, r->bytes.bytes + slots[i].text,
                        strlen(r->bytes.bytes + slots[i].text) + 1);
    if (r->names.failed)
        return reader_refuse(r, "out of memory reading the table", 0);
    r->column_count = count;
    if (strcasecmp(r->names.bytes, "FILE") != 0) {
        r->at_line = r->line;
        return reader_refuse(r, "the first column is not the file column, FILE", 1);
    }
    return 0;
}

static int read_plain_row(struct table_reader *r)
{
    int count = read_plain_cells(r);
    if (count <= 0)
        return count;
    if (count != r->column_count) {
        r->at_line = r->line;
        reader_refuse(r, "the row's cells are not as many as the header's columns",
               count < r->column_count ? count + 1 : r->column_count + 1);
        return -1;
    }
    struct slot *slots = reader_slots_of(r);
    struct table_cell *cells = r->cell_array;
    const char *name = r->names.bytes;
    for (int i = 0; i < count; ++i) {
        size_t text = slots[i].text;
        cells[i].kind = table_cell_text;
        cells[i].text = r->bytes.bytes + text;
        cells[i].name = name;
        name += strlen(name) + 1;
    }
    return 1;
}

/* The UTF-8 byte order mark that spreadsheets put before a CSV table is
 * no part of the table. */
static int skip_byte_order_mark(struct table_reader *r)
{
    int c = reader_next_byte(r);
    if (c != 0xef) {
        if (c != EOF)
            reader_put_back(r, c);
        return reader_ended(r);
    }
    if (reader_next_byte(r) == 0xbb && reader_next_byte(r) == 0xbf)
        return 0;
    return reader_refuse(r, r->format == table_json ? "not a JSON array of rows"
                                             : "the first column is not the file column, FILE",
                  r->format == table_json ? 0 : 1);
}

int table_read_begin(struct table_reader *r, FILE *in, enum table_format format)
{
    memset(r, 0, sizeof *r);
    r->in = in;
    r->format = format;
    r->at_line = 1;
    r->pushed = NO_BYTE;
    if (skip_byte_order_mark(r) != 0)
        return -1;
    return format == table_json ? reader_begin_json(r) : begin_plain(r);
}

int table_read_row(struct table_reader *r)
{
    int count = r->format == table_json ? reader_read_json_row(r) : read_plain_row(r);
    if (count <= 0)
        return count;
    if (r->format != table_json)
        count = r->column_count;
    ++r->row;
    r->file = r->cell_array[0].text;
    r->cells = r->cell_array + 1;
    r->cell_count = count - 1;
    return 1;
}

void table_read_end(struct table_reader *r)
{
    free(r->names.bytes);
    free(r->bytes.bytes);
    free(r->cell_array);
    r->names.bytes = NULL;
    r->bytes.bytes = NULL;
    r->cell_array = NULL;
    r->cell_capacity = 0;
}
