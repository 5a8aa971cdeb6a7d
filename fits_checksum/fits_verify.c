/* Verifying whole files: every HDU's CHECKSUM and DATASUM judged in one
 * pass over the file's bytes, from a descriptor or any reader of bytes
 * (a gzip stream), as fits_checksum.h describes. */
#include "fits_checksum.h"
#include "fits_header_facts.h"

#include "byte_source.h"
#include "fits_header.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* ---- Verifying whole files ----
 *
 * The file goes by block by block, each HDU a header (blocks up to the
 * one with END, each of printable ASCII, summed and noted as the plan's
 * scan notes them) and then its data unit (the blocks the layout says,
 * summed, the fill after the data checked).  An HDU's verdict waits
 * until the next block shows whether another HDU begins there: bytes
 * that begin none are trailing, a problem of the last HDU. */

struct verify_run {
    void (*each)(void *context, const struct fits_hdu_verdict *verdict);
    void *context;
    struct fits_hdu_verdict verdict; /* of the HDU being read */
    int pending;                     /* its verdict is not handed on yet */
    int started;                     /* an HDU has begun */
    struct header_facts facts;
    int in_header;                   /* else in its data unit */
    long long header_blocks;
    long long data_length;           /* without the fill */
    long long data_left;             /* bytes of data and fill still to come */
    uint32_t datasum;
    int ascii_table;                 /* XTENSION = 'TABLE': fill is blanks */
    long long offset;                /* of the next block */
    int stopped;
};

static int is_header_text(const unsigned char *block)
{
    for (size_t i = 0; i < FITS_BLOCK_LENGTH; ++i)
        if (block[i] < 0x20 || block[i] > 0x7e)
            return 0;
    return 1;
}

static void hand_on_verdict(struct verify_run *run)
{
    if (run->pending)
        run->each(run->context, &run->verdict);
    run->pending = 0;
}

/* The sums' verdicts, from what was summed. */
static void judge_sums(struct verify_run *run)
{
    struct fits_hdu_verdict *v = &run->verdict;
    const struct header_facts *f = &run->facts;
    /* A DATASUM without a value (a placeholder some writers leave) claims
     * nothing, as CFITSIO reads it. */
    v->datasum = !f->datasum_seen || f->datasum_blank ? fits_sum_missing
                 : f->has_datasum && f->datasum == run->datasum ? fits_sum_ok
                                                                : fits_sum_bad;
    v->tiled_image = f->tiled_image;
    v->checksum = !f->has_checksum ? fits_sum_missing
                  : fits_sum_add(f->sum, run->datasum) == 0xffffffffu ? fits_sum_ok
                                                                      : fits_sum_bad;
}

/* The HDU ends: its verdict waits for the next block. */
static void finish_hdu(struct verify_run *run)
{
    judge_sums(run);
    run->pending = 1;
    run->in_header = 1;
    run->header_blocks = 0;
}

/* The reading ends in this HDU, with its problem. */
static void stop_with(struct verify_run *run, unsigned problem)
{
    judge_sums(run);
    run->verdict.problems |= problem;
    run->pending = 1;
    run->stopped = 1;
}

static void begin_hdu(struct verify_run *run)
{
    int number = run->started ? run->verdict.hdu + 1 : 0;
    memset(&run->verdict, 0, sizeof run->verdict);
    run->verdict.hdu = number;
    run->verdict.offset = run->offset;
    run->started = 1;
    run->pending = 1;
    fits_header_facts_start(&run->facts);
    run->datasum = 0;
    run->ascii_table = 0;
}

/* One header block. */
static void header_block(struct verify_run *run, const unsigned char *block)
{
    if (run->header_blocks == 0) {
        int first = run->offset == 0;
        int begins = first ? memcmp(block, "SIMPLE  =", 9) == 0
                           : memcmp(block, "XTENSION=", 9) == 0;
        if (!first && !begins) {
            run->verdict.problems |= FITS_VERIFY_TRAILING;
            run->stopped = 1;
            return;
        }
        hand_on_verdict(run);
        begin_hdu(run);
        if (!begins) {
            run->verdict.problems |= FITS_VERIFY_NOT_FITS;
            run->stopped = 1;
            return;
        }
        run->ascii_table = memcmp(block + 10, "'TABLE   '", 10) == 0;
    }
    if (!is_header_text(block))
        run->verdict.problems |= FITS_VERIFY_NOT_TEXT;
    int end_found = fits_header_facts_scan_block(block, run->header_blocks * FITS_BLOCK_LENGTH, &run->facts);
    ++run->header_blocks;
    if (!end_found)
        return;
    run->data_length = fits_header_layout_data_length(&run->facts.layout);
    if (run->data_length < 0) {
        stop_with(run, FITS_VERIFY_NO_LAYOUT);
        return;
    }
    run->data_left = fits_header_whole_blocks(run->data_length);
    run->in_header = 0;
    if (run->data_left == 0)
        finish_hdu(run);
}

/* The data unit's last block: the fill after the data is checked. */
static void last_data_block(struct verify_run *run, const unsigned char *block)
{
    long long data_here = run->data_length % FITS_BLOCK_LENGTH;
    if (data_here > 0) {
        unsigned char fill = run->ascii_table ? ' ' : 0;
        for (long long i = data_here; i < FITS_BLOCK_LENGTH; ++i)
            if (block[i] != fill) {
                run->verdict.problems |= FITS_VERIFY_FILL_NOT_ZERO;
                break;
            }
    }
    run->datasum = fits_sum_bytes(run->datasum, block, FITS_BLOCK_LENGTH);
    run->data_left = 0;
    finish_hdu(run);
}

/* `length` bytes of whole blocks, in sequence. */
static void verify_blocks(struct verify_run *run, const unsigned char *bytes, size_t length)
{
    size_t at = 0;
    while (at < length && !run->stopped) {
        if (run->in_header) {
            header_block(run, bytes + at);
            at += FITS_BLOCK_LENGTH;
            run->offset += FITS_BLOCK_LENGTH;
            continue;
        }
        /* The data unit's blocks before its last are summed in one run. */
        size_t whole = length - at;
        long long before_last = run->data_left - FITS_BLOCK_LENGTH;
        if ((long long)whole > before_last)
            whole = (size_t)before_last;
        if (whole > 0) {
            run->datasum = fits_sum_bytes(run->datasum, bytes + at, whole);
            run->data_left -= (long long)whole;
        } else {
            last_data_block(run, bytes + at);
            whole = FITS_BLOCK_LENGTH;
        }
        at += whole;
        run->offset += (long long)whole;
    }
}

/* Where the file ends: `tail` bytes (less than a block) after the whole
 * blocks. */
static void verify_end(struct verify_run *run, const unsigned char *tail, size_t tail_length)
{
    if (run->stopped)
        return;
    /* A last block cut short that begins as an HDU must begin there is
     * a header cut short, not bytes of another kind. */
    int begins = tail_length >= 9 && memcmp(tail, run->started ? "XTENSION=" : "SIMPLE  =", 9) == 0;
    if (!run->started) {
        begin_hdu(run);
        run->verdict.problems |= begins ? FITS_VERIFY_TRUNCATED : FITS_VERIFY_NOT_FITS;
    } else if (!run->in_header) {
        /* The data cut short: what there is is summed as the sums go. */
        unsigned char last[4] = {0, 0, 0, 0};
        size_t whole = tail_length - tail_length % 4;
        run->datasum = fits_sum_bytes(run->datasum, tail, whole);
        memcpy(last, tail + whole, tail_length - whole);
        run->datasum = fits_sum_bytes(run->datasum, last, 4);
        stop_with(run, FITS_VERIFY_DATA_SHORT);
    } else if (run->header_blocks > 0) {
        stop_with(run, tail_length > 0 ? FITS_VERIFY_TRUNCATED : FITS_VERIFY_NO_END);
    } else if (begins) {
        hand_on_verdict(run);
        begin_hdu(run);
        run->verdict.problems |= FITS_VERIFY_TRUNCATED;
    } else if (tail_length > 0) {
        run->verdict.problems |= FITS_VERIFY_TRAILING;
    }
}

int fits_verify_stream(int (*read)(void *source, unsigned char *bytes, size_t length, size_t *got),
                       void *source, unsigned char *buffer, size_t buffer_length,
                       void (*each)(void *context, const struct fits_hdu_verdict *verdict),
                       void *context)
{
    struct verify_run run;
    memset(&run, 0, sizeof run);
    run.each = each;
    run.context = context;
    run.in_header = 1;
    buffer_length -= buffer_length % FITS_BLOCK_LENGTH;
    if (buffer_length == 0) { /* no block would ever be read: the loop would not end */
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        size_t got = 0;
        if (read(source, buffer, buffer_length, &got) != 0) {
            int error = errno;
            hand_on_verdict(&run);
            errno = error;
            return -1;
        }
        size_t whole = got - got % FITS_BLOCK_LENGTH;
        verify_blocks(&run, buffer, whole);
        if (got < buffer_length || run.stopped) {
            if (got < buffer_length)
                verify_end(&run, buffer + whole, got - whole);
            break;
        }
    }
    hand_on_verdict(&run);
    return 0;
}

/* The source read from its first byte, in sequence. */
struct in_sequence {
    const struct byte_source *source;
    long long offset;
};

static int read_in_sequence(void *reader, unsigned char *bytes, size_t length, size_t *got)
{
    struct in_sequence *in = reader;
    if (byte_source_read_at(in->source, bytes, length, in->offset, got) != 0)
        return -1;
    in->offset += (long long)*got;
    return 0;
}

int fits_verify_file(const struct byte_source *source, unsigned char *buffer,
                     size_t buffer_length,
                     void (*each)(void *context, const struct fits_hdu_verdict *verdict),
                     void *context)
{
    /* One pass from the start: the kernel may read far ahead. */
    if (source->fd >= 0)
        (void)posix_fadvise(source->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct in_sequence in = {source, 0};
    return fits_verify_stream(read_in_sequence, &in, buffer, buffer_length, each, context);
}
