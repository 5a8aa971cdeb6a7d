/*
 * Grows a NUL-terminated text_buffer on demand and measures valid multi-byte UTF-8 sequences.
 * text_buffer_append goes through text_buffer_add, so both share the sticky failed flag.
 */
#include "text.h"

#include <stdlib.h>
#include <string.h>

void text_buffer_add(struct text_buffer *text, const char *bytes, size_t length)
{
    if (text->failed)
        return;
    if (text->length + length + 1 > text->capacity) {
        /* Doubling what is needed keeps reallocations few: with length 10, adding 5 needs 16
           bytes, so capacity becomes 32. */
        size_t larger = (text->length + length + 1) * 2;
        char *grown = realloc(text->bytes, larger);
        if (grown == NULL) {
            text->failed = 1;
            return;
        }
        text->bytes = grown;
        text->capacity = larger;
    }
    memcpy(text->bytes + text->length, bytes, length);
    text->length += length;
    text->bytes[text->length] = '\0';
}

void text_buffer_append(struct text_buffer *text, const char *string)
{
    text_buffer_add(text, string, strlen(string));
}

size_t text_utf8_sequence(const unsigned char *s, size_t available)
{
    size_t length = s[0] >= 0xc2 && s[0] <= 0xdf   ? 2
                    : s[0] >= 0xe0 && s[0] <= 0xef ? 3
                    : s[0] >= 0xf0 && s[0] <= 0xf4 ? 4
                                                   : 0;
    if (length == 0 || length > available)
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return 0;
    /* Second-byte limits reject three- and four-byte overlongs, surrogates (ED A0 upward) and F4
       90 upward, past U+10FFFF. */
    if ((s[0] == 0xe0 && s[1] < 0xa0) || (s[0] == 0xed && s[1] >= 0xa0) ||
        (s[0] == 0xf0 && s[1] < 0x90) || (s[0] == 0xf4 && s[1] >= 0x90))
        return 0;
    return length;
}
