/* The whole-file verifier on arbitrary bytes, read through a buffer of two
 * blocks so that HDUs straddle its reads: every verdict comes in order,
 * HDU numbers rising from 0, and nothing crashes or reads out of bounds. */
#include "fits_checksum.h"

#include <stdint.h>
#include <stdlib.h>

struct seen {
    int next_hdu;
};

static void each(void *context, const struct fits_hdu_verdict *verdict)
{
    struct seen *seen = context;
    if (verdict->hdu != seen->next_hdu)
        abort();
    seen->next_hdu = verdict->hdu + 1;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* The bytes as a memory image: the verifier reads any byte source. */
    struct byte_source source = {0};
    byte_source_of_memory(&source);
    if (byte_source_hold(&source, 0, data, size) != 0)
        abort();
    unsigned char buffer[2 * FITS_BLOCK_LENGTH];
    struct seen seen = {0};
    if (fits_verify_file(&source, buffer, sizeof buffer, each, &seen) != 0)
        abort();
    if (seen.next_hdu == 0)
        abort(); /* every file has a verdict, if only "not FITS" */
    byte_source_free(&source);
    return 0;
}
