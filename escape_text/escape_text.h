/* Names and values shown to a person, made harmless for a terminal.
 * Plain C over the C library; both programs compile it into themselves.
 *
 * A file name or a header value may hold any byte, and a terminal acts on
 * control bytes: ESC starts sequences that retitle the window, clear the
 * screen or (in some terminals) write files.  Where text goes to a
 * terminal, and always on standard error (which people read), each
 * control byte is written as a C escape, the way GNU ls shows such names:
 * \a \b \t \n \v \f \r, \e for ESC, \ooo (three octal digits) for the
 * rest.  The C1 controls U+0080 to U+009F, which some terminals also obey
 * when they arrive as UTF-8, are written as \u0080 to \u009f.  Every other
 * byte is written as it is, so ordinary names and values (UTF-8 among
 * them) look the same either way.  Where text goes to a file or a pipe,
 * scripts read it, and it is written byte for byte.
 *
 * Error convention: nothing here fails but a write, which the stream's
 * error indicator reports to the caller. */
#ifndef ESCAPE_TEXT_H
#define ESCAPE_TEXT_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the `length` bytes of `text` to `stream`, escaped when `escape`
 * is non-zero.  The stream's error indicator reports a failed write. */
void escape_write(const char *text, size_t length, int escape, FILE *stream);

/* The NUL-terminated `text`, escaped when `escape` is non-zero, into `out`
 * (`capacity` bytes, NUL-terminated; an escape that does not fit whole is
 * left out with everything after it).  Returns `out`. */
char *escape_into(char *out, size_t capacity, const char *text, int escape);

/* Whether the stream is a terminal, so that what goes to it is escaped. */
int escape_is_terminal(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
