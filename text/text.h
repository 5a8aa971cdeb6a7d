/* Text that grows, and UTF-8 judged byte by byte: what the journal's
 * records, the tables' cells and hdrtweak's buffers are built with.  Plain
 * C over the C library; both programs compile it in.
 *
 * Error convention: a text_buffer that cannot grow (out of memory) marks
 * itself `failed` and keeps what it had; every later add does nothing, so
 * a writer checks once, at the end. */
#ifndef TEXT_H
#define TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-initialise; the bytes are NUL-terminated once any were added, and
 * belong to the caller (free(bytes)). */
struct text_buffer {
    char *bytes;
    size_t length;
    size_t capacity;
    int failed; /* out of memory: the text stopped growing */
};

/* Appends `length` bytes (which may hold NULs). */
void text_buffer_add(struct text_buffer *text, const char *bytes, size_t length);

/* Appends a NUL-terminated string. */
void text_buffer_append(struct text_buffer *text, const char *string);

/* The length of the valid UTF-8 sequence of two to four bytes at `s` (at
 * most `available` bytes), or 0: overlong forms, surrogates and code
 * points past U+10FFFF are not UTF-8 (RFC 3629 section 4). */
size_t text_utf8_sequence(const unsigned char *s, size_t available);

#ifdef __cplusplus
}
#endif

#endif
