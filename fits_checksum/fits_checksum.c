#include "fits_checksum.h"

#include "fits_header.h"

#include <errno.h>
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
    uint32_t datasum;
    struct fits_header_layout layout; /* the data unit's extent */
};

uint32_t fits_sum_add(uint32_t a, uint32_t b)
{
    uint64_t sum = (uint64_t)a + b;
    return (uint32_t)((sum & 0xffffffffu) + (sum >> 32));
}

/* The 16-bit halves are summed apart and each one's carry is added into the
 * other: the end-around carry of a 32-bit ones' complement sum. */
uint32_t fits_sum_bytes(uint32_t sum, const unsigned char *bytes, size_t length)
{
    uint64_t high = sum >> 16, low = sum & 0xffff;
    for (size_t i = 0; i + 3 < length; i += 4) {
        high += (uint32_t)bytes[i] << 8 | bytes[i + 1];
        low += (uint32_t)bytes[i + 2] << 8 | bytes[i + 3];
    }
    while ((high >> 16) != 0 || (low >> 16) != 0) {
        uint64_t high_carry = high >> 16, low_carry = low >> 16;
        high = (high & 0xffff) + low_carry;
        low = (low & 0xffff) + high_carry;
    }
    return (uint32_t)(high << 16 | low);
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
    if (quoted)
        ++i;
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

/* The facts of the header that starts at byte `hdu_offset`, read through
 * fits_header.  A last block cut short after END has no checksum to keep:
 * ENODATA, as for a header without END. */
static int scan_header(int fd, long long hdu_offset, struct header_facts *f)
{
    unsigned char *header = NULL;
    size_t capacity = 0;
    long long on_disk = 0;
    long long length = fits_header_read(fd, hdu_offset, &header, &capacity, &on_disk);
    int result = -1;
    if (length >= 0 && on_disk < length)
        errno = ENODATA;
    else if (length >= 0)
        result = scan_header_bytes(header, (size_t)length, f);
    int error = errno;
    free(header);
    errno = error;
    return result;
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
        if (fits_header_pread(fd, chunk, want, start + done, &got) != 0)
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

int fits_checksum_prepare_at(int fd, long long hdu_offset, struct fits_checksum_plan *plan)
{
    struct header_facts f;
    plan->state = fits_checksum_absent;
    plan->datasum = 0;
    if (scan_header(fd, hdu_offset, &f) != 0)
        return -1;
    return plan_from_facts(fd, hdu_offset, &f, plan);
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

int fits_checksum_prepare_header(int fd, const unsigned char *header, size_t length,
                                 struct fits_checksum_plan *plan)
{
    return fits_checksum_prepare_header_at(fd, 0, header, length, plan);
}

int fits_checksum_prepare_header_at(int fd, long long hdu_offset, const unsigned char *header,
                                    size_t length, struct fits_checksum_plan *plan)
{
    struct header_facts f;
    plan->state = fits_checksum_absent;
    plan->datasum = 0;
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

int fits_checksum_update_at(int fd, long long hdu_offset, const struct fits_checksum_plan *plan)
{
    struct header_facts f;
    char text[17];
    if (plan->state != fits_checksum_verified)
        return 0;
    if (scan_header(fd, hdu_offset, &f) != 0 || new_checksum_text(&f, plan, text) != 0)
        return -1;
    off_t value_at = (off_t)(hdu_offset + f.checksum_offset);
    for (size_t done = 0; done < 16;) {
        ssize_t n = pwrite(fd, text + done, 16 - done, value_at + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

int fits_checksum_update(int fd, const struct fits_checksum_plan *plan)
{
    return fits_checksum_update_at(fd, 0, plan);
}

int fits_checksum_update_header(unsigned char *header, size_t length,
                                const struct fits_checksum_plan *plan)
{
    struct header_facts f;
    char text[17];
    if (plan->state != fits_checksum_verified)
        return 0;
    if (scan_header_bytes(header, length, &f) != 0 || new_checksum_text(&f, plan, text) != 0)
        return -1;
    memcpy(header + f.checksum_offset, text, 16);
    return 0;
}
