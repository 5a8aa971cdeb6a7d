/* What the journal's writer and its undo share: JSON strings that bring
 * bytes back exactly (written into text.h's growable text), the time of a
 * record, and the locked append. */
#ifndef JOURNAL_TEXT_H
#define JOURNAL_TEXT_H

#include "text.h"

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A JSON string of `length` bytes: quotes and backslashes escaped, valid
 * UTF-8 as it is, every other byte outside printable ASCII as \u00XX (read
 * back as that byte). */
void journal_text_string(struct text_buffer *text, const unsigned char *bytes, size_t length);

/* "name":"value" */
void journal_text_member_string(struct text_buffer *text, const char *name, const char *value);

/* The time now, UTC, as 2026-12-12T18:40:00.123456Z. */
void journal_time_now(char *out, size_t capacity);

/* Appends `length` bytes to the journal open as `fd` in one piece under an
 * exclusive flock, and syncs it; on failure the journal is cut back to
 * where it ended.  Returns 0, or -1 with errno. */
int journal_append_synced(int fd, const char *bytes, size_t length);

/* The same append in steps, for a group written in pieces as its records
 * are made: journal_append_begin takes the flock and gives where the
 * append begins (*start); journal_append_write writes bytes there and on;
 * journal_append_end, with `written` true, syncs them, and otherwise (or
 * when the sync fails) cuts the journal back to *start; either way it
 * lets the lock go.  Each returns 0, or -1 with errno; after a failed
 * begin no lock is held. */
int journal_append_begin(int fd, off_t *start);
int journal_append_write(int fd, const char *bytes, size_t length);
int journal_append_end(int fd, off_t start, int written);

#ifdef __cplusplus
}
#endif

#endif
