/* A byte source: a file read at offsets, or a memory image of held bytes
 * and holes, behind one read.
 *
 * What it guarantees: a read gives the bytes a plain file of the same
 * content would give at the same offsets (held bytes, then the file or
 * zeros), and stops where that file would end.  Memory is the bytes held,
 * never a size a caller names.
 *
 * Steps of a read: the held extents are found by binary search; the range
 * asked for is filled extent by extent, each gap from the file (or with
 * zeros), until the range or the source ends.
 *
 * Assumptions: the extents are held in ascending order (byte_source_hold
 * refuses otherwise), and a file source's file is not written while its
 * held bytes are read (byte_source.h says how a writer forgets them). */
#include "byte_source.h"

#include "file_io.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

void byte_source_of_file(struct byte_source *source, int fd)
{
    byte_source_free(source);
    source->fd = fd;
    source->size = -1;
}

void byte_source_of_memory(struct byte_source *source)
{
    byte_source_free(source);
    source->fd = -1;
    source->size = 0;
}

static int grow(void **array, size_t *capacity, size_t wanted, size_t element)
{
    if (wanted <= *capacity)
        return 0;
    size_t larger = *capacity < 16 ? 16 : *capacity;
    while (larger < wanted) {
        if (larger > SIZE_MAX / 2 / element) {
            errno = ENOMEM;
            return -1;
        }
        larger *= 2;
    }
    void *grown = realloc(*array, larger * element);
    if (grown == NULL) {
        errno = ENOMEM;
        return -1;
    }
    *array = grown;
    *capacity = larger;
    return 0;
}

int byte_source_of_file_start(struct byte_source *source, int fd, size_t length,
                              long long size)
{
    byte_source_of_file(source, fd);
    int shorter = size >= 0 && (unsigned long long)size < length;
    if (shorter)
        length = (size_t)size;
    if (grow((void **)&source->held, &source->held_capacity, length, 1) != 0)
        return -1;
    size_t got = 0;
    if (file_io_read_at(fd, source->held, length, 0, &got) != 0)
        return -1;
    if (got < length || shorter)
        source->size = (long long)got;
    if (got == 0)
        return 0;
    source->held_used = got;
    if (grow((void **)&source->extents, &source->extent_capacity, 1, sizeof *source->extents) != 0)
        return -1;
    source->extents[0] = (struct byte_source_extent){0, got, 0};
    source->extent_count = 1;
    return 0;
}

static long long held_end(const struct byte_source *source)
{
    if (source->extent_count == 0)
        return 0;
    const struct byte_source_extent *last = &source->extents[source->extent_count - 1];
    return last->offset + (long long)last->length;
}

int byte_source_hold(struct byte_source *source, long long offset, const void *bytes,
                     size_t length)
{
    if (offset < 0 || offset < held_end(source) || length > (unsigned long long)(LLONG_MAX - offset)) {
        errno = EINVAL;
        return -1;
    }
    if (length == 0)
        return 0;
    if (source->held_used > SIZE_MAX - length) {
        errno = ENOMEM;
        return -1;
    }
    if (grow((void **)&source->held, &source->held_capacity, source->held_used + length, 1) != 0)
        return -1;
    memcpy(source->held + source->held_used, bytes, length);
    struct byte_source_extent *last =
        source->extent_count > 0 ? &source->extents[source->extent_count - 1] : NULL;
    if (last != NULL && last->offset + (long long)last->length == offset) {
        last->length += length;
    } else {
        if (grow((void **)&source->extents, &source->extent_capacity, source->extent_count + 1,
                 sizeof *source->extents) != 0)
            return -1;
        source->extents[source->extent_count++] =
            (struct byte_source_extent){offset, length, source->held_used};
    }
    source->held_used += length;
    if (source->fd < 0 && source->size < offset + (long long)length)
        source->size = offset + (long long)length;
    return 0;
}

void byte_source_set_size(struct byte_source *source, long long size)
{
    long long end = held_end(source);
    source->size = size > end ? size : end;
}

/* The first extent that ends after `offset`, or extent_count. */
static size_t first_extent_after(const struct byte_source *source, long long offset)
{
    size_t low = 0, high = source->extent_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        const struct byte_source_extent *e = &source->extents[middle];
        if (e->offset + (long long)e->length <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

/* Fills `length` bytes at `offset` that no extent holds: from the file, or
 * zeros.  *got as file_io_read_at. */
static int fill_gap(const struct byte_source *source, unsigned char *bytes, size_t length,
                    long long offset, size_t *got)
{
    if (source->fd >= 0)
        return file_io_read_at(source->fd, bytes, length, offset, got);
    memset(bytes, 0, length);
    *got = length;
    return 0;
}

int byte_source_read_at(const struct byte_source *source, void *bytes, size_t length,
                        long long offset, size_t *got)
{
    *got = 0;
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (source->size >= 0) {  /* a memory image, or a file held to its end */
        long long left = source->size > offset ? source->size - offset : 0;
        if ((unsigned long long)left < length)
            length = (size_t)left;
    }
    unsigned char *out = bytes;
    size_t done = 0;
    size_t e = first_extent_after(source, offset);
    while (done < length) {
        long long at = offset + (long long)done;
        size_t want = length - done;
        if (e < source->extent_count && source->extents[e].offset <= at) {
            const struct byte_source_extent *x = &source->extents[e];
            size_t into = (size_t)(at - x->offset), n = x->length - into;
            if (n > want)
                n = want;
            memcpy(out + done, source->held + x->at + into, n);
            done += n;
            ++e;
            continue;
        }
        if (e < source->extent_count && (unsigned long long)(source->extents[e].offset - at) < want)
            want = (size_t)(source->extents[e].offset - at);
        size_t filled = 0;
        if (fill_gap(source, out + done, want, at, &filled) != 0)
            return -1;
        done += filled;
        if (filled < want)
            break;  /* the file ends here */
    }
    *got = done;
    return 0;
}

long long byte_source_size(const struct byte_source *source)
{
    if (source->size >= 0)
        return source->size;
    struct stat status;
    if (fstat(source->fd, &status) != 0)
        return -1;
    return (long long)status.st_size;
}

void byte_source_forget(struct byte_source *source)
{
    if (source->fd >= 0) {
        source->extent_count = 0;
        source->held_used = 0;
        source->size = -1;
    }
}

void byte_source_free(struct byte_source *source)
{
    free(source->held);
    free(source->extents);
    memset(source, 0, sizeof *source);
    source->fd = -1;
}
