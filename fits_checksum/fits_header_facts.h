/* What a pass over an HDU's header finds, for the checksum's plans
 * (fits_checksum.c) and the whole-file verifier (fits_verify.c): private
 * to this module. */
#ifndef FITS_HEADER_FACTS_H
#define FITS_HEADER_FACTS_H

#include "fits_header.h"

#include <stdint.h>

/* What a pass over an HDU's header finds. */
struct header_facts {
    long long length;          /* bytes to the end of the END card's block */
    int has_checksum;          /* a CHECKSUM card was found */
    long long checksum_offset; /* its value's first character; -1: not 16 characters */
    uint32_t sum;              /* the header as it stands */
    uint32_t sum_zeroed;       /* the same with CHECKSUM's value as 16 '0' */
    int datasum_seen;          /* a DATASUM card came: only the first counts */
    int has_datasum;           /* ... and holds a valid unsigned 32-bit number */
    int datasum_blank;         /* ... or no value at all (nothing, or a blank string) */
    int tiled_image;           /* ZIMAGE = T: a tile-compressed image's table */
    uint32_t datasum;
    struct fits_header_layout layout; /* the data unit's extent */
};

/* Facts before any card: no CHECKSUM, no DATASUM, sums 0. */
void fits_header_facts_start(struct header_facts *f);

/* Notes the cards of one header block at `offset` (bytes from the HDU's
 * start) and adds it to both sums.  Returns 1 when it holds the END card. */
int fits_header_facts_scan_block(const unsigned char *bytes, long long offset,
                                 struct header_facts *f);

#endif
