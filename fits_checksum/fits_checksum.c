#include "fits_checksum.h"
#include "file_io.h"

#include "fits_header.h"
#include "fits_tiled.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>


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

uint32_t fits_sum_add(uint32_t a, uint32_t b)
{
    uint64_t sum = (uint64_t)a + b;
    return (uint32_t)((sum & 0xffffffffu) + (sum >> 32));
}

/* The sum of big-endian 32-bit words, taken byte by byte: a word's first
 * byte counts 2^24 times, its second 2^16, its third 2^8, its last once.
 * So the bytes at each of the four places of a word are added apart, and
 * the four totals weighted and added at the end, into 64 bits whose high
 * half holds the carries; folding them back into the low half is the
 * end-around carry of a 32-bit ones' complement sum.
 *
 * The places are summed 16 bytes at a time in 16-bit lanes (the even and
 * the odd bytes of each lane apart), which a compiler turns into vector
 * instructions on any target: a lane takes at most 256 steps of at most
 * 255 before it is emptied into the 64-bit totals.  This is what lets the
 * verifier keep the pace of the disk from a warm cache.  The 64-bit totals
 * stay far from overflow within runs of 2^30 words, after which they are
 * folded. */
typedef uint16_t lanes16 __attribute__((vector_size(16)));

/* Adds the bytes of `length` bytes (a multiple of 16) to place[0..3] by
 * their place in a word. */
static void add_byte_places(const unsigned char *bytes, size_t length, uint64_t place[4])
{
    const lanes16 low_byte = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (size_t at = 0; at < length;) {
        size_t steps = (length - at) / 16;
        if (steps > 256)
            steps = 256;
        lanes16 first = {0}, second = {0};  /* the lanes' first and second bytes */
        for (size_t k = 0; k < steps; ++k, at += 16) {
            lanes16 x;
            memcpy(&x, bytes + at, 16);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            first += x & low_byte;
            second += x >> 8;
#else
            first += x >> 8;
            second += x & low_byte;
#endif
        }
        /* Lane j holds bytes 2j and 2j + 1 of the 16: places 0 and 1 of a
         * word for an even j, places 2 and 3 for an odd one. */
        for (int j = 0; j < 8; ++j) {
            place[(2 * j) % 4] += first[j];
            place[(2 * j + 1) % 4] += second[j];
        }
    }
}

uint32_t fits_sum_bytes(uint32_t sum, const unsigned char *bytes, size_t length)
{
    uint64_t total = sum;
    size_t words = length / 4;
    while (words > 0) {
        size_t run = words < ((size_t)1 << 30) ? words : ((size_t)1 << 30);
        size_t vectored = 4 * run / 16 * 16;
        uint64_t place[4] = {0, 0, 0, 0};
        add_byte_places(bytes, vectored, place);
        for (size_t at = vectored; at < 4 * run; ++at)
            place[at % 4] += bytes[at];
        uint64_t part = (place[0] << 24) + (place[1] << 16) + (place[2] << 8) + place[3];
        total += (part & 0xffffffffu) + (part >> 32);
        total = (total & 0xffffffffu) + (total >> 32);
        bytes += 4 * run;
        words -= run;
    }
    while ((total >> 32) != 0)
        total = (total & 0xffffffffu) + (total >> 32);
    return (uint32_t)total;
}

void fits_checksum_encode(uint32_t value, long long offset, char text[17])
{
    /* Punctuation between the digits and the letters is never used. */
    static const int excluded[13] = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40,
                                     0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};
    char words[16];
    for (int i = 0; i < 4; ++i) {
        int byte = (int)((value >> (24 - 8 * i)) & 0xff);
        int quotient = byte / 4 + '0', remainder = byte % 4;
        int ch[4] = {quotient + remainder, quotient, quotient, quotient};
        for (int moved = 1; moved;) {
            moved = 0;
            for (int k = 0; k < 13; ++k)
                for (int j = 0; j < 4; j += 2)
                    if (ch[j] == excluded[k] || ch[j + 1] == excluded[k]) {
                        ch[j]++;
                        ch[j + 1]--;
                        moved = 1;
                    }
        }
        /* byte i of each of four words: the four sum to byte + 4 * '0' */
        for (int j = 0; j < 4; ++j)
            words[4 * j + i] = (char)ch[j];
    }
    /* Character i lands on byte (offset + i) % 4 of its word; at column 12
     * this is the standard's rotation by one. */
    int shift = (int)(offset % 4) + 12;
    for (int i = 0; i < 16; ++i)
        text[i] = words[(i + shift) % 16];
    text[16] = '\0';
}

/* DATASUM's value: an unsigned decimal within 32 bits, quoted or not, and
 * nothing else before the comment.  Anything else ('123abc', '-5') is not
 * trusted: the data are summed instead. */
static int datasum_value(const unsigned char *card, uint32_t *value)
{
    size_t i = 10;
    while (i < FITS_CARD_LENGTH && card[i] == ' ')
        ++i;
    int quoted = i < FITS_CARD_LENGTH && card[i] == '\'';
    if (quoted)  /* '         0', right-justified as some writers put it */
        for (++i; i < FITS_CARD_LENGTH && card[i] == ' '; ++i)
            ;
    uint64_t number = 0;
    size_t digits = 0;
    for (; i < FITS_CARD_LENGTH && card[i] >= '0' && card[i] <= '9'; ++i, ++digits) {
        number = number * 10 + (uint64_t)(card[i] - '0');
        if (number > 0xffffffffu)
            return -1;
    }
    if (digits == 0)
        return -1;
    if (quoted) {
        while (i < FITS_CARD_LENGTH && card[i] == ' ')
            ++i;
        if (i == FITS_CARD_LENGTH || card[i] != '\'')
            return -1;
        ++i;
    }
    while (i < FITS_CARD_LENGTH && card[i] == ' ')
        ++i;
    if (i < FITS_CARD_LENGTH && card[i] != '/')
        return -1;
    *value = (uint32_t)number;
    return 0;
}

/* Offset within the card of CHECKSUM's value, or -1 unless it is 16
 * characters between quotes. */
/* Whether the card's value is nothing, or a string of blanks. */
static int value_is_blank(const unsigned char *card)
{
    size_t i = 10;
    while (i < FITS_CARD_LENGTH && card[i] == ' ')
        ++i;
    if (i < FITS_CARD_LENGTH && card[i] == '\'') {
        for (++i; i < FITS_CARD_LENGTH && card[i] == ' '; ++i)
            ;
        if (i == FITS_CARD_LENGTH || card[i] != '\'')
            return 0;
        for (++i; i < FITS_CARD_LENGTH && card[i] == ' '; ++i)
            ;
    }
    return i == FITS_CARD_LENGTH || card[i] == '/';
}

static int checksum_value_column(const unsigned char *card)
{
    int i = 10;
    while (i < FITS_CARD_LENGTH && card[i] == ' ')
        ++i;
    if (i + 17 >= FITS_CARD_LENGTH || card[i] != '\'' || card[i + 17] != '\'')
        return -1;
    for (int j = i + 1; j < i + 17; ++j)
        if (card[j] == '\'')
            return -1;
    return i + 1;
}

static void note_card(const unsigned char *card, long long card_offset, struct header_facts *f)
{
    if (!f->has_checksum && fits_header_keyword_is(card, "CHECKSUM")) {
        f->has_checksum = 1;
        int column = checksum_value_column(card);
        f->checksum_offset = column < 0 ? -1 : card_offset + column;
    } else if (!f->datasum_seen && fits_header_keyword_is(card, "DATASUM")) {
        f->datasum_seen = 1;
        f->has_datasum = datasum_value(card, &f->datasum) == 0;
        f->datasum_blank = !f->has_datasum && value_is_blank(card);
    } else if (fits_header_keyword_is(card, "ZIMAGE")) {
        f->tiled_image = fits_tiled_card_says_image(card);
    } else {
        fits_header_note_layout(card, &f->layout);
    }
}

static void start_facts(struct header_facts *f)
{
    memset(f, 0, sizeof *f);
    f->checksum_offset = -1;
    fits_header_start_layout(&f->layout);
}

/* Notes the cards of one header block at `offset` (the END card ends the
 * notes).  Returns 1 when the block holds the END card. */
static int note_block(const unsigned char *block, long long offset, struct header_facts *f)
{
    for (int c = 0; c < FITS_BLOCK_LENGTH / FITS_CARD_LENGTH; ++c) {
        const unsigned char *card = block + c * FITS_CARD_LENGTH;
        if (offset + c > 0 && fits_header_is_end(card)) {
            f->length = offset + FITS_BLOCK_LENGTH;
            return 1;
        }
        note_card(card, offset + c * FITS_CARD_LENGTH, f);
    }
    return 0;
}

/* Notes the cards of one header block at `offset` and adds it to the sums.
 * Returns 1 when the block holds the END card. */
static int scan_block(const unsigned char *bytes, long long offset, struct header_facts *f)
{
    unsigned char block[FITS_BLOCK_LENGTH];
    memcpy(block, bytes, sizeof block);
    int end_found = note_block(block, offset, f);
    f->sum = fits_sum_bytes(f->sum, block, sizeof block);
    long long value_at = f->checksum_offset - offset;
    if (f->checksum_offset >= 0 && value_at >= 0 && value_at < FITS_BLOCK_LENGTH)
        memset(block + value_at, '0', 16);
    f->sum_zeroed = fits_sum_bytes(f->sum_zeroed, block, sizeof block);
    return end_found;
}

/* The facts of a header read into memory (whole blocks through END). */
static int scan_header_bytes(const unsigned char *header, size_t length, struct header_facts *f)
{
    start_facts(f);
    for (size_t offset = 0; offset + FITS_BLOCK_LENGTH <= length; offset += FITS_BLOCK_LENGTH)
        if (scan_block(header + offset, (long long)offset, f))
            return 0;
    errno = ENODATA;
    return -1;
}

/* The data unit's sum, its fill to a whole block included; a short file
 * is summed as far as it goes. */
static int sum_data(int fd, long long start, long long length, uint32_t *sum)
{
    unsigned char chunk[1 << 16];
    *sum = 0;
    if (length % FITS_BLOCK_LENGTH != 0)
        length += FITS_BLOCK_LENGTH - length % FITS_BLOCK_LENGTH;
    for (long long done = 0; done < length;) {
        size_t want = length - done < (long long)sizeof chunk ? (size_t)(length - done)
                                                              : sizeof chunk;
        size_t got = 0;
        if (file_io_read_at(fd, chunk, want, start + done, &got) != 0)
            return -1;
        while (got % 4 != 0)
            chunk[got++] = 0;
        *sum = fits_sum_bytes(*sum, chunk, got);
        if (got < want)
            return 0;
        done += (long long)got;
    }
    return 0;
}

/* The plan from the facts of a scanned header; the data unit is read from
 * `fd` only when there is no valid DATASUM. */
static int plan_from_facts(int fd, long long hdu_offset, const struct header_facts *f,
                           struct fits_checksum_plan *plan)
{
    if (!f->has_checksum)
        return 0;
    plan->state = fits_checksum_unverified;
    if (f->checksum_offset < 0)
        return 0;
    if (f->has_datasum) {
        plan->datasum = f->datasum;
    } else {
        long long length = fits_header_layout_data_length(&f->layout);
        if (length < 0)
            return 0;
        if (sum_data(fd, hdu_offset + f->length, length, &plan->datasum) != 0)
            return -1;
    }
    if (fits_sum_add(f->sum, plan->datasum) == 0xffffffffu) {
        plan->state = fits_checksum_verified;
    } else if (!f->has_datasum && f->sum == 0xffffffffu) {
        /* Without DATASUM a CHECKSUM may have been made over the header
         * alone; astropy accepts that when it verifies, so
         * it is kept valid the same way. */
        plan->datasum = 0;
        plan->state = fits_checksum_verified;
    }
    return 0;
}

/* The whole header that starts at `hdu_offset` into *header (malloc'd;
 * the caller frees it), its length returned; -1 with errno, ENODATA for a
 * last block cut short after END, which has no checksum to keep. */
static long long read_whole_header(int fd, long long hdu_offset, unsigned char **header)
{
    size_t capacity = 0;
    long long on_disk = 0;
    *header = NULL;
    long long length = fits_header_read(fd, hdu_offset, header, &capacity, &on_disk);
    if (length >= 0 && on_disk < length) {
        errno = ENODATA;
        return -1;
    }
    return length;
}

int fits_checksum_prepare_at(int fd, long long hdu_offset, struct fits_checksum_plan *plan)
{
    unsigned char *header;
    long long length = read_whole_header(fd, hdu_offset, &header);
    int result = length < 0 ? -1
                            : fits_checksum_prepare_header_at(fd, hdu_offset, header,
                                                              (size_t)length, plan);
    int error = errno;
    free(header);
    errno = error;
    return result;
}

int fits_checksum_prepare(int fd, struct fits_checksum_plan *plan)
{
    return fits_checksum_prepare_at(fd, 0, plan);
}


/* Whether a card before END is a CHECKSUM card: most headers have none,
 * and then nothing needs summing. */
static int has_checksum_card(const unsigned char *header, size_t length)
{
    for (size_t at = 0; at + FITS_CARD_LENGTH <= length; at += FITS_CARD_LENGTH) {
        if (at > 0 && fits_header_is_end(header + at))
            return 0;
        if (fits_header_keyword_is(header + at, "CHECKSUM"))
            return 1;
    }
    return 1; /* no END here: let the scan report it */
}

int fits_checksum_plan_needs_data(const unsigned char *header, size_t length)
{
    struct header_facts f;
    if (!has_checksum_card(header, length) || scan_header_bytes(header, length, &f) != 0)
        return 0;
    return f.has_checksum && !f.has_datasum;
}

int fits_checksum_prepare_header(int fd, const unsigned char *header, size_t length,
                                 struct fits_checksum_plan *plan)
{
    return fits_checksum_prepare_header_at(fd, 0, header, length, plan);
}

/* The facts of the image header restored from a compressed image's table
 * header, its CHECKSUM and DATASUM being the table's ZHECKSUM and
 * ZDATASUM. */
static int scan_image_header(const unsigned char *table_header, size_t length,
                             enum fits_tiled_comments comments, struct header_facts *f)
{
    unsigned char *image = NULL;
    size_t image_length = 0;
    if (fits_tiled_image_header(table_header, length, comments, &image, &image_length) != 0)
        return -1;
    int result = scan_header_bytes(image, image_length, f);
    if (result != 0 && errno == ENODATA) {
        /* Nothing was left but END, which cannot stand first: no sums. */
        start_facts(f);
        result = 0;
    }
    free(image);
    return result;
}

/* The card number of the first ZHECKSUM card, or -1. */
static long long zhecksum_card(const unsigned char *header, size_t length)
{
    for (size_t c = 0; (c + 1) * FITS_CARD_LENGTH <= length; ++c) {
        const unsigned char *card = header + c * FITS_CARD_LENGTH;
        if (c > 0 && fits_header_is_end(card))
            return -1;
        if (fits_header_keyword_is(card, "ZHECKSUM"))
            return (long long)c;
    }
    return -1;
}

/* The plan's image part: ZHECKSUM verified, as funpack or astropy restore
 * the header, against ZDATASUM's value. */
static int plan_image(const unsigned char *header, size_t length, struct fits_checksum_plan *plan)
{
    if (zhecksum_card(header, length) < 0 || !fits_tiled_is_image(header, length))
        return 0;
    plan->image_state = fits_checksum_unverified;
    for (size_t w = 0; w < FITS_TILED_WAYS; ++w) {
        struct header_facts f;
        if (scan_image_header(header, length, fits_tiled_ways[w], &f) != 0)
            return -1;
        if (f.has_checksum && f.checksum_offset >= 0 && f.has_datasum &&
            fits_sum_add(f.sum, f.datasum) == 0xffffffffu) {
            plan->image_state = fits_checksum_verified;
            plan->image_datasum = f.datasum;
            plan->image_comments = (int)fits_tiled_ways[w];
            return 0;
        }
    }
    return 0;
}

int fits_checksum_prepare_header_at(int fd, long long hdu_offset, const unsigned char *header,
                                    size_t length, struct fits_checksum_plan *plan)
{
    struct header_facts f;
    memset(plan, 0, sizeof *plan);
    plan->state = fits_checksum_absent;
    plan->image_state = fits_checksum_absent;
    if (plan_image(header, length, plan) != 0)
        return -1;
    if (!has_checksum_card(header, length))
        return 0;
    if (scan_header_bytes(header, length, &f) != 0)
        return -1;
    return plan_from_facts(fd, hdu_offset, &f, plan);
}

/* The CHECKSUM value that makes a header with these facts verify. */
static int new_checksum_text(const struct header_facts *f, const struct fits_checksum_plan *plan,
                             char text[17])
{
    if (f->checksum_offset < 0) {
        errno = EINVAL; /* the edit took the CHECKSUM card's value apart */
        return -1;
    }
    fits_checksum_encode(~fits_sum_add(f->sum_zeroed, plan->datasum), f->checksum_offset, text);
    return 0;
}

/* The header is read, its sums made again in memory, and written back
 * over itself: only the CHECKSUM and ZHECKSUM values differ. */
int fits_checksum_update_at(int fd, long long hdu_offset, const struct fits_checksum_plan *plan)
{
    if (plan->state != fits_checksum_verified && plan->image_state != fits_checksum_verified)
        return 0;
    unsigned char *header;
    long long length = read_whole_header(fd, hdu_offset, &header);
    int result = length < 0 || fits_checksum_update_header(header, (size_t)length, plan) != 0
                     ? -1
                     : 0;
    for (size_t done = 0; result == 0 && done < (size_t)length;) {
        ssize_t n = pwrite(fd, header + done, (size_t)length - done,
                           (off_t)(hdu_offset + (long long)done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            result = -1;
        else
            done += (size_t)n;
    }
    int error = errno;
    free(header);
    errno = error;
    return result;
}

int fits_checksum_update(int fd, const struct fits_checksum_plan *plan)
{
    return fits_checksum_update_at(fd, 0, plan);
}

/* ZHECKSUM made again for the edited table header: the restored image
 * header's CHECKSUM value, which stands in the ZHECKSUM card's columns
 * (the card is restored as it is, its keyword renamed). */
static int update_image(unsigned char *header, size_t length, const struct fits_checksum_plan *plan)
{
    if (plan->image_state != fits_checksum_verified)
        return 0;
    struct header_facts f;
    char text[17];
    struct fits_checksum_plan image_plan = {fits_checksum_verified, plan->image_datasum,
                                            fits_checksum_absent, 0, 0};
    long long card = zhecksum_card(header, length);
    if (card < 0) {
        errno = EINVAL;  /* the edit took the ZHECKSUM card away */
        return -1;
    }
    int column = checksum_value_column(header + card * FITS_CARD_LENGTH);
    if (column < 0) {
        errno = EINVAL;
        return -1;
    }
    if (scan_image_header(header, length, (enum fits_tiled_comments)plan->image_comments, &f) != 0 ||
        new_checksum_text(&f, &image_plan, text) != 0)
        return -1;
    memcpy(header + card * FITS_CARD_LENGTH + column, text, 16);
    return 0;
}

int fits_checksum_update_header(unsigned char *header, size_t length,
                                const struct fits_checksum_plan *plan)
{
    struct header_facts f;
    char text[17];
    if (update_image(header, length, plan) != 0)
        return -1;
    if (plan->state != fits_checksum_verified)
        return 0;
    if (scan_header_bytes(header, length, &f) != 0 || new_checksum_text(&f, plan, text) != 0)
        return -1;
    memcpy(header + f.checksum_offset, text, 16);
    return 0;
}

int fits_checksum_judge_image(const unsigned char *table_header, size_t length,
                              const uint32_t *image_datasum, enum fits_sum_verdict *checksum,
                              enum fits_sum_verdict *datasum, enum fits_tiled_comments *way)
{
    *way = fits_tiled_comments_kept;
    enum fits_sum_verdict first_checksum = fits_sum_missing;
    for (size_t w = 0; w < FITS_TILED_WAYS; ++w) {
        struct header_facts f;
        if (scan_image_header(table_header, length, fits_tiled_ways[w], &f) != 0)
            return -1;
        /* (ZDATASUM is a card of the table: every way reads it alike) */
        *datasum = !f.datasum_seen || f.datasum_blank ? fits_sum_missing
                   : image_datasum == NULL             ? fits_sum_unchecked
                   : f.has_datasum && f.datasum == *image_datasum ? fits_sum_ok
                                                                  : fits_sum_bad;
        *checksum = !f.has_checksum      ? fits_sum_missing
                    : image_datasum == NULL ? fits_sum_unchecked
                    : fits_sum_add(f.sum, *image_datasum) == 0xffffffffu ? fits_sum_ok
                                                                         : fits_sum_bad;
        if (w == 0)
            first_checksum = *checksum;
        if (*checksum != fits_sum_bad) {
            *way = fits_tiled_ways[w];
            return 0;
        }
    }
    /* No way of rebuilding the image's header that a writer is known to
     * sum makes ZHECKSUM verify.  Where ZDATASUM proves the pixels, what
     * differs is the header as rebuilt, which no reader can settle: the
     * sum is unverifiable, not bad.  Without that proof it is bad. */
    *checksum = *datasum == fits_sum_ok ? fits_sum_unverifiable : first_checksum;
    return 0;
}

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
    start_facts(&run->facts);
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
    int end_found = scan_block(block, run->header_blocks * FITS_BLOCK_LENGTH, &run->facts);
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

/* The file read from its first byte, in sequence. */
struct file_source {
    int fd;
    long long offset;
};

static int read_file(void *source, unsigned char *bytes, size_t length, size_t *got)
{
    struct file_source *file = source;
    if (file_io_read_at(file->fd, bytes, length, file->offset, got) != 0)
        return -1;
    file->offset += (long long)*got;
    return 0;
}

int fits_verify_file(int fd, unsigned char *buffer, size_t buffer_length,
                     void (*each)(void *context, const struct fits_hdu_verdict *verdict),
                     void *context)
{
    /* One pass from the start: the kernel may read far ahead. */
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct file_source file = {fd, 0};
    return fits_verify_stream(read_file, &file, buffer, buffer_length, each, context);
}
