#include "fits_checksum.h"
#include "fits_header_facts.h"

#include "file_io.h"
#include "fits_header.h"
#include "fits_tiled.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>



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

void fits_header_facts_start(struct header_facts *f)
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
int fits_header_facts_scan_block(const unsigned char *bytes, long long offset, struct header_facts *f)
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
    fits_header_facts_start(f);
    for (size_t offset = 0; offset + FITS_BLOCK_LENGTH <= length; offset += FITS_BLOCK_LENGTH)
        if (fits_header_facts_scan_block(header + offset, (long long)offset, f))
            return 0;
    errno = ENODATA;
    return -1;
}

/* The data unit's sum, its fill to a whole block included; a short file
 * is summed as far as it goes. */
static int sum_data(const struct byte_source *source, long long start, long long length, uint32_t *sum)
{
    unsigned char chunk[1 << 16];
    *sum = 0;
    if (length % FITS_BLOCK_LENGTH != 0)
        length += FITS_BLOCK_LENGTH - length % FITS_BLOCK_LENGTH;
    for (long long done = 0; done < length;) {
        size_t want = length - done < (long long)sizeof chunk ? (size_t)(length - done)
                                                              : sizeof chunk;
        size_t got = 0;
        if (byte_source_read_at(source, chunk, want, start + done, &got) != 0)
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
 * `source` only when there is no valid DATASUM. */
static int plan_from_facts(const struct byte_source *source, long long hdu_offset, const struct header_facts *f,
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
        if (sum_data(source, hdu_offset + f->length, length, &plan->datasum) != 0)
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
static long long read_whole_header(const struct byte_source *source, long long hdu_offset,
                                   unsigned char **header)
{
    size_t capacity = 0;
    long long on_disk = 0;
    *header = NULL;
    long long length = fits_header_read(source, hdu_offset, header, &capacity, &on_disk);
    if (length >= 0 && on_disk < length) {
        errno = ENODATA;
        return -1;
    }
    return length;
}

int fits_checksum_prepare_at(const struct byte_source *source, long long hdu_offset,
                             struct fits_checksum_plan *plan)
{
    unsigned char *header;
    long long length = read_whole_header(source, hdu_offset, &header);
    int result = length < 0 ? -1
                            : fits_checksum_prepare_header_at(source, hdu_offset, header,
                                                              (size_t)length, plan);
    int error = errno;
    free(header);
    errno = error;
    return result;
}

int fits_checksum_prepare(const struct byte_source *source, struct fits_checksum_plan *plan)
{
    return fits_checksum_prepare_at(source, 0, plan);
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

int fits_checksum_prepare_header(const struct byte_source *source, const unsigned char *header,
                                 size_t length, struct fits_checksum_plan *plan)
{
    return fits_checksum_prepare_header_at(source, 0, header, length, plan);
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
        fits_header_facts_start(f);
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

int fits_checksum_prepare_header_at(const struct byte_source *source, long long hdu_offset,
                                    const unsigned char *header, size_t length,
                                    struct fits_checksum_plan *plan)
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
    return plan_from_facts(source, hdu_offset, &f, plan);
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
    struct byte_source file = {0};
    byte_source_of_file(&file, fd); /* the header as the edit left it */
    long long length = read_whole_header(&file, hdu_offset, &header);
    int result = length < 0 || fits_checksum_update_header(header, (size_t)length, plan) != 0 ||
                         file_io_write_all(fd, header, (size_t)length, (off_t)hdu_offset) != 0
                     ? -1
                     : 0;
    int error = errno;
    byte_source_free(&file);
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
