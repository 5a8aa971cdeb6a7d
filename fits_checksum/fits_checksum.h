/* The FITS checksum convention (FITS standard 4.0, appendix J) for a
 * header (of any HDU) edited in place: whether CHECKSUM verified before an edit,
 * and its new value after it.  Plain C over the C library; both programs
 * compile it into themselves.
 *
 * The sum is the 32-bit ones' complement sum of the HDU's big-endian 32-bit
 * words.  DATASUM holds the data unit's sum in decimal; CHECKSUM holds 16
 * characters chosen so that the whole HDU (header and data) sums to -0
 * (all bits set).  An edit of the header changes neither the data nor
 * DATASUM, so only the header needs summing again.
 *
 * Error convention: 0, or -1 with errno (a read that failed; ENODATA for
 * a header without END); a plan's state says what the sums were. */
#ifndef FITS_CHECKSUM_H
#define FITS_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

/* A header's extent, its data unit's length and reading it belong to
 * fits_header.h; this module keeps the sums. */
#include "fits_header.h"
#include "fits_tiled.h"

#ifdef __cplusplus
extern "C" {
#endif

/* a + b in ones' complement: the carry goes round into the low bit. */
uint32_t fits_sum_add(uint32_t a, uint32_t b);

/* `sum` plus the words of `bytes`; `length` must be a multiple of 4. */
uint32_t fits_sum_bytes(uint32_t sum, const unsigned char *bytes, size_t length);

/* The 16 characters (and a NUL) that stand for `value`, for a CHECKSUM
 * value whose first character lies at byte offset `offset` of the HDU
 * (column 12 of a card: offset % 4 == 3).  Encodes the complement of the
 * HDU's sum taken with the value as 16 '0' characters. */
void fits_checksum_encode(uint32_t value, long long offset, char text[17]);

enum fits_checksum_state {
    fits_checksum_absent,    /* no CHECKSUM card: nothing to keep */
    fits_checksum_verified,  /* CHECKSUM held before the edit: keep it valid */
    fits_checksum_unverified /* CHECKSUM was already wrong: leave it alone */
};

/* What an edit must do about CHECKSUM, found before the edit.
 *
 * The image a tile-compressed table holds (ZIMAGE = T; fits_tiled.h)
 * keeps its own sums in ZHECKSUM and ZDATASUM: those of the image's HDU as
 * funpack restores it (its header from the table's cards, its data from
 * the tiles).  An edit of the table's header edits the image's header too,
 * so ZHECKSUM is kept valid the same way, with ZDATASUM's value as the
 * data's sum (the tiles are not decompressed): it is rewritten first, and
 * then the table's CHECKSUM, which covers the ZHECKSUM card. */
struct fits_checksum_plan {
    enum fits_checksum_state state;
    uint32_t datasum;  /* the data unit's sum (valid when verified) */
    enum fits_checksum_state image_state;  /* ZHECKSUM, as state is CHECKSUM */
    uint32_t image_datasum;                /* ZDATASUM's value (valid when verified) */
    int image_comments;  /* the enum fits_tiled_comments ZHECKSUM verified with */
};

/* Reads the primary header of `source` (a file, or a decompressed image:
 * byte_source.h) from byte 0 and
 * decides the plan.  The data sum is DATASUM's value when the header has a
 * valid one: the data unit is then not read.  Without it the data unit
 * (its length from BITPIX, NAXISn, PCOUNT and GCOUNT) is summed once; a
 * CHECKSUM that then covers the header alone, as some writers make it when
 * there is no DATASUM, counts as verified with a data sum of 0.
 * Returns 0, or -1 with errno on a read error or a header without END. */
int fits_checksum_prepare(const struct byte_source *source, struct fits_checksum_plan *plan);

/* The same for the HDU whose header starts at byte `hdu_offset` of
 * `source` (an extension's XTENSION card): its header and its own data
 * unit. */
int fits_checksum_prepare_at(const struct byte_source *source, long long hdu_offset,
                             struct fits_checksum_plan *plan);

/* fits_checksum_prepare() for a header already read: `header` holds the
 * file's first `length` bytes, through the END card's block at least.  The
 * data unit is read from `source` only when there is no valid DATASUM. */
int fits_checksum_prepare_header(const struct byte_source *source, const unsigned char *header,
                                 size_t length, struct fits_checksum_plan *plan);

/* The same for the header of the HDU that starts at byte `hdu_offset`. */
int fits_checksum_prepare_header_at(const struct byte_source *source, long long hdu_offset,
                                    const unsigned char *header, size_t length,
                                    struct fits_checksum_plan *plan);

/* Whether planning for the header (`length` bytes, through END) reads its
 * data unit: it has a CHECKSUM card but no valid DATASUM.  A reader that
 * holds only headers (a gzip file's view) then fetches the data first. */
int fits_checksum_plan_needs_data(const unsigned char *header, size_t length);

/* After the edit: rewrites the value of the first CHECKSUM card of the
 * header of `fd` so that the HDU verifies again with the plan's data sum.
 * Does nothing unless the plan is fits_checksum_verified.  Returns 0, or -1
 * with errno. */
int fits_checksum_update(int fd, const struct fits_checksum_plan *plan);

/* The same for the HDU whose header starts at byte `hdu_offset`. */
int fits_checksum_update_at(int fd, long long hdu_offset, const struct fits_checksum_plan *plan);

/* The same on a header in memory (`length` bytes through the END card's
 * block), so that a header written in one piece carries its new CHECKSUM.
 * Returns 0, or -1 with errno (ENODATA: no END; EINVAL: no CHECKSUM value
 * to rewrite). */
int fits_checksum_update_header(unsigned char *header, size_t length,
                                const struct fits_checksum_plan *plan);

/* ---- Verifying whole files ----
 *
 * fits_verify_file reads a file once, from its first byte to its last, in
 * sequence, and judges every HDU as it passes: its CHECKSUM (the HDU sums
 * to -0), its DATASUM (the data unit, fill included, sums to the value),
 * and what is wrong with its bytes.  It never holds more than one header
 * and one buffer. */
enum fits_sum_verdict {
    fits_sum_missing,
    fits_sum_ok,
    fits_sum_bad,
    fits_sum_unchecked, /* present, but what it sums is not at hand (images only) */
    fits_sum_unverifiable /* ZHECKSUM present, its image's data proven by ZDATASUM, but
                             no known way of rebuilding the image's header verifies it */
};

#define FITS_VERIFY_NOT_FITS 0x01      /* the file does not begin with SIMPLE */
#define FITS_VERIFY_NO_END 0x02        /* the file ends before the header's END */
#define FITS_VERIFY_NOT_TEXT 0x04      /* a header block holds a byte outside printable ASCII */
#define FITS_VERIFY_DATA_SHORT 0x08    /* the file ends before the data unit (and its fill) */
#define FITS_VERIFY_FILL_NOT_ZERO 0x10 /* fill after the data not zeros (an ASCII table's: blanks) */
#define FITS_VERIFY_TRAILING 0x20      /* bytes after the last HDU that begin no HDU */
#define FITS_VERIFY_NO_LAYOUT 0x40     /* the header does not say its data unit's length */
#define FITS_VERIFY_TRUNCATED 0x80     /* the file ends inside a header, part of a block in */
#define FITS_VERIFY_TILED_IMPOSSIBLE 0x100 /* a tile-compressed image's cards describe
                                              no image that could be (fits_tiles.h);
                                              set by the caller that judges the image */

struct fits_hdu_verdict {
    int hdu;                          /* 0: the primary */
    long long offset;                 /* its header's first byte */
    enum fits_sum_verdict checksum;   /* missing: no CHECKSUM card */
    enum fits_sum_verdict datasum;    /* missing: no DATASUM card, or one without a value */
    unsigned problems;                /* FITS_VERIFY_ bits */
    int tiled_image;                  /* its header has ZIMAGE = T (fits_tiled.h) */
};

/* Reads `source` (a file: byte_source.h) from byte 0 to its end with reads of up to
 * `buffer_length` bytes into `buffer` (at least one block; what is past
 * the last whole block is not used), and hands each HDU's verdict to
 * `each` in order.  A problem that ends the reading (no END, a header cut
 * short, data cut short, trailing bytes, no layout) is the last
 * verdict's.  Returns 0, or -1 with errno when a read fails (the verdicts
 * handed on stand), or EINVAL for a buffer shorter than a block. */
int fits_verify_file(const struct byte_source *source, unsigned char *buffer,
                     size_t buffer_length,
                     void (*each)(void *context, const struct fits_hdu_verdict *verdict),
                     void *context);

/* The same over bytes that come in sequence from `read`, which fills
 * `length` bytes (fewer only where the bytes end; *got says how many) and
 * returns 0, or -1 with errno: a compressed file's plain bytes, say. */
int fits_verify_stream(int (*read)(void *source, unsigned char *bytes, size_t length, size_t *got),
                       void *source, unsigned char *buffer, size_t buffer_length,
                       void (*each)(void *context, const struct fits_hdu_verdict *verdict),
                       void *context);

/* The verdicts on the ZHECKSUM and ZDATASUM of the image that the
 * tile-compressed table with header `table_header` (`length` bytes, whole
 * blocks through END) holds, given the image's data sum (`image_datasum`,
 * from fits_tiles.h; null when the tiles could not give it: then a sum
 * present is fits_sum_unchecked).  ZHECKSUM is judged on the image's
 * header as funpack restores it, and where that fails on each way astropy
 * sums it (fits_tiled_ways): each writer's ZHECKSUM then verifies, and
 * *way says which way did.  Where none does but ZDATASUM proves the
 * pixels, ZHECKSUM is fits_sum_unverifiable.  Returns 0, or -1 with errno
 * (ENOMEM). */
int fits_checksum_judge_image(const unsigned char *table_header, size_t length,
                              const uint32_t *image_datasum, enum fits_sum_verdict *checksum,
                              enum fits_sum_verdict *datasum, enum fits_tiled_comments *way);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FITS_CHECKSUM_H */
