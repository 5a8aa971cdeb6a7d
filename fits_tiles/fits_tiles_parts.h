/* What the tile sums (fits_tiles.c) take from the reading of a
 * tile-compressed table's header (fits_tiles_layout.c): the image's
 * layout, every number in it checked.  Internal to fits_tiles: no other
 * module includes it. */
#ifndef FITS_TILES_PARTS_H
#define FITS_TILES_PARTS_H

#include "fits_tiles.h"

#include <stddef.h>

#define MOST_AXES 9

enum algorithm { rice, gzip1, gzip2, nocompress, plio, other };

/* A variable-length array column: where its descriptor lies in a row. */
struct column {
    int present;
    long long offset;  /* in the row */
    int descriptor;    /* 8 (P) or 16 (Q) bytes */
    int element;       /* bytes of an element of its arrays */
};

struct layout {
    int bitpix, width;  /* the image's BITPIX and bytes a pixel */
    int axes;
    long long naxis[MOST_AXES], tile[MOST_AXES];
    enum algorithm algorithm;
    int bytepix, block; /* RICE_1's */
    int quantized;
    long long row_length, rows, heap_start, heap_end;  /* heap: bytes from the data's start */
    struct column compressed, gzipped, uncompressed;
};

/* The layout, or -1 for a header that does not describe one this module
 * decodes (*outcome says why: impossible when no image could be so
 * described, unsupported when one could be but is not decoded here,
 * lossy for quantized values). */
int fits_tiles_read_layout(const unsigned char *header, size_t length, struct layout *l,
                           enum fits_tiles_outcome *outcome);

#endif /* FITS_TILES_PARTS_H */
