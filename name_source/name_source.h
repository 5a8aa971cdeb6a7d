/* The one source of file names of both tools: list_all.dat, --list FILE,
 * an @LIST argument, and "-" (standard input).
 *
 * What it guarantees:
 *   - Two grammars, each written here once:
 *       words: names are runs of bytes other than white space (blank, tab,
 *         line end, vertical tab, form feed, carriage return), as scanf's
 *         " %s" takes them; a name of NAME_SOURCE_WORD_CAPACITY bytes or
 *         more is reported too long and skipped.  obsfix's lists.
 *       lines: one name a line, its trailing carriage returns dropped,
 *         empty lines skipped, so that names may hold blanks; a line of
 *         NAME_SOURCE_LINE_CAPACITY bytes or more is reported too long and
 *         skipped.  hdrtweak's @LIST and "-".
 *   - Each list is opened once.  Its names are counted (for a progress
 *     line) only when asked and only when it is a regular file, by reads
 *     at their own offsets on the same descriptor; a pipe or a FIFO is read
 *     once, as it comes, and shows no total.
 *   - Memory is bounded: one buffer of reads and one name, whatever the
 *     length of the list or of its lines.
 *   - A failed read is NAME_SOURCE_ERROR with errno, never the end of the
 *     list; the caller names the list and fails.
 *
 * A name with a NUL byte cannot be a file name: it is reported as such and
 * skipped.  What a name then means (the shortest-name and reference rules
 * of obsfix's lists, hdrtweak's files) is the caller's.
 * Plain C over the C library and POSIX; both programs compile it in.
 * Error convention: NULL or a negative result with errno. */
#ifndef NAME_SOURCE_H
#define NAME_SOURCE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities of a name, terminator included: a word of 199 bytes at most
 * (obsfix's lists), a line of 4095 (a path of PATH_MAX). */
#define NAME_SOURCE_WORD_CAPACITY 200
#define NAME_SOURCE_LINE_CAPACITY 4096

enum name_grammar { NAME_GRAMMAR_WORDS, NAME_GRAMMAR_LINES };

enum name_source_read {
    NAME_SOURCE_NAME,      /* a name */
    NAME_SOURCE_TOO_LONG,  /* a name too long: its beginning is given, the rest skipped */
    NAME_SOURCE_HAS_NUL,   /* a name with a NUL byte (given up to it) */
    NAME_SOURCE_END,       /* no further name */
    NAME_SOURCE_ERROR,     /* the read failed: errno says why */
};

struct name_source;

/* Opens the list at `path` ("-": standard input, which is not closed
 * later) for `grammar`; with `count`, counts its names when it is a regular
 * file.  NULL with errno when it cannot be opened (EISDIR for a directory,
 * ENOMEM). */
struct name_source *name_source_open(const char *path, enum name_grammar grammar, int count);

/* The next name into *name (NUL-terminated, valid until the next call)
 * and its length. */
enum name_source_read name_source_next(struct name_source *source, const char **name,
                                       size_t *length);

/* The names counted when the list was opened; -1 when they were not (not
 * asked, standard input, a pipe or FIFO, or a read that failed). */
long name_source_total(const struct name_source *source);

/* Closes the list (standard input stays open) and frees the source. */
void name_source_close(struct name_source *source);

#ifdef __cplusplus
}
#endif

#endif
