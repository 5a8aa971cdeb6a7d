/* A small JSON reader for the journal's records: strings that bring bytes
 * back exactly, integers, literals, arrays and objects read member by
 * member, nesting bounded.  Plain C over the C library. */
#ifndef JSON_READER_H
#define JSON_READER_H

#include "journal_text.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_parser {
    const char *p;
    int failed;
    int depth;  /* arrays and objects open */
};

typedef int (*json_element_reader)(struct json_parser *parser, void *context);
typedef int (*json_member_reader)(struct json_parser *parser, const char *name, void *context);

/* Each routine reads at parser->p, skipping blanks first; on a mismatch it
 * sets parser->failed and returns 0, else it returns 1. */
int json_expect(struct json_parser *parser, char c);
/* A string: \u escapes below 256 are the byte itself, as the journal
 * writes bytes outside printable ASCII; above, their UTF-8. */
int json_parse_string(struct json_parser *parser, struct text_buffer *out);
int json_parse_integer(struct json_parser *parser, long long *value);
int json_parse_unsigned(struct json_parser *parser, unsigned long long *value);
/* [element, ...] and {"name": value, ...}, each item read by `each`. */
int json_parse_array(struct json_parser *parser, json_element_reader each, void *context);
int json_parse_object(struct json_parser *parser, json_member_reader each, void *context);
/* Any value, passed over. */
int json_skip_value(struct json_parser *parser);
/* A string into a NUL-terminated copy (*out, freed first); one holding a
 * NUL is refused. */
int json_parse_owned_string(struct json_parser *parser, char **out);

#ifdef __cplusplus
}
#endif

#endif
