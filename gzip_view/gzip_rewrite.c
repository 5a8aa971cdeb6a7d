/* Rewriting a gzip file whose FITS header was edited: the plain bytes
 * inflated as they come (gzip_view's stream), the header replaced, and
 * the result deflated on both cores as one gzip member that keeps the old
 * member's header fields.  What gzip_view.h says of gzip_view_rewrite is
 * the contract; the pieces and their dictionaries are described there. */
#define _GNU_SOURCE
#include "gzip_view.h"
#include "file_io.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

/* Plain bytes are read from the old member this much at a time. */
#define PIECE ((size_t)1 << 18)

#define WORKERS 2
#define DICTIONARY ((size_t)32768)

/* One piece of plain bytes, deflated on its own. */
struct piece {
    const unsigned char *plain;
    size_t length;
    const unsigned char *dictionary;  /* the 32 KiB before it (fewer at the start) */
    size_t dictionary_length;
    int last;                         /* it ends the stream */
    int level;
    unsigned char *out;               /* its deflate blocks */
    size_t out_length, out_capacity;
    uLong crc;
    int failed;
};

static void *deflate_piece(void *argument)
{
    struct piece *p = argument;
    z_stream z;
    memset(&z, 0, sizeof z);
    p->failed = 1;
    p->crc = crc32(0L, p->plain, (uInt)p->length);
    /* -15: raw deflate, the member's header and trailer being ours. */
    if (deflateInit2(&z, p->level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return NULL;
    if (p->dictionary_length > 0 &&
        deflateSetDictionary(&z, p->dictionary, (uInt)p->dictionary_length) != Z_OK) {
        deflateEnd(&z);
        return NULL;
    }
    /* The bound, and room for the empty stored block a sync flush ends with. */
    size_t need = deflateBound(&z, (uLong)p->length) + 64;
    if (need > p->out_capacity) {
        unsigned char *grown = realloc(p->out, need);
        if (grown == NULL) {
            deflateEnd(&z);
            return NULL;
        }
        p->out = grown;
        p->out_capacity = need;
    }
    z.next_in = (unsigned char *)p->plain;
    z.avail_in = (uInt)p->length;
    z.next_out = p->out;
    z.avail_out = (uInt)p->out_capacity;
    /* A sync flush ends the piece on a byte boundary without ending the
     * stream: the next piece's blocks follow it as if one deflate had made
     * them. */
    int status = deflate(&z, p->last ? Z_FINISH : Z_SYNC_FLUSH);
    int done = p->last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
    if (done && z.avail_out > 0) {
        p->out_length = p->out_capacity - z.avail_out;
        p->failed = 0;
    }
    deflateEnd(&z);
    return NULL;
}

/* The plain bytes of the new file, gathered into batches of pieces that
 * are deflated at once and written in order. */
struct deflater {
    int out_fd;
    long long written;                 /* compressed bytes written */
    int level;
    unsigned char *batch;              /* DICTIONARY bytes of what went before, then the batch */
    size_t dictionary_length;          /* of those DICTIONARY bytes, how many hold bytes */
    size_t filled;                     /* plain bytes in the batch */
    struct piece pieces[WORKERS];
    uLong crc;
    unsigned long long plain_length;
};

/* Deflates the batch's pieces (each on its own thread but the first),
 * writes them in order, and keeps the batch's last 32 KiB as the next
 * one's dictionary. */
static int flush_batch(struct deflater *d, int last)
{
    unsigned char *start = d->batch + DICTIONARY;
    size_t count = (d->filled + GZIP_VIEW_PIECE - 1) / GZIP_VIEW_PIECE;
    if (count == 0)
        count = last ? 1 : 0; /* the stream's end: one empty final piece */
    if (count == 0)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        struct piece *p = &d->pieces[i];
        size_t from = i * GZIP_VIEW_PIECE;
        p->plain = start + from;
        p->length = d->filled - from < GZIP_VIEW_PIECE ? d->filled - from : GZIP_VIEW_PIECE;
        if (i == 0) {
            p->dictionary = start - d->dictionary_length;
            p->dictionary_length = d->dictionary_length;
        } else {
            p->dictionary = p->plain - DICTIONARY;
            p->dictionary_length = DICTIONARY;
        }
        p->last = last && i == count - 1;
        p->level = d->level;
    }
    pthread_t threads[WORKERS];
    int started[WORKERS] = {0};
    for (size_t i = 1; i < count; ++i)
        started[i] = pthread_create(&threads[i], NULL, deflate_piece, &d->pieces[i]) == 0;
    deflate_piece(&d->pieces[0]);
    for (size_t i = 1; i < count; ++i) {
        if (started[i])
            pthread_join(threads[i], NULL);
        else
            deflate_piece(&d->pieces[i]); /* no thread to be had: here, then */
    }
    for (size_t i = 0; i < count; ++i) {
        struct piece *p = &d->pieces[i];
        if (p->failed) {
            errno = ENOMEM;
            return -1;
        }
        if (file_io_write_all(d->out_fd, p->out, p->out_length, d->written) != 0)
            return -1;
        d->written += (long long)p->out_length;
        d->crc = crc32_combine(d->crc, p->crc, (z_off_t)p->length);
        d->plain_length += p->length;
    }
    /* The dictionary of the next batch: the last 32 KiB before it. */
    size_t keep = d->dictionary_length + d->filled < DICTIONARY ? d->dictionary_length + d->filled
                                                                : DICTIONARY;
    memmove(d->batch + DICTIONARY - keep, start + d->filled - keep, keep);
    d->dictionary_length = keep;
    d->filled = 0;
    return 0;
}

static int deflate_bytes(struct deflater *d, const unsigned char *bytes, size_t length)
{
    const size_t batch_length = WORKERS * GZIP_VIEW_PIECE;
    while (length > 0) {
        size_t n = batch_length - d->filled < length ? batch_length - d->filled : length;
        memcpy(d->batch + DICTIONARY + d->filled, bytes, n);
        d->filled += n;
        bytes += n;
        length -= n;
        if (d->filled == batch_length && flush_batch(d, 0) != 0)
            return -1;
    }
    return 0;
}

/* The gzip member's header (RFC 1952): the old one's MTIME, FEXTRA, FNAME,
 * FCOMMENT and OS, XFL for the level. */
static int write_member_header(struct deflater *d, const struct gzip_view_facts *facts)
{
    size_t name = facts->has_name ? strnlen(facts->name, sizeof facts->name) : 0;
    size_t comment = facts->has_comment ? strnlen(facts->comment, sizeof facts->comment) : 0;
    size_t extra = facts->has_extra ? facts->extra_length : 0;
    unsigned char *header = malloc(10 + 2 + extra + name + 1 + comment + 1);
    if (header == NULL) {
        errno = ENOMEM;
        return -1;
    }
    size_t length = 10;
    header[0] = 0x1f;
    header[1] = 0x8b;
    header[2] = 8; /* deflate */
    header[3] = (unsigned char)((facts->has_extra ? 0x04 : 0) | (facts->has_name ? 0x08 : 0) |
                                (facts->has_comment ? 0x10 : 0));
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (unsigned char)(facts->mtime >> (8 * i));
    header[8] = d->level == 9 ? 2 : d->level == 1 ? 4 : 0;
    header[9] = facts->os;
    if (facts->has_extra) {
        header[length++] = (unsigned char)(extra & 0xff);
        header[length++] = (unsigned char)(extra >> 8);
        memcpy(header + length, facts->extra, extra);
        length += extra;
    }
    if (facts->has_name) {
        memcpy(header + length, facts->name, name);
        header[length + name] = '\0';
        length += name + 1;
    }
    if (facts->has_comment) {
        memcpy(header + length, facts->comment, comment);
        header[length + comment] = '\0';
        length += comment + 1;
    }
    int result = file_io_write_all(d->out_fd, header, length, 0);
    free(header);
    if (result != 0)
        return -1;
    d->written = (long long)length;
    return 0;
}

static int write_member_trailer(struct deflater *d)
{
    unsigned char trailer[8];
    for (int i = 0; i < 4; ++i) {
        trailer[i] = (unsigned char)(d->crc >> (8 * i));
        trailer[4 + i] = (unsigned char)(d->plain_length >> (8 * i));
    }
    if (file_io_write_all(d->out_fd, trailer, sizeof trailer, d->written) != 0)
        return -1;
    d->written += 8;
    return 0;
}

/* The plain bytes of the old file, the header at `offset` replaced, into
 * the deflater. */
static int pass_edited(struct gzip_view_stream *s, struct deflater *d, unsigned char *plain,
                       long long offset, long long old_length, const void *header,
                       size_t new_length)
{
    long long at = 0;
    int header_written = 0;
    for (;;) {
        long long n = gzip_view_stream_read(s, plain, PIECE);
        if (n < 0)
            return -1;
        for (long long i = 0; i < n;) {
            long long here = at + i;
            if (!header_written && here >= offset) {
                if (deflate_bytes(d, header, new_length) != 0)
                    return -1;
                header_written = 1;
            }
            long long take;
            if (here < offset) {
                take = n - i < offset - here ? n - i : offset - here;
                if (deflate_bytes(d, plain + i, (size_t)take) != 0)
                    return -1;
            } else if (here < offset + old_length) {
                take = n - i < offset + old_length - here ? n - i : offset + old_length - here;
            } else {
                take = n - i;
                if (deflate_bytes(d, plain + i, (size_t)take) != 0)
                    return -1;
            }
            i += take;
        }
        at += n;
        if (n == 0)
            break;
    }
    if (!header_written && at == offset && old_length == 0)
        return deflate_bytes(d, header, new_length);
    if (!header_written || at < offset + old_length) {
        errno = EINVAL; /* the header to replace is not within the file */
        return -1;
    }
    return 0;
}

int gzip_view_rewrite(int in_fd, int out_fd, long long offset, long long old_length,
                      const void *header, size_t new_length, struct gzip_view_facts *facts)
{
    struct gzip_view_stream *s = gzip_view_stream_open(in_fd, facts);
    if (s == NULL)
        return -1;
    struct deflater d;
    memset(&d, 0, sizeof d);
    d.out_fd = out_fd;
    d.crc = crc32(0L, Z_NULL, 0);
    unsigned char *plain = malloc(PIECE);
    d.batch = malloc(DICTIONARY + WORKERS * GZIP_VIEW_PIECE);
    int result = -1;
    if (plain == NULL || d.batch == NULL) {
        errno = ENOMEM;
    } else {
        /* The old member's header (and so the level its XFL names) is read
         * with its first plain byte: a first look, then the pass from the
         * start on a fresh stream. */
        long long peek = gzip_view_stream_read(s, plain, 1);
        gzip_view_stream_close(s);
        s = NULL;
        if (peek >= 0 && facts->header_cut) {
            /* A rewrite keeps the gzip header's fields whole, or is not made. */
            facts->refusal = "the gzip header's file name or comment is longer than a rewrite "
                             "keeps (1023 and 4095 bytes)";
            errno = EBADMSG;
        } else if (peek >= 0) {
            struct gzip_view_facts old = *facts;
            d.level = old.level_hint != 0 ? old.level_hint : 6;
            s = gzip_view_stream_open(in_fd, facts);
            if (s != NULL && write_member_header(&d, &old) == 0 &&
                pass_edited(s, &d, plain, offset, old_length, header, new_length) == 0 &&
                flush_batch(&d, 1) == 0 && write_member_trailer(&d) == 0)
                result = 0;
        }
    }
    int error = errno;
    gzip_view_stream_close(s);
    free(plain);
    free(d.batch);
    for (int i = 0; i < WORKERS; ++i)
        free(d.pieces[i].out);
    errno = error;
    return result;
}
