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
    (void)gzip_view_kind_name(gzip_view_sniff(fd));
    const struct gzip_view_request requests[] = {
        {0, 0, NULL}, {GZIP_VIEW_EVERY_HDU, 0, NULL}, {1, 1, NULL}, {GZIP_VIEW_EVERY_HDU, 0,
                                                                       first_header_only}};
    for (size_t i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
        struct gzip_view_facts facts;
        int view = gzip_view_open(fd, &requests[i], &facts);
        refused_or_read(view, &facts);
        if (view >= 0)
            close(view);
    }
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
