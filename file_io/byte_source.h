/* A byte source: what every reader of the tools reads, at offsets, without
 * knowing where the bytes come from.  Two kinds:
 *
 *   - a file, read with pread.  Its first bytes may be read once when it
 *     is opened (byte_source_of_file_start) and served from memory: one
 *     read of a small file then both tells its kind and gives its header.
 *   - a memory image, made by a decompressing reader (gzip_view.h): the
 *     bytes it holds at their offsets, the ranges it leaves out (data
 *     units nobody asked for) reading as zeros, up to the image's size.
 *     A table over thousands of small compressed files then makes no
 *     descriptor, file or system call for each one's decompressed bytes.
 *
 * Held bytes are what the file held when they were read.  A caller that
 * writes through the file's descriptor and then reads through its source
 * forgets them first (byte_source_forget); the programs read before they
 * write, under the file's lock.
 *
 * Error convention: 0 on success, -1 with errno (the file_io convention).
 * Zero-initialise a source, then make it one kind; free it with
 * byte_source_free.  A source is not shared between threads. */
#ifndef BYTE_SOURCE_H
#define BYTE_SOURCE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct byte_source_extent {
    long long offset;  /* where the bytes stand in the source */
    size_t length;
    size_t at;         /* where they stand in `held` */
};

struct byte_source {
    int fd;            /* a file (>= 0), or -1 for a memory image */
    long long size;    /* a memory image's size; for a file, where the read of its start
                          found it end (its size as held), or -1 */
    unsigned char *held;
    size_t held_used, held_capacity;
    struct byte_source_extent *extents;  /* in ascending order, none overlapping */
    size_t extent_count, extent_capacity;
};

/* The file open as `fd` (the source does not own it: closing it is the
 * caller's), nothing held. */
void byte_source_of_file(struct byte_source *source, int fd);

/* The same, its first `length` bytes read now and held.  `size` is the
 * file's size as the caller's fstat found it (or -1 when not known): a
 * file shorter than `length` is then read in one call, not asked again for
 * more.  A file shorter than `length` is held whole, and its end is known:
 * reads stop there without asking the file again.  -1 with errno: the
 * read's error, or ENOMEM. */
int byte_source_of_file_start(struct byte_source *source, int fd, size_t length,
                              long long size);

/* An empty memory image: size 0, nothing held. */
void byte_source_of_memory(struct byte_source *source);

/* Holds `length` bytes at `offset`, which is at or after the end of the
 * bytes held last (a reader that passes the bytes once, in order); bytes
 * that follow the last ones held join them.  A memory image grows to
 * cover them.  -1 with EINVAL for an offset before the last held bytes'
 * end, or ENOMEM. */
int byte_source_hold(struct byte_source *source, long long offset, const void *bytes,
                     size_t length);

/* A memory image's size (at least its held bytes' end, so a size given
 * smaller is raised to it): reads stop there. */
void byte_source_set_size(struct byte_source *source, long long size);

/* Reads `length` bytes at `offset` into `bytes`: held bytes from memory,
 * the rest from the file, or zeros for a memory image's ranges not held.
 * *got is how many there were before the source ended (less than
 * `length` only at its end).  -1 with errno: the file read's error, or
 * EINVAL for a negative offset. */
int byte_source_read_at(const struct byte_source *source, void *bytes, size_t length,
                        long long offset, size_t *got);

/* The source's size: a memory image's, a file's as held when its read
 * found the end, else the file's now (fstat).  -1 with errno when the file
 * cannot say. */
long long byte_source_size(const struct byte_source *source);

/* Drops the held bytes of a file source, and the end they found: its
 * reads go to the file again. */
void byte_source_forget(struct byte_source *source);

/* Frees what the source holds (not a file's descriptor) and zeroes it. */
void byte_source_free(struct byte_source *source);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* BYTE_SOURCE_H */
