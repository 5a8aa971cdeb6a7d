/*
 * Reads a list of names, from a file or from standard input, in one of two grammars: runs of
 * non-white bytes, or lines. All the memory is one source with a 64 KiB buffer and one name array.
 * name_source_open opens and checks the descriptor. When asked, and only for a regular file, it
 * counts the names with positioned reads that leave the descriptor's position at the start.
 * name_source_next then takes bytes one at a time through next_byte, which refills the same buffer
 * with plain reads, so counting and reading share the buffer but never an offset.
 */
#include "name_source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define READ_SIZE (1 << 16)

struct name_source {
    int fd;
    /* Zero for standard input, which is read but never closed. */
    int owns_fd;
    enum name_grammar grammar;
    /* -1 until counted; it stays -1 when no count was asked, the list is not a regular file, or a
       counting read failed. */
    long total;
    size_t start, end;  /* the unread bytes of buffer */
    /* Set once a read returns 0, so later calls report the end without reading again. */
    int at_end;
    char name[NAME_SOURCE_LINE_CAPACITY];
    char buffer[READ_SIZE];
};

/* White space as the C locale's isspace has it, which scanf skips. */
static int is_white(char c)
{
    /* From '\t' to '\r' are tab, line feed, vertical tab, form feed and carriage return. */
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static int separates(const struct name_source *source, char c)
{
    return source->grammar == NAME_GRAMMAR_WORDS ? is_white(c) : c == '\n';
}

static ssize_t read_again(int fd, char *bytes, size_t length, off_t offset, int positioned)
{
    for (;;) {
        /* A read cut off by a signal before any byte arrived is retried; any other failure, or any
           count including 0, goes back to the caller. */
        ssize_t got = positioned ? pread(fd, bytes, length, offset) : read(fd, bytes, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

/* The names of a regular file, counted in large reads at their own
 * offsets: the descriptor's position stays where the reading starts. */
static long count_names(struct name_source *source)
{
    long count = 0;
    int in_name = 0;
    for (off_t offset = 0;;) {
        ssize_t got = read_again(source->fd, source->buffer, sizeof source->buffer, offset, 1);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            char c = source->buffer[i];
            if (source->grammar == NAME_GRAMMAR_WORDS) {
                /* in_name carries across buffer refills, so a word split between two reads counts
                   once. */
                count += !is_white(c) && !in_name;
                in_name = !is_white(c);
            } else if (c == '\n') {
                in_name = 0;
            } else if (c != '\r' && !in_name) {
                ++count;  /* a line that holds more than carriage returns */
                in_name = 1;
            }
        }
        offset += got;
    }
    return count;
}

struct name_source *name_source_open(const char *path, enum name_grammar grammar, int count)
{
    struct name_source *source = malloc(sizeof *source);
    if (source == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    source->grammar = grammar;
    source->total = -1;
    source->start = source->end = 0;
    source->at_end = 0;
    source->owns_fd = strcmp(path, "-") != 0;
    /* Descriptor 0 stands for "-"; O_NOCTTY keeps a terminal from becoming the controlling one,
       and O_CLOEXEC keeps the descriptor out of started programs. */
    source->fd = source->owns_fd ? open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY) : 0;
    if (source->fd < 0) {
        int error = errno;
        free(source);
        errno = error;
        return NULL;
    }
    struct stat status;
    /* A directory is refused here with EISDIR, before any read; the error is taken before close
       can change errno. */
    if (fstat(source->fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        name_source_close(source);
        errno = error;
        return NULL;
    }
    /* A pipe or FIFO cannot be read twice, so only a regular file is counted. */
    if (count && S_ISREG(status.st_mode))
        source->total = count_names(source);
    return source;
}

long name_source_total(const struct name_source *source)
{
    return source->total;
}

/* The next byte, or -1 at the end, or -2 when the read failed. */
static int next_byte(struct name_source *source)
{
    if (source->start == source->end) {
        if (source->at_end)
            return -1;
        ssize_t got = read_again(source->fd, source->buffer, sizeof source->buffer, 0, 0);
        if (got < 0)
            return -2;
        if (got == 0) {
            source->at_end = 1;
            return -1;
        }
        source->start = 0;
        source->end = (size_t)got;
    }
    /* Through unsigned char a byte is 0 to 255 and is never taken for the -1 or -2 markers. */
    return (unsigned char)source->buffer[source->start++];
}

enum name_source_read name_source_next(struct name_source *source, const char **name,
                                       size_t *length)
{
    size_t capacity = source->grammar == NAME_GRAMMAR_WORDS ? NAME_SOURCE_WORD_CAPACITY
                                                             : NAME_SOURCE_LINE_CAPACITY;
    for (;;) {
        int c;
        /* Separators come first; a list that ends in separators then gives END. */
        do
            c = next_byte(source);
        while (c >= 0 && separates(source, (char)c));
        if (c == -2)
            return NAME_SOURCE_ERROR;
        if (c == -1)
            return NAME_SOURCE_END;
        size_t used = 0;
        int too_long = 0, has_nul = 0;
        for (; c >= 0 && !separates(source, (char)c); c = next_byte(source)) {
            /* Marks the name as holding a NUL; the length given later comes from strlen and so
               stops at the first NUL. */
            if (c == '\0' && !has_nul) {
                has_nul = 1;
                source->name[used] = '\0';
            }
            /* One byte is kept for the terminator: with capacity 200, bytes up to 199 are stored
               and the 200th sets too_long, while the rest of the name is still read and dropped. */
            if (used + 1 < capacity)
                source->name[used++] = (char)c;
            else
                too_long = 1;
        }
        if (c == -2)
            return NAME_SOURCE_ERROR;
        /* A line that ends in CR LF loses its CR here; "a\r\r\n" gives "a". */
        if (source->grammar == NAME_GRAMMAR_LINES)
            while (used > 0 && source->name[used - 1] == '\r')
                --used;
        source->name[used] = '\0';
        /* Only a line can be empty after its carriage returns are dropped, since a word always
           holds a byte. */
        if (used == 0 && !too_long)
            continue;  /* a line of carriage returns only */
        *name = source->name;
        *length = has_nul ? strlen(source->name) : used;
        if (too_long)
            return NAME_SOURCE_TOO_LONG;
        return has_nul ? NAME_SOURCE_HAS_NUL : NAME_SOURCE_NAME;
    }
}

void name_source_close(struct name_source *source)
{
    if (source == NULL)
        return;
    if (source->owns_fd && source->fd >= 0)
        close(source->fd);
    free(source);
}
