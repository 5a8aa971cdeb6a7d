/* The data of a tile-compressed image (FITS 4.0 section 10.1): its tiles
 * decompressed one at a time and summed as the image's data unit would be
 * in the plain file funpack restores, so that the image's ZDATASUM and
 * ZHECKSUM can be checked (fits_checksum_judge_image).  Plain C over the
 * C library and zlib.
 *
 * What it decodes: RICE_1 (1, 2 and 4 bytes a pixel), GZIP_1 and GZIP_2
 * (any pixel width), NOCOMPRESS and PLIO_1, of integer images and of
 * floating-point images stored without quantization (no ZSCALE column or
 * keyword, whatever ZQUANTIZ says).  Not decoded, and
 * said so: HCOMPRESS_1; quantized floating-point images, whose sums were
 * taken over values the file no longer holds (the compression is lossy);
 * tiles larger than FITS_TILES_LARGEST_TILE pixels.
 *
 * Steps: the header gives the image's axes, the tiles' shape and the
 * algorithm; the table's rows are read in chunks, each row's descriptor
 * names its tile's bytes in the heap, which are read (pread), decoded and
 * added to the sum at the places their pixels take in the image.  Only one
 * tile is held at a time, so memory does not grow with the image.
 *
 * The sum of a data unit is a ones' complement sum of big-endian 32-bit
 * words; it is the same whatever the order the words are added in, and a
 * word's bytes may be added one by one, each shifted to its place.  That
 * is what lets tiles be summed where they fall, in any order.
 *
 * Error convention: 0, or -1 with errno (a read that failed, ENOMEM); the
 * outcome says what the tiles gave.  It prints nothing. */
#ifndef FITS_TILES_H
#define FITS_TILES_H

#include "byte_source.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* No tile of more pixels than this is decoded (256 MiB as 8-byte pixels). */
#define FITS_TILES_LARGEST_TILE ((long long)1 << 25)

enum fits_tiles_outcome {
    fits_tiles_summed,      /* every tile decoded: the sum is the image's */
    fits_tiles_damaged,     /* a tile does not decode as its algorithm says, or lies
                               outside the heap: the image is not what was compressed */
    fits_tiles_lossy,       /* quantized floating-point values: the sums describe the
                               values before quantization, which the file does not hold */
    fits_tiles_unsupported, /* an algorithm or a layout not decoded here */
    fits_tiles_impossible   /* the header describes no image that could be: a required
                               card missing or malformed, counts that disagree or
                               overflow, a coding its pixels cannot have */
};

/* Sums the image held by the tile-compressed table whose header is
 * `header` (`length` bytes, whole blocks through END; ZIMAGE = T) and
 * whose data unit starts at byte `data_offset` of `source` (byte_source.h).  *outcome says
 * what came of it; *datasum is the image's data sum (its fill, zeros,
 * adds nothing) when it is fits_tiles_summed.  Returns 0, or -1 with
 * errno when a read fails or memory runs out (a file that ends early is
 * damaged, not an error). */
int fits_tiles_image_sum(const struct byte_source *source, long long data_offset,
                         const unsigned char *header, size_t length,
                         enum fits_tiles_outcome *outcome, uint32_t *datasum);

/* RICE_1 decoding of `length` bytes at `bytes` into `count` pixels of
 * `bytepix` bytes (1, 2 or 4) with `block` pixels a block (the
 * algorithm's BLOCKSIZE), as 32-bit values (sign-extended from 2 and 4
 * bytes; 1-byte pixels are unsigned).  Returns 0, or -1 when the bytes
 * end before the pixels do or the parameters are not RICE_1's.  (For the
 * tests and the fuzzer as much as for the sums.) */
int fits_tiles_rice_decode(const unsigned char *bytes, size_t length, int bytepix, int block,
                           int32_t *pixels, size_t count);

/* PLIO_1 decoding (IRAF's line lists, as 16-bit words big-endian in
 * `bytes`, `length` bytes) into `count` pixels.  Returns 0, or -1 when the
 * list is not a valid one. */
int fits_tiles_plio_decode(const unsigned char *bytes, size_t length, int32_t *pixels,
                           size_t count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FITS_TILES_H */
