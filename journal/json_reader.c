/*
 * Reads journal JSON in place from a NUL-terminated text, moving a cursor, parser->p, past
 * whatever each routine accepts after skipping blanks. Failure is shared and sticky: any routine
 * that meets text it cannot take sets parser->failed and returns 0, with the cursor left at the
 * spot where reading stopped. Arrays and objects both go through json_parse_items, which counts
 * nesting in parser->depth and hands each item to a caller's callback. Objects wrap that callback
 * first so that it also receives each member's name. json_skip_value calls back into the same
 * array and object readers with skipping callbacks, so skipped values obey the same depth bound.
 */
#include "json_reader.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static void json_skip_blanks(struct json_parser *parser)
{
    /* Only the four JSON whitespace characters count here, and a NUL ends the loop, so the cursor
       never passes the end of the text. */
    while (*parser->p == ' ' || *parser->p == '\t' || *parser->p == '\r' || *parser->p == '\n')
        ++parser->p;
}

int json_expect(struct json_parser *parser, char c)
{
    json_skip_blanks(parser);
    /* On a mismatch the cursor is not moved, so the caller can still see which character was met. */
    if (*parser->p != c) {
        parser->failed = 1;
        return 0;
    }
    ++parser->p;
    return 1;
}

static int json_hex_value(char c)
{
    /* Any character that is not a hex digit gives -1, including the terminating NUL. */
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                 : -1;
}

/* A code point from \u: below 256 it is the byte itself (as written);
 * above, its UTF-8 bytes (a journal a person has edited). */
static void json_add_code_point(struct text_buffer *out, unsigned code)
{
    char bytes[4];
    size_t length;
    if (code < 0x100) {
        bytes[0] = (char)code;
        length = 1;
    } else if (code < 0x800) {
        bytes[0] = (char)(0xc0 | code >> 6);
        bytes[1] = (char)(0x80 | (code & 0x3f));
        length = 2;
    } else {
        bytes[0] = (char)(0xe0 | code >> 12);
        bytes[1] = (char)(0x80 | ((code >> 6) & 0x3f));
        bytes[2] = (char)(0x80 | (code & 0x3f));
        length = 3;
    }
    text_buffer_add(out, bytes, length);
}

int json_parse_string(struct json_parser *parser, struct text_buffer *out)
{
    if (!json_expect(parser, '"'))
        return 0;
    for (;;) {
        /* Each run of plain characters is copied in one call, stopping at a quote, a backslash or
           the end of the text. */
        const char *run = parser->p;
        while (*parser->p != '"' && *parser->p != '\\' && *parser->p != '\0')
            ++parser->p;
        text_buffer_add(out, run, (size_t)(parser->p - run));
        if (*parser->p == '"') {
            ++parser->p;
            /* The closing quote was found, but the string still fails if the buffer could not grow
               to hold it. */
            return !out->failed;
        }
        if (*parser->p == '\0') {
            parser->failed = 1;
            return 0;
        }
        /* The two strings are parallel: an escape's index in the first picks its meaning in the
           second, so n, at index 5, gives a newline. */
        static const char escapes[] = "\"\\/bfnrt", meaning[] = "\"\\/\b\f\n\r\t";
        char escaped = *++parser->p;
        /* strchr would match a NUL against the first string's own terminator, so a backslash at
           the very end of the text is kept out here. */
        const char *plain = escaped != '\0' ? strchr(escapes, escaped) : NULL;
        if (plain != NULL) {
            text_buffer_add(out, &meaning[plain - escapes], 1);
            ++parser->p;
            continue;
        }
        if (escaped != 'u') {
            parser->failed = 1;
            return 0;
        }
        unsigned code = 0;
        /* parser->p still points at the u, so the four digits are p[1] to p[4]. A NUL among them
           fails before anything past it is read. */
        for (int i = 1; i <= 4; ++i) {
            int digit = json_hex_value(parser->p[i]);
            if (digit < 0) {
                parser->failed = 1;
                return 0;
            }
            code = code * 16 + (unsigned)digit;
        }
        json_add_code_point(out, code);
        /* Steps over the u and its four digits. */
        parser->p += 5;
    }
}

int json_parse_integer(struct json_parser *parser, long long *value)
{
    json_skip_blanks(parser);
    char *end = NULL;
    /* errno is cleared first so that an ERANGE, meaning an out-of-range number, can only come from
       this call. */
    errno = 0;
    *value = strtoll(parser->p, &end, 10);
    if (end == parser->p || errno != 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p = end;
    return 1;
}

int json_parse_unsigned(struct json_parser *parser, unsigned long long *value)
{
    json_skip_blanks(parser);
    char *end = NULL;
    errno = 0;
    /* strtoull accepts a minus sign and negates the result, which would turn -1 into the largest
       value. A first character that is not a digit is therefore refused before strtoull is called. */
    if (*parser->p < '0' || *parser->p > '9') {
        parser->failed = 1;
        return 0;
    }
    *value = strtoull(parser->p, &end, 10);
    if (end == parser->p || errno != 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p = end;
    return 1;
}

static int json_parse_literal(struct json_parser *parser, const char *word)
{
    json_skip_blanks(parser);
    size_t length = strlen(word);
    /* Only the word's own length is compared, and whatever follows the word stays at the cursor
       for the caller. */
    if (strncmp(parser->p, word, length) != 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p += length;
    return 1;
}

/* JSON nests no deeper than this in a journal; deeper is not a record
 * (and would otherwise cost the reader its stack). */
#define DEEPEST 16


/* `open` item, ... `close`: the items of an array or an object, each read
 * by `read_item`. */
static int json_parse_items(struct json_parser *parser, char open, char close, json_element_reader read_item,
                       void *context)
{
    /* The bound is checked after the increment, so sixteen nested levels pass and a seventeenth
       fails. */
    if (!json_expect(parser, open) || ++parser->depth > DEEPEST) {
        parser->failed = 1;
        return 0;
    }
    json_skip_blanks(parser);
    int ok = 1;
    /* An empty container is accepted at once. Otherwise the loop reads an item, then either the
       closing character or a comma, as in [1, 2]; after a comma, the item reader must accept
       whatever comes next. */
    if (*parser->p == close)
        ++parser->p;
    else
        for (;;) {
            if (!read_item(parser, context)) {
                ok = 0;
                break;
            }
            json_skip_blanks(parser);
            if (*parser->p == close) {
                ++parser->p;
                break;
            }
            if (!json_expect(parser, ',')) {
                ok = 0;
                break;
            }
        }
    /* The depth is given back on every path that passed the bound, whether or not the items were
       read. */
    --parser->depth;
    return ok;
}

/* [element, ...], each read by `each`. */
int json_parse_array(struct json_parser *parser, json_element_reader each, void *context)
{
    return json_parse_items(parser, '[', ']', each, context);
}

/* Carries the caller's member reader and its context through json_parse_items, whose callbacks
   take only one context pointer. */
struct member_reading {
    json_member_reader each;
    void *context;
};

/* "name": value, the value read by the member reader. */
static int json_parse_named_member(struct json_parser *parser, void *context)
{
    const struct member_reading *reading = context;
    struct text_buffer name = {0};
    /* A name whose buffer was never allocated is refused, so the member reader always gets a C
       string. The name is freed on return, so a reader that keeps it must copy it. */
    int ok = json_parse_string(parser, &name) && name.bytes != NULL && json_expect(parser, ':') &&
             reading->each(parser, name.bytes, reading->context);
    free(name.bytes);
    return ok;
}

/* {"name": value, ...}, each member read by `each`. */
int json_parse_object(struct json_parser *parser, json_member_reader each, void *context)
{
    struct member_reading reading = {each, context};
    return json_parse_items(parser, '{', '}', json_parse_named_member, &reading);
}

/* These two adapters give json_skip_value the element and member callback shapes, so skipped
   arrays and objects reuse the bounded readers. */
static int json_skip_element(struct json_parser *parser, void *context)
{
    (void)context;
    return json_skip_value(parser);
}

static int json_skip_member(struct json_parser *parser, const char *name, void *context)
{
    (void)name;
    (void)context;
    return json_skip_value(parser);
}

int json_skip_value(struct json_parser *parser)
{
    json_skip_blanks(parser);
    char c = *parser->p;
    /* The string is read into a scratch buffer and then discarded, so its escapes are still
       checked. */
    if (c == '"') {
        struct text_buffer ignored = {0};
        int ok = json_parse_string(parser, &ignored);
        free(ignored.bytes);
        return ok;
    }
    if (c == '[')
        return json_parse_array(parser, json_skip_element, NULL);
    if (c == '{')
        return json_parse_object(parser, json_skip_member, NULL);
    if (c == 't' || c == 'f' || c == 'n')
        return json_parse_literal(parser, c == 't' ? "true" : c == 'f' ? "false" : "null");
    /* A number is any run of these characters, with no check of its form. For -12.5e3 followed by
       a comma, seven characters are passed and the cursor stops at the comma. */
    size_t number = strspn(parser->p, "+-0123456789.eE");
    if (number == 0) {
        parser->failed = 1;
        return 0;
    }
    parser->p += number;
    return 1;
}

/* A string member into a NUL-terminated copy; one that holds a NUL (a
 * path would then name another file) is refused. */
int json_parse_owned_string(struct json_parser *parser, char **out)
{
    struct text_buffer text = {0};
    if (!json_parse_string(parser, &text) || (text.bytes != NULL && strlen(text.bytes) != text.length)) {
        free(text.bytes);
        parser->failed = 1;
        return 0;
    }
    /* The old value is freed only after the new string has been read. A string whose buffer was
       never allocated becomes a fresh copy of "", and the routine returns 0 if that copy cannot be
       made. */
    free(*out);
    *out = text.bytes != NULL ? text.bytes : strdup("");
    return *out != NULL;
}

