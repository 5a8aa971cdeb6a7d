/* A tile-compressed image's data sum, from its tiles: the table's header
 * read for the image's layout (every number in it checked before it sizes
 * anything), each tile's bytes read from the heap, decoded (RICE_1 and
 * PLIO_1 in fits_tiles_codecs.c, GZIP_1 and GZIP_2 through zlib, or
 * stored as they are), and its pixels summed where they lie in the image,
 * so that the sum is the plain image's DATASUM without the image in
 * memory. */
#include "fits_tiles.h"
#include "fits_tiles_parts.h"

#include "byte_source.h"
#include "fits_card.h"
#include "fits_checksum.h"
#include "fits_header.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* ---- Tiles ---- */

struct work {
    const struct byte_source *source;
    long long data_offset;
    const struct layout *l;
    unsigned char *packed;   /* a tile's bytes as stored */
    size_t packed_capacity;
    int32_t *values;         /* decoded integers */
    unsigned char *pixels;   /* the tile's pixels as the plain image holds them */
    uint32_t sum;
};

static uint64_t big_endian(const unsigned char *bytes, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

/* Adds `n` bytes that lie at byte `offset` of the data unit to the sum:
 * a byte counts in its word at the place offset % 4 gives it. */
static void add_bytes_at(uint32_t *sum, const unsigned char *bytes, size_t n,
                         unsigned long long offset)
{
    while (n > 0 && offset % 4 != 0) {
        *sum = fits_sum_add(*sum, (uint32_t)*bytes << (8 * (3 - offset % 4)));
        ++bytes, --n, ++offset;
    }
    size_t whole = n & ~(size_t)3;
    *sum = fits_sum_bytes(*sum, bytes, whole);
    for (size_t i = whole; i < n; ++i)
        *sum = fits_sum_add(*sum, (uint32_t)bytes[i] << (8 * (3 - (i - whole) % 4)));
}

/* Adds the tile's pixels, `shape` pixels along each axis from `origin`,
 * at their places in the image: a run along the first axis at a time. */
static void add_tile(struct work *w, const long long *origin, const long long *shape)
{
    const struct layout *l = w->l;
    long long at[MOST_AXES] = {0};
    size_t run_bytes = (size_t)shape[0] * (size_t)l->width;
    const unsigned char *run = w->pixels;
    for (;;) {
        unsigned long long index = 0, stride = 1;
        for (int k = 0; k < l->axes; ++k) {
            index += (unsigned long long)(origin[k] + at[k]) * stride;
            stride *= (unsigned long long)l->naxis[k];
        }
        add_bytes_at(&w->sum, run, run_bytes, index * (unsigned long long)l->width);
        run += run_bytes;
        int k = 1;
        for (; k < l->axes; ++k) {
            if (++at[k] < shape[k])
                break;
            at[k] = 0;
        }
        if (k >= l->axes)
            return;
    }
}

/* Inflates `length` bytes (a gzip or zlib stream, as CFITSIO writes
 * either) into exactly `expected` bytes; -1 when they are not that. */
static int inflate_exactly(const unsigned char *bytes, size_t length, unsigned char *out,
                           size_t expected)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 15 + 32) != Z_OK) /* 32: gzip or zlib header, found by itself */
        return -1;
    z.next_in = (unsigned char *)bytes;
    z.next_out = out;
    int status = Z_OK;
    size_t in_left = length, out_left = expected;
    /* (avail_in and avail_out are 32-bit: fed in pieces) */
    while (status == Z_OK) {
        uInt in_piece = in_left > (1u << 30) ? (1u << 30) : (uInt)in_left;
        uInt out_piece = out_left > (1u << 30) ? (1u << 30) : (uInt)out_left;
        z.avail_in = in_piece;
        z.avail_out = out_piece;
        status = inflate(&z, Z_FINISH);
        in_left -= in_piece - z.avail_in;
        out_left -= out_piece - z.avail_out;
        if (status == Z_BUF_ERROR && (in_left > 0 && out_left > 0))
            status = Z_OK;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && out_left == 0 ? 0 : -1;
}

/* The decoded integers as `width`-byte big-endian pixels. */
static void store_values(const int32_t *values, size_t count, int width, unsigned char *out)
{
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = (uint64_t)(int64_t)values[i];
        for (int b = width - 1; b >= 0; --b) {
            out[i * (size_t)width + (size_t)b] = (unsigned char)(v & 0xff);
            v >>= 8;
        }
    }
}

/* Reads row `row`'s descriptor of column `c` from the row's bytes. */
static void descriptor(const unsigned char *row_bytes, const struct column *c, uint64_t *count,
                       uint64_t *offset)
{
    int half = c->descriptor / 2;
    *count = big_endian(row_bytes + c->offset, half);
    *offset = big_endian(row_bytes + c->offset + half, half);
}

/* Reads a tile's stored bytes into w->packed; 1 when they lie within the
 * heap and the file, 0 when not (damage), -1 on a read error. */
static int read_packed(struct work *w, uint64_t count, uint64_t offset, int element,
                       size_t *length)
{
    const struct layout *l = w->l;
    /* The heap lies within the file (fits_tiles_image_sum checked it),
     * so a tile's bytes, once within the heap, are no more than the file
     * holds: nothing larger is ever allocated. */
    uint64_t heap = (uint64_t)(l->heap_end - l->heap_start), bytes = 0, end = 0;
    if (__builtin_mul_overflow(count, (uint64_t)element, &bytes) ||
        __builtin_add_overflow(offset, bytes, &end) || end > heap)
        return 0;
    if (bytes > w->packed_capacity) {
        unsigned char *grown = realloc(w->packed, (size_t)bytes);
        if (grown == NULL) {
            errno = ENOMEM;
            return -1;
        }
        w->packed = grown;
        w->packed_capacity = (size_t)bytes;
    }
    size_t got = 0;
    if (byte_source_read_at(w->source, w->packed, (size_t)bytes,
                          w->data_offset + l->heap_start + (long long)offset, &got) != 0)
        return -1;
    *length = (size_t)bytes;
    return got == bytes;
}

/* Decodes one tile of `count` pixels from row `row_bytes` into
 * w->pixels: 1 done, 0 damaged, -1 a read error. */
static int decode_tile(struct work *w, const unsigned char *row_bytes, size_t count)
{
    const struct layout *l = w->l;
    size_t expected = count * (size_t)l->width;
    uint64_t n, offset;
    size_t length = 0;
    const struct column *c = &l->compressed;
    descriptor(row_bytes, c, &n, &offset);
    enum algorithm algorithm = l->algorithm;
    if (n == 0 && l->gzipped.present) { /* a tile kept whole, gzipped */
        c = &l->gzipped;
        algorithm = gzip1;
        descriptor(row_bytes, c, &n, &offset);
    }
    if (n == 0 && l->uncompressed.present) { /* a tile kept as it was */
        c = &l->uncompressed;
        algorithm = nocompress;
        descriptor(row_bytes, c, &n, &offset);
    }
    int read = read_packed(w, n, offset, c->element, &length);
    if (read <= 0)
        return read;
    switch (algorithm) {
    case rice:
        if (fits_tiles_rice_decode(w->packed, length, l->bytepix, l->block, w->values, count) != 0)
            return 0;
        store_values(w->values, count, l->width, w->pixels);
        return 1;
    case plio:
        if (fits_tiles_plio_decode(w->packed, length, w->values, count) != 0)
            return 0;
        store_values(w->values, count, l->width, w->pixels);
        return 1;
    case gzip1:
        return inflate_exactly(w->packed, length, w->pixels, expected) == 0;
    case gzip2: {
        /* The pixels' bytes were shuffled: every pixel's first byte, then
         * every second byte, and so on. */
        unsigned char *shuffled = (unsigned char *)w->values;
        if (inflate_exactly(w->packed, length, shuffled, expected) != 0)
            return 0;
        for (size_t i = 0; i < count; ++i)
            for (int b = 0; b < l->width; ++b)
                w->pixels[i * (size_t)l->width + (size_t)b] = shuffled[(size_t)b * count + i];
        return 1;
    }
    case nocompress:
        if (length != expected)
            return 0;
        memcpy(w->pixels, w->packed, expected);
        return 1;
    default:
        return 0;
    }
}

/* The tile of row `row`: its origin and shape (clipped at the image's
 * edges), and its pixel count. */
static size_t tile_of_row(const struct layout *l, long long row, long long *origin,
                          long long *shape)
{
    size_t count = 1;
    for (int k = 0; k < l->axes; ++k) {
        long long across = (l->naxis[k] + l->tile[k] - 1) / l->tile[k];
        origin[k] = (row % across) * l->tile[k];
        row /= across;
        shape[k] = l->naxis[k] - origin[k] < l->tile[k] ? l->naxis[k] - origin[k] : l->tile[k];
        count *= (size_t)shape[k];
    }
    return count;
}

/* Every row's tile: 1 all summed, 0 one was damaged, -1 a read error. */
static int sum_tiles(struct work *w)
{
    const struct layout *l = w->l;
    size_t rows_a_chunk = (size_t)(65536 / l->row_length) + 1;
    unsigned char *chunk = malloc(rows_a_chunk * (size_t)l->row_length);
    if (chunk == NULL) {
        errno = ENOMEM;
        return -1;
    }
    int result = 1;
    for (long long row = 0; row < l->rows && result == 1;) {
        size_t rows = l->rows - row < (long long)rows_a_chunk ? (size_t)(l->rows - row)
                                                             : rows_a_chunk;
        size_t want = rows * (size_t)l->row_length, got = 0;
        if (byte_source_read_at(w->source, chunk, want, w->data_offset + row * l->row_length, &got) != 0) {
            result = -1;
            break;
        }
        if (got < want) {
            result = 0;
            break;
        }
        for (size_t r = 0; r < rows && result == 1; ++r, ++row) {
            long long origin[MOST_AXES], shape[MOST_AXES];
            size_t count = tile_of_row(l, row, origin, shape);
            result = decode_tile(w, chunk + r * (size_t)l->row_length, count);
            if (result == 1)
                add_tile(w, origin, shape);
        }
    }
    free(chunk);
    return result;
}

int fits_tiles_image_sum(const struct byte_source *source, long long data_offset,
                         const unsigned char *header, size_t length,
                         enum fits_tiles_outcome *outcome, uint32_t *datasum)
{
    struct layout l;
    *datasum = 0;
    if (fits_tiles_read_layout(header, length, &l, outcome) != 0)
        return 0;
    /* A heap that would reach past the file's end is a file cut short (or
     * a PCOUNT that lies): damaged, and nothing is sized by it. */
    long long size = byte_source_size(source);
    if (size < 0)
        return -1;
    long long data_end = 0;
    if (data_offset < 0 || __builtin_add_overflow(data_offset, l.heap_end, &data_end) ||
        data_end > size) {
        *outcome = fits_tiles_damaged;
        return 0;
    }
    size_t tile_pixels = 1;
    for (int k = 0; k < l.axes; ++k)
        tile_pixels *= (size_t)l.tile[k];
    struct work w = {source, data_offset, &l, NULL, 0, NULL, NULL, 0};
    /* (values also holds a GZIP_2 tile's shuffled bytes: 8 a pixel at most) */
    w.values = malloc(tile_pixels * 8);
    w.pixels = malloc(tile_pixels * (size_t)l.width);
    int result = -1;
    if (w.values == NULL || w.pixels == NULL)
        errno = ENOMEM;
    else
        result = sum_tiles(&w);
    int error = errno;
    free(w.values);
    free(w.pixels);
    free(w.packed);
    errno = error;
    if (result < 0)
        return -1;
    *outcome = result == 1 ? fits_tiles_summed : fits_tiles_damaged;
    *datasum = result == 1 ? w.sum : 0;
    return 0;
}
