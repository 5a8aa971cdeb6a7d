/* A JSON table read back (table_read.h): an array of objects, one a row,
 * whose members are the file and the keywords' cells, typed as JSON types
 * them.  Strings take every escape JSON has, surrogate pairs joined into
 * UTF-8; numbers keep their text as written. */
#include "table_read_parts.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* ---- JSON ---- */

static int skip_blanks(struct table_reader *r)
{
    /* Returns the first byte that is not a JSON blank, EOF included; reader_next_byte counts the
       LFs passed, so a later refusal names the offending byte's line. */
    for (;;) {
        int c = reader_next_byte(r);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
    }
}

/* Skips blanks and consumes one byte, not putting it back; anything but `wanted` refuses with
   `why`, except that EOF after a read error becomes the "cannot read the table" refusal with errno
   kept. */
static int expect(struct table_reader *r, int wanted, const char *why, int column)
{
    int c = skip_blanks(r);
    if (c == wanted)
        return 0;
    if (c == EOF && reader_ended(r) != 0)
        return -1;
    return reader_refuse(r, why, column);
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

/* Four hex digits as 0 to 0xffff, or -1 at the first byte that is not one (EOF included); "00e9"
   gives 233. */
static long read_hex4(struct table_reader *r)
{
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit(reader_next_byte(r));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

/* Encodes by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, else four; 0xe9
   becomes 0xc3 0xa9. A failed add is left in bytes.failed for reader_end_cell to report. */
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
        return reader_refuse(r, "a \\u escape without four hexadecimal digits", column);
    /* A low surrogate is accepted only as the second half of a pair, which the branch below reads
       itself, so one met here stands alone. */
    if (code >= 0xdc00 && code <= 0xdfff)
        return reader_refuse(r, "a \\u escape of a lone low surrogate", column);
    if (code >= 0xd800 && code <= 0xdbff) {
        if (reader_next_byte(r) != '\\' || reader_next_byte(r) != 'u')
            return reader_refuse(r, "a \\u escape of a high surrogate without its low one", column);
        long low = read_hex4(r);
        if (low < 0xdc00 || low > 0xdfff)
            return reader_refuse(r, "a \\u escape of a high surrogate without its low one", column);
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    /* Cells end in NUL inside `bytes`, so an escaped NUL would cut the cell short. */
    if (code == 0)
        return reader_refuse(r, "a NUL character (\\u0000) in the table", column);
    add_utf8(r, code);
    return 0;
}

/* A JSON string, its opening quote read, into `bytes`. */
static int read_json_string(struct table_reader *r, int column)
{
    /* The cap below counts decoded bytes from here, not the escapes as written. */
    size_t start = r->bytes.length;
    for (;;) {
        int c = reader_next_byte(r);
        if (c == EOF) {
            if (reader_ended(r) != 0)
                return -1;
            return reader_refuse(r, "a string is never closed", column);
        }
        if (c == '"')
            break;
        /* JSON requires bytes below 0x20 to be escaped, a raw NUL among them; bytes from 0x80 up
           are taken as they are. */
        if (c < 0x20)
            return reader_refuse(r, "a control character inside a string (JSON escapes them)", column);
        if (c == '\\') {
            int escaped = reader_next_byte(r);
            const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
            /* escaped > 0 keeps EOF and NUL out of strchr, which would find the string's own
               terminator for NUL; the position found maps across, so 'n' at index 5 gives '\n'. */
            const char *at = escaped > 0 ? strchr(from, escaped) : NULL;
            if (escaped == 'u') {
                if (read_unicode_escape(r, column) != 0)
                    return -1;
            } else if (at != NULL && *at != '\0') {
                reader_add_byte(r, to[at - from]);
            } else {
                return reader_refuse(r, "an unknown escape in a string", column);
            }
        } else {
            reader_add_byte(r, (char)c);
        }
        if (r->bytes.length - start > TABLE_READ_LONGEST_CELL)
            return reader_refuse(r, "a cell longer than a table may hold (1 MiB)", column);
    }
    /* reader_end_cell checks the length once more, appends the NUL and reports any allocation that
       failed while the string was added. */
    return reader_end_cell(r, start, column);
}

static int is_digit(int c)
{
    return c >= '0' && c <= '9';
}

/* Digits into `bytes`; how many. */
static int read_digits(struct table_reader *r)
{
    /* Returns the digits added, or -1 past 400, which bounds a number's text far under the cell
       cap; the first non-digit is put back for the caller. */
    int count = 0;
    for (;;) {
        int c = reader_next_byte(r);
        if (!is_digit(c)) {
            if (c != EOF)
                reader_put_back(r, c);
            return count;
        }
        reader_add_byte(r, (char)c);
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
        reader_add_byte(r, '-');
        c = reader_next_byte(r);
    }
    if (!is_digit(c))
        return reader_refuse(r, bad, column);
    reader_add_byte(r, (char)c);
    /* A leading 0 takes no more integer digits, as JSON has no "01"; a digit after it is caught by
       the check on `pushed` below. */
    if (c != '0' && read_digits(r) < 0)
        return reader_refuse(r, bad, column);
    c = reader_next_byte(r);
    if (c == '.') {
        reader_add_byte(r, '.');
        /* A fraction needs at least one digit: "1." is refused. */
        if (read_digits(r) <= 0)
            return reader_refuse(r, bad, column);
        c = reader_next_byte(r);
    }
    if (c == 'e' || c == 'E') {
        /* The exponent letter is stored as 'E' whichever case was written, so "1e5" reads back as
           "1E5". */
        reader_add_byte(r, 'E');
        c = reader_next_byte(r);
        if (c == '+' || c == '-')
            reader_add_byte(r, (char)c);
        else if (c != EOF)
            reader_put_back(r, c);
        /* The exponent, signed or not, needs at least one digit: "1e" and "1e+" are refused. */
        if (read_digits(r) <= 0)
            return reader_refuse(r, bad, column);
    } else if (c != EOF) {
        reader_put_back(r, c);
    }
    /* The byte left after the number is judged: a digit follows a lone leading zero ("01"), a '.'
       a second fraction or an exponent ("1.5.2", "1e5.2"); any other byte is left for the caller's
       separator check. */
    if (is_digit(r->pushed) || r->pushed == '.')
        return reader_refuse(r, bad, column);
    return reader_end_cell(r, start, column);
}

/* The literal `word` (its first byte read). */
static int read_literal(struct table_reader *r, const char *word, int column)
{
    /* Only the first letter chose the literal, so "tru" is refused here; "truex" passes and the
       caller then finds no "," or "}" after it. */
    for (const char *w = word + 1; *w != '\0'; ++w)
        if (reader_next_byte(r) != *w)
            return reader_refuse(r, "not a JSON value (a string, a number, true, false or null)",
                          column);
    /* A literal's text is the empty string; its kind carries the value. */
    reader_add_byte(r, '\0');
    return 0;
}

/* A keyword's value into the slot at `index`. */
static int read_json_value(struct table_reader *r, int index)
{
    /* The file is column 1, so the keyword in slot `index` is column index + 1. */
    int column = index + 1;
    int c = skip_blanks(r);
    struct slot *slot = &reader_slots_of(r)[index];
    /* Every kind's text starts where `bytes` ends now, as the readers below append to it. */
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
        return reader_refuse(r, "a keyword's value is a string, a number, true, false or null", column);
    default:
        /* EOF without a read error falls to read_json_number, which refuses it as not a number. */
        if (c == EOF && reader_ended(r) != 0)
            return -1;
        slot->kind = table_cell_number;
        return read_json_number(r, c, column);
    }
}

/* The "keywords" object: its members into slots 1, 2, ... */
static int read_json_keywords(struct table_reader *r, int *count)
{
    /* *count comes in as the next free slot, 1 from read_json_object, and is raised only once a
       member's value is read, so a refusal leaves it counting whole cells. */
    if (expect(r, '{', "\"keywords\" is not an object", 0) != 0)
        return -1;
    int c = skip_blanks(r);
    if (c == '}')
        return 0;
    for (;;) {
        int index = *count;
        if (c != '"')
            return reader_refuse(r, "a keyword's name is not a string", index + 1);
        /* The slot's text marks where the name is written; once it is moved to `name`,
           read_json_value sets text to the value's start. */
        if (reader_begin_slot(r, index, table_cell_null) != 0 || read_json_string(r, index + 1) != 0)
            return -1;
        size_t name = reader_slots_of(r)[index].text;
        for (int earlier = 1; earlier < index; ++earlier)
            if (strcmp(r->bytes.bytes + reader_slots_of(r)[earlier].name, r->bytes.bytes + name) == 0)
                return reader_refuse(r, "a keyword named twice in one row", index + 1);
        /* Stored only after the search, which reads the names of slots before this one and not
           this one's. */
        reader_slots_of(r)[index].name = name;
        if (expect(r, ':', "no \":\" after a keyword's name", index + 1) != 0 ||
            read_json_value(r, index) != 0)
            return -1;
        *count = index + 1;
        c = skip_blanks(r);
        if (c == '}')
            return 0;
        if (c != ',')
            return reader_refuse(r, "no \",\" or \"}\" after a keyword's value", index + 1);
        /* After a ',' the loop head wants '"', so a trailing comma before "}" is refused as a name
           that is not a string. */
        c = skip_blanks(r);
    }
}

/* One row object, its "{" read. */
static int read_json_object(struct table_reader *r)
{
    /* Slots hold offsets into `bytes`, not pointers, so the buffer may grow while the row is read;
       pointers are taken only when the whole row is in. */
    r->bytes.length = 0;
    int count = 1;
    /* Slot 0 is the file's, begun first because "keywords" may come before "file"; its text is set
       when "file" is met. */
    if (reader_begin_slot(r, 0, table_cell_string) != 0)
        return -1;
    int has_file = 0, has_keywords = 0;
    int c = skip_blanks(r);
    while (c != '}') {
        if (c != '"')
            return reader_refuse(r, "a row's member name is not a string", 0);
        /* The member name stays in `bytes` as bytes no cell points to. */
        size_t name = r->bytes.length;
        if (read_json_string(r, 0) != 0)
            return -1;
        /* Exact, case-sensitive names, unlike the FILE column of TSV and CSV. */
        int is_file = strcmp(r->bytes.bytes + name, "file") == 0;
        int is_keywords = strcmp(r->bytes.bytes + name, "keywords") == 0;
        if ((!is_file && !is_keywords) || (is_file && has_file) || (is_keywords && has_keywords))
            return reader_refuse(r, "a row holds \"file\" and \"keywords\", once each, and nothing else",
                          0);
        if (expect(r, ':', "no \":\" after a member's name", 0) != 0)
            return -1;
        if (is_file) {
            has_file = 1;
            /* expect consumes the opening quote, which read_json_string needs already read. */
            if (expect(r, '"', "\"file\" is not a string", 1) != 0)
                return -1;
            reader_slots_of(r)[0].text = r->bytes.length;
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
            return reader_refuse(r, "no \",\" or \"}\" after a row's member", 0);
    }
    /* A row without "keywords" is accepted with count 1, the file cell alone. */
    if (!has_file)
        return reader_refuse(r, "a row without \"file\"", 1);
    return count;
}

int reader_begin_json(struct table_reader *r)
{
    return expect(r, '[', "not a JSON array of rows", 0);
}

int reader_read_json_row(struct table_reader *r)
{
    /* Once "]" was read, later calls return 0 without reading. */
    if (r->json_ended)
        return 0;
    int c = skip_blanks(r);
    /* r->row, raised by table_read_row for each row returned, tells whether a row came before: the
       first row needs no ',' and an empty array is "[" then "]". */
    if (r->row > 0) {
        if (c == ',') {
            c = skip_blanks(r);
        } else if (c != ']') {
            if (c == EOF && reader_ended(r) != 0)
                return -1;
            return reader_refuse(r, "no \",\" or \"]\" after a row", 0);
        }
    }
    if (c == ']') {
        r->json_ended = 1;
        c = skip_blanks(r);
        /* Only blanks may follow "]"; reader_ended then tells a clean end (0) from a read error
           (-1). */
        if (c != EOF)
            return reader_refuse(r, "text after the array of rows", 0);
        return reader_ended(r);
    }
    if (c != '{') {
        if (c == EOF && reader_ended(r) != 0)
            return -1;
        return reader_refuse(r, c == EOF ? "the array of rows is never closed" : "a row is not an object",
                      0);
    }
    /* The row's line is that of its "{", whatever lines its members run over. */
    r->line = r->at_line;
    int count = read_json_object(r);
    if (count < 0)
        return -1;
    struct slot *slots = reader_slots_of(r);
    struct table_cell *cells = r->cell_array;
    /* Slots and cells share the array: each slot is read before its cell
     * is written, and a cell is no larger than the slots it covers. */
    for (int i = 0; i < count; ++i) {
        struct slot slot = slots[i];
        /* The file cell's name is the fixed "file", not a member name in `bytes`. */
        cells[i].name = i == 0 ? "file" : r->bytes.bytes + slot.name;
        cells[i].text = r->bytes.bytes + slot.text;
        cells[i].kind = slot.kind;
    }
    return count;
}

