/* The tiles on arbitrary bytes: each compressed image of the file is
 * summed and judged (its header restored both ways), and the bytes are
 * also fed to the RICE_1 and PLIO_1 decoders raw.  Nothing may crash, read
 * out of bounds or fail for anything but a read. */
#include "fits_checksum.h"
#include "fits_header.h"
#include "fits_tiled.h"
#include "fits_tiles.h"

#include <stdint.h>
#include <stdlib.h>

static void decode_raw(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    int32_t pixels[512];
    size_t count = data[0] % 512 + 1;
    static const int widths[] = {1, 2, 4};
    (void)fits_tiles_rice_decode(data + 2, size - 2, widths[data[1] % 3], data[1] / 3 % 64 + 1,
                                 pixels, count);
    (void)fits_tiles_plio_decode(data + 2, size - 2, pixels, count);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decode_raw(data, size);
    /* The bytes as a memory image, as a gzip file's view gives them. */
    struct byte_source source = {0};
    byte_source_of_memory(&source);
    if (byte_source_hold(&source, 0, data, size) != 0)
        abort();
    struct fits_hdu_walk walk = {0};
    walk.source = &source;
    while (fits_header_next_hdu(&walk) == 1) {
        size_t length = (size_t)walk.length;
        if (!fits_tiled_is_image(walk.header, length))
            continue;
        enum fits_tiles_outcome outcome;
        uint32_t datasum;
        if (fits_tiles_image_sum(&source, walk.offset + walk.length, walk.header, length, &outcome,
                                 &datasum) != 0)
            abort();
        enum fits_sum_verdict checksum, sum;
        enum fits_tiled_comments way;
        if (fits_checksum_judge_image(walk.header, length,
                                      outcome == fits_tiles_summed ? &datasum : NULL, &checksum,
                                      &sum, &way) != 0)
            abort();
        struct fits_checksum_plan plan;
        if (fits_checksum_prepare_header_at(&source, walk.offset, walk.header, length, &plan) == 0)
            (void)fits_checksum_update_header(walk.header, length, &plan);
    }
    fits_header_walk_free(&walk);
    byte_source_free(&source);
    return 0;
}
