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

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#define NO_BYTE (EOF - 1)

static int refuse(struct table_reader *r, const char *why, int column)
{
    r->refusal = why;
    r->refusal_line = r->at_line;
    r->refusal_column = column;
    return -1;
}

static int next_byte(struct table_reader *r)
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

static void put_back(struct table_reader *r, int c)
{
    if (c == '\n')
        --r->at_line;
    r->pushed = c;
}

/* EOF from getc: the end, or a read error (a refusal that keeps errno). */
static int ended(struct table_reader *r)
{
    if (ferror(r->in)) {
        int error = errno;
        refuse(r, "cannot read the table", 0);
        errno = error;
        return -1;
    }
    return 0;
}

/* The slots of the current row: offsets into `bytes` of each cell's name
 * (JSON) and text, turned into pointers once the row is whole. */
struct slot {
    size_t name, text;
    enum table_cell_kind kind;
};

/* A row's slots become its cells in place, slot by slot. */
_Static_assert(sizeof(struct table_cell) <= sizeof(struct slot), "a cell fits in its slot");

static struct slot *slots_of(struct table_reader *r)
{
    return (struct slot *)(void *)r->cell_array;
}

/* Room for `count` cells: the array holds both the slots (while a row is
 * read) and the cells (after), each the larger. */
static int make_room(struct table_reader *r, int count)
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

static void add_byte(struct table_reader *r, char c)
{
    text_buffer_add(&r->bytes, &c, 1);
}

/* Ends the cell begun at `start`; -1 when it is too long or memory ran
 * out. */
static int end_cell(struct table_reader *r, size_t start, int column)
{
    if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
        return refuse(r, "a cell longer than a table may hold (1 MiB)", column);
    add_byte(r, '\0');
    if (r->bytes.failed)
        return refuse(r, "out of memory reading the table", column);
    return 0;
}

static int begin_slot(struct table_reader *r, int index, enum table_cell_kind kind)
{
    if (make_room(r, index + 1) != 0)
        return refuse(r, "out of memory reading the table", index + 1);
    struct slot *slot = &slots_of(r)[index];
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
    return begin_slot(r, 0, table_cell_text) != 0 ? -1 : 1;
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
        int c = next_byte(r);
        if (c == EOF) {
            if (ended(r) != 0)
                return -1;
            if (!any)
                return 0;
            break;
        }
        any = 1;
        if (c == '\n')
            break;
        if (c == '\0')
            return refuse(r, "a NUL byte in the table", count);
        if (c == '\t') {
            if (end_cell(r, start, count) != 0 || begin_slot(r, count++, table_cell_text) != 0)
                return -1;
            start = r->bytes.length;
            continue;
        }
        add_byte(r, (char)c);
        if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
            return refuse(r, "a cell longer than a table may hold (1 MiB)", count);
    }
    /* A CR before the LF is the line end's (a table saved on Windows). */
    if (r->bytes.length > start && r->bytes.bytes[r->bytes.length - 1] == '\r')
        --r->bytes.length;
    if (end_cell(r, start, count) != 0)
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
        int c = next_byte(r);
        if (c == EOF) {
            if (ended(r) != 0)
                return -1;
            if (quoted)
                return refuse(r, "a quoted cell is never closed", count);
            if (!any)
                return 0;
            break;
        }
        any = 1;
        if (c == '\0')
            return refuse(r, "a NUL byte in the table", count);
        if (quoted) {
            if (c == '"') {
                int after = next_byte(r);
                if (after == '"') {
                    add_byte(r, '"');
                } else {
                    if (after != EOF)
                        put_back(r, after);
                    quoted = 0;
                    was_quoted = 1;
                }
            } else {
                add_byte(r, (char)c);
            }
        } else if (c == ',') {
            if (end_cell(r, start, count) != 0 || begin_slot(r, count++, table_cell_text) != 0)
                return -1;
            start = r->bytes.length;
            was_quoted = 0;
            continue;
        } else if (c == '\n') {
            break;
        } else if (c == '\r') {
            int after = next_byte(r);
            if (after == '\n')
                break;
            if (after != EOF)
                put_back(r, after);
            if (was_quoted)
                return refuse(r, "text after a quoted cell's closing quote", count);
            add_byte(r, '\r');
        } else if (was_quoted) {
            return refuse(r, "text after a quoted cell's closing quote", count);
        } else if (c == '"') {
            if (r->bytes.length != start)
                return refuse(r, "a quote inside a cell that is not quoted (RFC 4180 quotes "
                                 "the whole cell, and doubles a quote inside)",
                              count);
            quoted = 1;
        } else {
            add_byte(r, (char)c);
        }
        if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
            return refuse(r, "a cell longer than a table may hold (1 MiB)", count);
    }
    if (end_cell(r, start, count) != 0)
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
            refuse(r, "no header row naming the columns", 0);
        return -1;
    }
    struct slot *slots = slots_of(r);
    for (int i = 0; i < count; ++i)
        text_buffer_add(&r->names, r->bytes.bytes + slots[i].text,
                        strlen(r->bytes.bytes + slots[i].text) + 1);
    if (r->names.failed)
        return refuse(r, "out of memory reading the table", 0);
    r->column_count = count;
    if (strcasecmp(r->names.bytes, "FILE") != 0) {
        r->at_line = r->line;
        return refuse(r, "the first column is not the file column, FILE", 1);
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
        refuse(r, "the row's cells are not as many as the header's columns",
               count < r->column_count ? count + 1 : r->column_count + 1);
        return -1;
    }
    struct slot *slots = slots_of(r);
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

/* ---- JSON ---- */

static int skip_blanks(struct table_reader *r)
{
    for (;;) {
        int c = next_byte(r);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
    }
}

static int expect(struct table_reader *r, int wanted, const char *why, int column)
{
    int c = skip_blanks(r);
    if (c == wanted)
        return 0;
    if (c == EOF && ended(r) != 0)
        return -1;
    return refuse(r, why, column);
}

static int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static long read_hex4(struct table_reader *r)
{
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit(next_byte(r));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

static void add_utf8(struct table_reader *r, long code)
{
    char out[4];
    size_t length;
    if (code < 0x80) {
        out[0] = (char)code;
        length = 1;
    } else if (code < 0x800) {
        out[0] = (char)(0xc0 | (code >> 6));
        out[1] = (char)(0x80 | (code & 0x3f));
        length = 2;
    } else if (code < 0x10000) {
        out[0] = (char)(0xe0 | (code >> 12));
        out[1] = (char)(0x80 | ((code >> 6) & 0x3f));
        out[2] = (char)(0x80 | (code & 0x3f));
        length = 3;
    } else {
        out[0] = (char)(0xf0 | (code >> 18));
        out[1] = (char)(0x80 | ((code >> 12) & 0x3f));
        out[2] = (char)(0x80 | ((code >> 6) & 0x3f));
        out[3] = (char)(0x80 | (code & 0x3f));
        length = 4;
    }
    text_buffer_add(&r->bytes, out, length);
}

/* A \u escape, its "\u" read: a code point, a surrogate pair joined. */
static int read_unicode_escape(struct table_reader *r, int column)
{
    long code = read_hex4(r);
    if (code < 0)
        return refuse(r, "a \\u escape without four hexadecimal digits", column);
    if (code >= 0xdc00 && code <= 0xdfff)
        return refuse(r, "a \\u escape of a lone low surrogate", column);
    if (code >= 0xd800 && code <= 0xdbff) {
        if (next_byte(r) != '\\' || next_byte(r) != 'u')
            return refuse(r, "a \\u escape of a high surrogate without its low one", column);
        long low = read_hex4(r);
        if (low < 0xdc00 || low > 0xdfff)
            return refuse(r, "a \\u escape of a high surrogate without its low one", column);
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    if (code == 0)
        return refuse(r, "a NUL character (\\u0000) in the table", column);
    add_utf8(r, code);
    return 0;
}

/* A JSON string, its opening quote read, into `bytes`. */
static int read_json_string(struct table_reader *r, int column)
{
    size_t start = r->bytes.length;
    for (;;) {
        int c = next_byte(r);
        if (c == EOF) {
            if (ended(r) != 0)
                return -1;
            return refuse(r, "a string is never closed", column);
        }
        if (c == '"')
            break;
        if (c < 0x20)
            return refuse(r, "a control character inside a string (JSON escapes them)", column);
        if (c == '\\') {
            int escaped = next_byte(r);
            const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
            const char *at = escaped > 0 ? strchr(from, escaped) : NULL;
            if (escaped == 'u') {
                if (read_unicode_escape(r, column) != 0)
                    return -1;
            } else if (at != NULL && *at != '\0') {
                add_byte(r, to[at - from]);
            } else {
                return refuse(r, "an unknown escape in a string", column);
            }
        } else {
            add_byte(r, (char)c);
        }
        if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
            return refuse(r, "a cell longer than a table may hold (1 MiB)", column);
    }
    return end_cell(r, start, column);
}

static int is_digit(int c)
{
    return c >= '0' && c <= '9';
}

/* Digits into `bytes`; how many. */
static int read_digits(struct table_reader *r)
{
    int count = 0;
    for (;;) {
        int c = next_byte(r);
        if (!is_digit(c)) {
            if (c != EOF)
                put_back(r, c);
            return count;
        }
        add_byte(r, (char)c);
        if (++count > 400)
            return -1;
    }
}

/* A JSON number (RFC 8259 section 6), its first byte `c` read. */
static int read_json_number(struct table_reader *r, int c, int column)
{
    static const char bad[] = "not a JSON number";
    size_t start = r->bytes.length;
    if (c == '-') {
        add_byte(r, '-');
        c = next_byte(r);
    }
    if (!is_digit(c))
        return refuse(r, bad, column);
    add_byte(r, (char)c);
    if (c != '0' && read_digits(r) < 0)
        return refuse(r, bad, column);
    c = next_byte(r);
    if (c == '.') {
        add_byte(r, '.');
        if (read_digits(r) <= 0)
            return refuse(r, bad, column);
        c = next_byte(r);
    }
    if (c == 'e' || c == 'E') {
        add_byte(r, 'E');
        c = next_byte(r);
        if (c == '+' || c == '-')
            add_byte(r, (char)c);
        else if (c != EOF)
            put_back(r, c);
        if (read_digits(r) <= 0)
            return refuse(r, bad, column);
    } else if (c != EOF) {
        put_back(r, c);
    }
    if (is_digit(r->pushed) || r->pushed == '.')
        return refuse(r, bad, column);
    return end_cell(r, start, column);
}

/* The literal `word` (its first byte read). */
static int read_literal(struct table_reader *r, const char *word, int column)
{
    for (const char *w = word + 1; *w != '\0'; ++w)
        if (next_byte(r) != *w)
            return refuse(r, "not a JSON value (a string, a number, true, false or null)",
                          column);
    add_byte(r, '\0');
    return 0;
}

/* A keyword's value into the slot at `index`. */
static int read_json_value(struct table_reader *r, int index)
{
    int column = index + 1;
    int c = skip_blanks(r);
    struct slot *slot = &slots_of(r)[index];
    slot->text = r->bytes.length;
    switch (c) {
    case '"':
        slot->kind = table_cell_string;
        return read_json_string(r, column);
    case 't':
        slot->kind = table_cell_true;
        return read_literal(r, "true", column);
    case 'f':
        slot->kind = table_cell_false;
        return read_literal(r, "false", column);
    case 'n':
        slot->kind = table_cell_null;
        return read_literal(r, "null", column);
    case '[':
    case '{':
        return refuse(r, "a keyword's value is a string, a number, true, false or null", column);
    default:
        if (c == EOF && ended(r) != 0)
            return -1;
        slot->kind = table_cell_number;
        return read_json_number(r, c, column);
    }
}

/* The "keywords" object: its members into slots 1, 2, ... */
static int read_json_keywords(struct table_reader *r, int *count)
{
    if (expect(r, '{', "\"keywords\" is not an object", 0) != 0)
        return -1;
    int c = skip_blanks(r);
    if (c == '}')
        return 0;
    for (;;) {
        int index = *count;
        if (c != '"')
            return refuse(r, "a keyword's name is not a string", index + 1);
        if (begin_slot(r, index, table_cell_null) != 0 || read_json_string(r, index + 1) != 0)
            return -1;
        size_t name = slots_of(r)[index].text;
        for (int earlier = 1; earlier < index; ++earlier)
            if (strcmp(r->bytes.bytes + slots_of(r)[earlier].name, r->bytes.bytes + name) == 0)
                return refuse(r, "a keyword named twice in one row", index + 1);
        slots_of(r)[index].name = name;
        if (expect(r, ':', "no \":\" after a keyword's name", index + 1) != 0 ||
            read_json_value(r, index) != 0)
            return -1;
        *count = index + 1;
        c = skip_blanks(r);
        if (c == '}')
            return 0;
        if (c != ',')
            return refuse(r, "no \",\" or \"}\" after a keyword's value", index + 1);
        c = skip_blanks(r);
    }
}

/* One row object, its "{" read. */
static int read_json_object(struct table_reader *r)
{
    r->bytes.length = 0;
    int count = 1;
    if (begin_slot(r, 0, table_cell_string) != 0)
        return -1;
    int has_file = 0, has_keywords = 0;
    int c = skip_blanks(r);
    while (c != '}') {
        if (c != '"')
            return refuse(r, "a row's member name is not a string", 0);
        size_t name = r->bytes.length;
        if (read_json_string(r, 0) != 0)
            return -1;
        int is_file = strcmp(r->bytes.bytes + name, "file") == 0;
        int is_keywords = strcmp(r->bytes.bytes + name, "keywords") == 0;
        if ((!is_file && !is_keywords) || (is_file && has_file) || (is_keywords && has_keywords))
            return refuse(r, "a row holds \"file\" and \"keywords\", once each, and nothing else",
                          0);
        if (expect(r, ':', "no \":\" after a member's name", 0) != 0)
            return -1;
        if (is_file) {
            has_file = 1;
            if (expect(r, '"', "\"file\" is not a string", 1) != 0)
                return -1;
            slots_of(r)[0].text = r->bytes.length;
            if (read_json_string(r, 1) != 0)
                return -1;
        } else {
            has_keywords = 1;
            if (read_json_keywords(r, &count) != 0)
                return -1;
        }
        c = skip_blanks(r);
        if (c == ',')
            c = skip_blanks(r);
        else if (c != '}')
            return refuse(r, "no \",\" or \"}\" after a row's member", 0);
    }
    if (!has_file)
        return refuse(r, "a row without \"file\"", 1);
    return count;
}

static int begin_json(struct table_reader *r)
{
    return expect(r, '[', "not a JSON array of rows", 0);
}

static int read_json_row(struct table_reader *r)
{
    if (r->json_ended)
        return 0;
    int c = skip_blanks(r);
    if (r->row > 0) {
        if (c == ',') {
            c = skip_blanks(r);
        } else if (c != ']') {
            if (c == EOF && ended(r) != 0)
                return -1;
            return refuse(r, "no \",\" or \"]\" after a row", 0);
        }
    }
    if (c == ']') {
        r->json_ended = 1;
        c = skip_blanks(r);
        if (c != EOF)
            return refuse(r, "text after the array of rows", 0);
        return ended(r);
    }
    if (c != '{') {
        if (c == EOF && ended(r) != 0)
            return -1;
        return refuse(r, c == EOF ? "the array of rows is never closed" : "a row is not an object",
                      0);
    }
    r->line = r->at_line;
    int count = read_json_object(r);
    if (count < 0)
        return -1;
    struct slot *slots = slots_of(r);
    struct table_cell *cells = r->cell_array;
    /* Slots and cells share the array: each slot is read before its cell
     * is written, and a cell is no larger than the slots it covers. */
    for (int i = 0; i < count; ++i) {
        struct slot slot = slots[i];
        cells[i].name = i == 0 ? "file" : r->bytes.bytes + slot.name;
        cells[i].text = r->bytes.bytes + slot.text;
        cells[i].kind = slot.kind;
    }
    return count;
}

/* The UTF-8 byte order mark that spreadsheets put before a CSV table is
 * no part of the table. */
static int skip_byte_order_mark(struct table_reader *r)
{
    int c = next_byte(r);
    if (c != 0xef) {
        if (c != EOF)
            put_back(r, c);
        return ended(r);
    }
    if (next_byte(r) == 0xbb && next_byte(r) == 0xbf)
        return 0;
    return refuse(r, r->format == table_json ? "not a JSON array of rows"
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
    return format == table_json ? begin_json(r) : begin_plain(r);
}

int table_read_row(struct table_reader *r)
{
    int count = r->format == table_json ? read_json_row(r) : read_plain_row(r);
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
