/* A gzip-compressed FITS file read as the plain file it holds.
 *
 * The kind of a file is told by its first bytes.  The stream inflates one
 * gzip member and nothing after it, its CRC-32 and length checked at its
 * end, and names damage in a file's words rather than zlib's.  The view
 * walks the HDUs as the plain bytes pass and holds in a memory image
 * what its reader asks for: every header block, and the data units wanted
 * (or a data unit's sum standing in for it), so that memory is bounded by
 * the headers and what is kept, never by the file's size.
 *
 * Assumes one gzip member (as gzip and fpack write): more members, or bytes
 * after the member, are refused by name rather than read in part. */
#define _GNU_SOURCE
#include "gzip_view.h"

#include "file_io.h"
#include "fits_checksum.h"
#include "fits_header.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

/* Compressed bytes are read, and plain bytes made, this much at a time. */
#define PIECE ((size_t)1 << 18)

enum gzip_view_kind gzip_view_sniff(const struct byte_source *file)
{
    unsigned char magic[6] = {0};
    size_t got = 0;
    if (byte_source_read_at(file, magic, sizeof magic, 0, &got) != 0 || got < 2)
        return gzip_view_plain;
    if (magic[0] == 0x1f && magic[1] == 0x8b)
        return gzip_view_gzip;
    if (magic[0] == 0x1f && magic[1] == 0x9d)
        return gzip_view_compress;
    if (got >= 3 && memcmp(magic, "BZh", 3) == 0)
        return gzip_view_bzip2;
    if (got >= 6 && memcmp(magic, "\xfd" "7zXZ\0", 6) == 0)
        return gzip_view_xz;
    if (got >= 4 && memcmp(magic, "\x28\xb5\x2f\xfd", 4) == 0)
        return gzip_view_zstd;
    if (got >= 4 && memcmp(magic, "PK\x03\x04", 4) == 0)
        return gzip_view_zip;
    return gzip_view_plain;
}

const char *gzip_view_kind_name(enum gzip_view_kind kind)
{
    switch (kind) {
    case gzip_view_gzip: return "gzip";
    case gzip_view_bzip2: return "bzip2";
    case gzip_view_xz: return "xz";
    case gzip_view_compress: return "compress (.Z)";
    case gzip_view_zstd: return "zstd";
    case gzip_view_zip: return "zip";
    default: return "";
    }
}

/* ---- The stream ---- */

struct gzip_view_stream {
    const struct byte_source *file;  /* the compressed bytes: `own`, or the caller's */
    struct byte_source own;
    long long offset;          /* of the next compressed byte to read */
    z_stream z;
    gz_header header;
    unsigned char *in;         /* PIECE compressed bytes */
    size_t read_length;        /* the next read's */
    int ended;                 /* the member's end and trailer were read */
    struct gzip_view_facts *facts;
    unsigned char *plain;      /* PIECE plain bytes for a view, once one was made */
};

static int refuse(struct gzip_view_stream *s, const char *why)
{
    s->facts->refusal = why;
    errno = EBADMSG;
    return -1;
}

/* More compressed bytes into the input: 1, 0 at the file's end, -1. */
static int read_more(struct gzip_view_stream *s)
{
    /* (small reads first, doubling: a header needs a few kilobytes) */
    size_t got = 0, want = s->read_length;
    if (s->read_length < PIECE)
        s->read_length *= 2;
    if (byte_source_read_at(s->file, s->in, want, s->offset, &got) != 0)
        return -1;
    s->offset += (long long)got;
    s->z.next_in = s->in;
    s->z.avail_in = (uInt)got;
    return got > 0;
}

/* After the member's trailer: nothing may follow.  Another member (which
 * gzip itself reads as one stream) is refused too, since a rewrite would
 * make one member of it. */
static int check_nothing_follows(struct gzip_view_stream *s)
{
    if (s->z.avail_in == 0 && read_more(s) < 0)
        return -1;
    if (s->z.avail_in == 0)
        return 0;
    if (s->z.avail_in >= 2 && s->z.next_in[0] == 0x1f && s->z.next_in[1] == 0x8b)
        return refuse(s, "the file holds more than one gzip member (concatenated streams)");
    return refuse(s, "bytes follow the end of the gzip stream");
}

static void take_header_facts(struct gzip_view_stream *s)
{
    struct gzip_view_facts *f = s->facts;
    if (s->header.done != 1)
        return;
    f->mtime = (uint32_t)s->header.time;
    f->os = (unsigned char)s->header.os;
    f->level_hint = s->header.xflags == 2 ? 9 : s->header.xflags == 4 ? 1 : 0;
    f->has_name = s->header.name != Z_NULL;
    f->has_comment = s->header.comment != Z_NULL;
    f->has_extra = s->header.extra != Z_NULL;
    f->extra_length = f->has_extra ? s->header.extra_len : 0;
    /* (zlib writes no terminator when a field is longer than its room) */
    f->header_cut = (f->has_name && memchr(f->name, '\0', sizeof f->name) == NULL) ||
                    (f->has_comment && memchr(f->comment, '\0', sizeof f->comment) == NULL) ||
                    f->extra_length > sizeof f->extra;
}

/* A closed stream is kept, with its inflate state and buffers, for the
 * next open to take: a table over thousands of small .gz files would
 * otherwise spend more time taking memory from the system and giving it
 * back (a quarter of a megabyte per buffer, zlib's window, the pages
 * touched afresh each time) than inflating headers.  One spare at most, so
 * what is kept is what one stream takes; taking and parking it are atomic,
 * so threads never share one. */
static _Atomic(struct gzip_view_stream *) spare_stream;

static void destroy_stream(struct gzip_view_stream *s)
{
    inflateEnd(&s->z);
    byte_source_free(&s->own);
    free(s->in);
    free(s->plain);
    free(s);
}

/* Facts as no gzip header has given them yet.  The name, comment and
 * extra fields are left as they are: each counts only with its has_
 * flag, and zlib writes a field whole (or up to its room) when it gives
 * one.  Clearing all 70 KiB for each small file would cost more than its
 * header. */
static void reset_facts(struct gzip_view_facts *f)
{
    f->mtime = 0;
    f->has_name = 0;
    f->name[0] = '\0';
    f->has_comment = 0;
    f->comment[0] = '\0';
    f->has_extra = 0;
    f->extra_length = 0;
    f->header_cut = 0;
    f->level_hint = 0;
    f->os = 0;
    f->plain_length = -1;
    f->stopped_at = 0;
    f->refusal = NULL;
}

/* A new stream, or the spare made new: inflate state reset, buffers kept. */
static struct gzip_view_stream *take_stream(void)
{
    struct gzip_view_stream *s = atomic_exchange(&spare_stream, NULL);
    if (s != NULL) {
        if (inflateReset2(&s->z, 16 + 15) == Z_OK)
            return s;
        destroy_stream(s);
    }
    s = calloc(1, sizeof *s);
    unsigned char *in = malloc(PIECE);
    if (s == NULL || in == NULL) {
        free(s);
        free(in);
        errno = ENOMEM;
        return NULL;
    }
    s->in = in;
    /* 16 + 15: a gzip wrapper only, its CRC and length checked by zlib. */
    if (inflateInit2(&s->z, 16 + 15) != Z_OK) {
        free(in);
        free(s);
        errno = ENOMEM;
        return NULL;
    }
    return s;
}

/* A stream over the compressed bytes of `file`. */
static struct gzip_view_stream *open_stream(const struct byte_source *file,
                                            struct gzip_view_facts *facts)
{
    reset_facts(facts);
    struct gzip_view_stream *s = take_stream();
    if (s == NULL)
        return NULL;
    s->file = file;
    s->offset = 0;
    s->read_length = 16384;
    s->ended = 0;
    s->facts = facts;
    s->z.next_in = NULL;
    s->z.avail_in = 0;
    memset(&s->header, 0, sizeof s->header);
    s->header.name = (Bytef *)facts->name;
    s->header.name_max = sizeof facts->name;
    s->header.comment = (Bytef *)facts->comment;
    s->header.comm_max = sizeof facts->comment;
    s->header.extra = facts->extra;
    s->header.extra_max = sizeof facts->extra;
    inflateGetHeader(&s->z, &s->header);
    return s;
}

struct gzip_view_stream *gzip_view_stream_open(int fd, struct gzip_view_facts *facts)
{
    struct gzip_view_stream *s = open_stream(NULL, facts);
    if (s != NULL) {
        byte_source_of_file(&s->own, fd);
        s->file = &s->own;
    }
    return s;
}

/* zlib's word for a damaged stream in the words of a damaged gzip file:
 * its trailer's CRC-32 or length that the data does not match, or data
 * that does not inflate (zlib's own phrase kept after it). */
static const char *damage_named(const char *zlib_says)
{
    static _Thread_local char text[160];
    if (zlib_says == NULL)
        return "the compressed data is damaged";
    if (strcmp(zlib_says, "incorrect data check") == 0)
        return "the data does not match the CRC-32 its trailer records: the file is damaged";
    if (strcmp(zlib_says, "incorrect length check") == 0)
        return "the data is not the length its trailer records: the file is damaged";
    snprintf(text, sizeof text, "the compressed data is damaged (%s)", zlib_says);
    return text;
}

long long gzip_view_stream_read(struct gzip_view_stream *s, void *buffer, size_t length)
{
    if (s->ended || length == 0)
        return 0;
    s->z.next_out = buffer;
    s->z.avail_out = length > PIECE ? (uInt)PIECE : (uInt)length;
    uInt wanted = s->z.avail_out;
    while (s->z.avail_out == wanted) {
        if (s->z.avail_in == 0) {
            int more = read_more(s);
            if (more < 0)
                return -1;
            if (more == 0)
                return refuse(s, "the gzip stream is cut short");
        }
        int status = inflate(&s->z, Z_NO_FLUSH);
        take_header_facts(s);
        if (status == Z_STREAM_END) {
            s->ended = 1;
            s->facts->plain_length = (long long)s->z.total_out;
            if (check_nothing_follows(s) != 0)
                return -1;
            break;
        }
        if (status == Z_DATA_ERROR)
            return refuse(s, damage_named(s->z.msg));
        if (status == Z_MEM_ERROR) {
            errno = ENOMEM;
            return -1;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            return refuse(s, "the gzip stream is damaged");
    }
    return (long long)(wanted - s->z.avail_out);
}

void gzip_view_stream_close(struct gzip_view_stream *s)
{
    if (s == NULL)
        return;
    s->facts = NULL;
    struct gzip_view_stream *before = atomic_exchange(&spare_stream, s);
    if (before != NULL)
        destroy_stream(before);
}

/* ---- The view ---- */

/* The walk of the HDUs over the plain bytes as they pass. */
struct walk {
    struct byte_source *view;
    const struct gzip_view_request *request;
    long long at;              /* plain bytes passed */
    int hdu;                   /* the HDU being passed */
    int in_data;               /* else in a header (or what should be one) */
    int not_hdu;               /* the bytes where a header should begin are none */
    unsigned char *header;     /* the header so far, whole blocks */
    size_t header_length, header_capacity;
    unsigned char block[FITS_BLOCK_LENGTH];
    size_t block_used;
    long long data_left;       /* bytes of the data unit and its fill */
    long long keep_through;    /* the view's size when it stops early */
    int keep_data;             /* the data unit being passed is kept */
    int sum_data;              /* ... or stands in the view as its sum alone */
    long long data_start;      /* where that data unit begins */
    uint32_t sum;              /* its sum so far */
    unsigned char carry[4];    /* bytes of a word not summed yet */
    size_t carried;
    int done;                  /* nothing more is wanted */
};

/* Whether the END card is among the block's cards (the HDU's first card
 * never counts). */
static int block_ends_header(const unsigned char *block, int first_block)
{
    for (int c = first_block ? 1 : 0; c < FITS_CARDS_PER_BLOCK; ++c)
        if (fits_header_is_end(block + c * FITS_CARD_LENGTH))
            return 1;
    return 0;
}

/* Whether HDU `hdu` is the last one the view wants. */
static int through_reached(const struct walk *w, int hdu)
{
    return w->request->through_hdu != GZIP_VIEW_EVERY_HDU && hdu >= w->request->through_hdu;
}

/* Whether the data unit of the header just read is kept, whole or as its
 * sum. */
static void choose_data(struct walk *w, const unsigned char *header, size_t length)
{
    w->keep_data = w->request->with_data;
    w->sum_data = !w->keep_data && w->request->data_when != NULL &&
                  w->request->data_when(header, length);
    w->sum = 0;
    w->carried = 0;
}

/* `n` bytes of a data unit summed, in 32-bit words across the pieces. */
static void sum_data(struct walk *w, const unsigned char *bytes, size_t n)
{
    while (n > 0 && w->carried > 0) {
        w->carry[w->carried++] = *bytes++;
        --n;
        if (w->carried == 4) {
            w->sum = fits_sum_bytes(w->sum, w->carry, 4);
            w->carried = 0;
        }
    }
    size_t whole = n & ~(size_t)3;
    w->sum = fits_sum_bytes(w->sum, bytes, whole);
    memcpy(w->carry, bytes + whole, n - whole);
    w->carried = n - whole;
}

/* The data unit's stand-in: its sum as its first word, zeros (a hole)
 * after it.  A data unit is whole blocks, so its words are whole. */
static int write_sum_stand_in(struct walk *w)
{
    unsigned char word[4] = {(unsigned char)(w->sum >> 24), (unsigned char)(w->sum >> 16),
                             (unsigned char)(w->sum >> 8), (unsigned char)w->sum};
    return byte_source_hold(w->view, w->data_start, word, 4);
}

/* One whole header block at w->at - FITS_BLOCK_LENGTH. */
static int header_block(struct walk *w)
{
    int first = w->header_length == 0;
    if (first && !fits_header_begins_hdu(w->block, FITS_BLOCK_LENGTH, w->hdu)) {
        w->not_hdu = 1; /* trailing bytes: their first block is all a reader looks at */
        w->done = 1;
        w->keep_through = w->at;
        return 0;
    }
    if (w->header_length + FITS_BLOCK_LENGTH > FITS_HEADER_LONGEST) {
        w->done = 1; /* no END within any header's length: a reader says so */
        w->keep_through = w->at;
        return 0;
    }
    if (w->header_length + FITS_BLOCK_LENGTH > w->header_capacity) {
        size_t capacity = w->header_capacity == 0 ? 4 * FITS_BLOCK_LENGTH : 2 * w->header_capacity;
        unsigned char *grown = realloc(w->header, capacity);
        if (grown == NULL) {
            errno = ENOMEM;
            return -1;
        }
        w->header = grown;
        w->header_capacity = capacity;
    }
    memcpy(w->header + w->header_length, w->block, FITS_BLOCK_LENGTH);
    w->header_length += FITS_BLOCK_LENGTH;
    if (!block_ends_header(w->block, first))
        return 0;
    long long data = fits_header_data_length(w->header, w->header_length);
    choose_data(w, w->header, w->header_length);
    w->data_start = w->at;
    w->header_length = 0;
    if (data < 0) { /* no layout: nothing after it is an HDU */
        w->done = 1;
        w->keep_through = w->at;
        return 0;
    }
    w->data_left = fits_header_whole_blocks(data);
    w->in_data = w->data_left > 0;
    /* The last HDU wanted: done after its header, or after its data when
     * they are kept (a hole through them otherwise). */
    if (through_reached(w, w->hdu) && ((!w->keep_data && !w->sum_data) || !w->in_data)) {
        w->done = 1;
        w->keep_through = w->at + w->data_left;
    }
    if (!w->in_data)
        ++w->hdu;
    return 0;
}

/* Passes `length` plain bytes through the walk, writing what is kept:
 * every header block, and the data units kept. */
static int pass(struct walk *w, const unsigned char *bytes, size_t length)
{
    while (length > 0 && !w->done) {
        if (w->in_data) {
            size_t n = (long long)length < w->data_left ? length : (size_t)w->data_left;
            if (w->keep_data && byte_source_hold(w->view, w->at, bytes, n) != 0)
                return -1;
            if (w->sum_data)
                sum_data(w, bytes, n);
            w->at += (long long)n;
            w->data_left -= (long long)n;
            bytes += n;
            length -= n;
            if (w->data_left == 0) {
                if (w->sum_data && write_sum_stand_in(w) != 0)
                    return -1;
                w->in_data = 0;
                if (through_reached(w, w->hdu)) {
                    w->done = 1;
                    w->keep_through = w->at;
                }
                ++w->hdu;
            }
            continue;
        }
        size_t n = FITS_BLOCK_LENGTH - w->block_used;
        if (n > length)
            n = length;
        memcpy(w->block + w->block_used, bytes, n);
        if (byte_source_hold(w->view, w->at, bytes, n) != 0)
            return -1;
        w->block_used += n;
        w->at += (long long)n;
        bytes += n;
        length -= n;
        if (w->block_used == FITS_BLOCK_LENGTH) {
            w->block_used = 0;
            if (header_block(w) != 0)
                return -1;
        }
    }
    return 0;
}

int gzip_view_open(const struct byte_source *file, const struct gzip_view_request *request,
                   struct gzip_view_facts *facts, struct byte_source *view)
{
    byte_source_of_memory(view);
    struct gzip_view_stream *s = open_stream(file, facts);
    if (s == NULL)
        return -1;
    if (s->plain == NULL)
        s->plain = malloc(PIECE);
    unsigned char *plain = s->plain;
    struct walk w;
    memset(&w, 0, sizeof w);
    w.view = view;
    w.request = request;
    int result = -1;
    if (plain == NULL)
        errno = ENOMEM;
    /* Small pieces first, doubling: a header is a block or two, and a view
     * that stops after it should not inflate a quarter of a megabyte. */
    size_t piece = FITS_BLOCK_LENGTH;
    while (plain != NULL) {
        long long n = gzip_view_stream_read(s, plain, piece);
        if (piece < PIECE)
            piece = 2 * piece < PIECE ? 2 * piece : PIECE;
        if (n < 0)
            break;
        if (n == 0) { /* the whole stream: the view is the plain file's size */
            byte_source_set_size(view, w.at);
            result = 0;
            break;
        }
        if (pass(&w, plain, (size_t)n) != 0)
            break;
        if (w.done) {
            byte_source_set_size(view, w.keep_through > w.at ? w.keep_through : w.at);
            result = 0;
            break;
        }
    }
    int error = errno;
    facts->stopped_at = w.at;
    gzip_view_stream_close(s);
    free(w.header);
    if (result != 0) {
        byte_source_free(view);
        errno = error;
        return -1;
    }
    return 0;
}
