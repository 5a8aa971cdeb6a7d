/* The gzip view on arbitrary bytes (mostly gzip streams a mutation away
 * from a .fits.gz): views of headers through the primary and through
 * every HDU, with and without data; the plain stream; and a rewrite with
 * the first block replaced.  Nothing may crash or read out of bounds;
 * every failure is a refusal with its reason, or an error with errno. */
#define _GNU_SOURCE
#include "fits_header.h"
#include "gzip_view.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int first_header_only(const unsigned char *header, size_t length)
{
    return length > 0 && header[0] == 'S';
}

static void refused_or_read(int result, const struct gzip_view_facts *facts)
{
    if (result < 0 && errno == EBADMSG && facts->refusal == NULL)
        abort(); /* a refusal always says why */
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("gzip_view_fuzz", 0);
    if (fd < 0)
        abort();
    if (size > 0 && write(fd, data, size) != (ssize_t)size)
        abort();
    /* The file read as the programs read it: its first block held, or not. */
    struct byte_source file = {0}, file_started = {0};
    byte_source_of_file(&file, fd);
    if (byte_source_of_file_start(&file_started, fd, FITS_BLOCK_LENGTH, (long long)size) != 0)
        abort();
    (void)gzip_view_kind_name(gzip_view_sniff(&file_started));
    const struct gzip_view_request requests[] = {
        {0, 0, NULL}, {GZIP_VIEW_EVERY_HDU, 0, NULL}, {1, 1, NULL}, {GZIP_VIEW_EVERY_HDU, 0,
                                                                       first_header_only}};
    for (size_t i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
        struct gzip_view_facts facts;
        struct byte_source view = {0};
        int result = gzip_view_open(i % 2 ? &file : &file_started, &requests[i], &facts, &view);
        refused_or_read(result, &facts);
        /* Every header of the view walked, as a reader of it walks them. */
        struct fits_hdu_walk walk = {0};
        walk.source = &view;
        while (result == 0 && fits_header_next_hdu(&walk) == 1)
            ;
        fits_header_walk_free(&walk);
        byte_source_free(&view);
    }
    byte_source_free(&file_started);
    struct gzip_view_facts facts;
    struct gzip_view_stream *stream = gzip_view_stream_open(fd, &facts);
    if (stream != NULL) {
        unsigned char piece[4096];
        long long n;
        while ((n = gzip_view_stream_read(stream, piece, sizeof piece)) > 0)
            ;
        refused_or_read((int)n, &facts);
        gzip_view_stream_close(stream);
    }
    int out = memfd_create("gzip_view_fuzz_out", 0);
    if (out < 0)
        abort();
    unsigned char header[FITS_BLOCK_LENGTH];
    memset(header, ' ', sizeof header);
    memcpy(header, "SIMPLE  =                    T", 30);
    memcpy(header + 80, "END", 3);
    int rewritten = gzip_view_rewrite(fd, out, 0, FITS_BLOCK_LENGTH, header, sizeof header, &facts);
    refused_or_read(rewritten, &facts);
    close(out);
    close(fd);
    return 0;
}
