/*
 * Reads FITS headers from a byte source one block at a time, sorts cards into value, commentary
 * and CONTINUE kinds, finds cards by 8-column key or by HIERARCH words, works out a data unit's
 * length from its layout keywords, and walks the HDUs of a file one after another.
 * fits_header_next_hdu ties these together: fits_header_read fills the walk's growing buffer up to
 * the block holding END, fits_header_begins_hdu checks the start, and fits_header_data_length runs
 * start_layout, then note_layout on each card, then layout_data_length to place the next HDU. The
 * walk's buffer is reused across calls and released by fits_header_walk_free. The keyword index is
 * an open-addressing hash table from a card's first 8 columns to the number of the first card that
 * holds them.
 */
#define _GNU_SOURCE
#include "fits_header.h"

#include "file_io.h"

#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is_keyword_character(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int fits_header_is_end(const void *card)
{
    const unsigned char *bytes = card;
    /* END counts only when column 4 is no keyword character, so "END " and "END=" are END cards
       but "ENDX" and "END1" are not. */
    return memcmp(bytes, "END", 3) == 0 && !is_keyword_character(bytes[3]);
}

int fits_header_keyword_is(const void *card, const char *keyword)
{
    const unsigned char *bytes = card;
    size_t length = strlen(keyword);
    /* The keyword must be followed by blanks up to column 8 and "= " in columns 9 and 10: "NAXIS"
       matches "NAXIS   = 2" but not "NAXIS1  = 2". */
    if (memcmp(bytes, keyword, length) != 0)
        return 0;
    for (size_t i = length; i < 8; ++i)
        if (bytes[i] != ' ')
            return 0;
    return bytes[8] == '=' && bytes[9] == ' ';
}

enum fits_card_class fits_header_card_class(const void *card_bytes)
{
    const unsigned char *card = card_bytes;
    /* CONTINUE is tested before the commentary prefixes; a HIERARCH card is a value card when an
       "=" appears anywhere in columns 10 to 80. */
    if (memcmp(card, "CONTINUE  ", 10) == 0)
        return fits_card_continue;
    if (memcmp(card, "COMMENT ", 8) == 0 || memcmp(card, "HISTORY ", 8) == 0 ||
        memcmp(card, "        ", 8) == 0)
        return fits_card_commentary;
    if (memcmp(card, "HIERARCH ", 9) == 0)
        return memchr(card + 9, '=', FITS_CARD_LENGTH - 9) != NULL ? fits_card_value
                                                                  : fits_card_commentary;
    return card[8] == '=' && card[9] == ' ' ? fits_card_value : fits_card_commentary;
}

/* Whether the `length` bytes at `text`, runs of blanks taken as one and
 * blanks at either end left out, are `words` (letters in any case). */
static int same_words(const unsigned char *text, size_t length, const char *words)
{
    size_t at = 0;
    while (at < length && text[at] == ' ')
        ++at;
    /* Blanks are trimmed from both ends by moving `at` forward and `length` back before any
       comparison. */
    while (length > at && text[length - 1] == ' ')
        --length;
    const char *w = words;
    while (at < length) {
        /* A run of blanks in the text must meet exactly one blank in `words`, so "ESO   det"
           matches "ESO DET", but `words` holding two blanks together never matches. */
        if (text[at] == ' ') {
            while (at < length && text[at] == ' ')
                ++at;
            if (*w++ != ' ')
                return 0;
            continue;
        }
        unsigned char a = text[at++], b = (unsigned char)*w++;
        if (a >= 'a' && a <= 'z')
            a = (unsigned char)(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = (unsigned char)(b - 'a' + 'A');
        if (b == '\0' || a != b)
            return 0;
    }
    /* A match also needs `words` used up, so text that is only a prefix of `words` fails. */
    return *w == '\0';
}

int fits_header_card_is(const void *card_bytes, const char *key, const char *hierarch_words)
{
    const unsigned char *card = card_bytes;
    /* Without HIERARCH words the 8 columns are compared raw, so `key` must supply 8 bytes,
       blank-padded as in "NAXIS   ". */
    if (hierarch_words == NULL)
        return memcmp(card, key, 8) == 0;
    if (memcmp(card, "HIERARCH ", 9) != 0)
        return 0;
    const unsigned char *equals = memchr(card + 9, '=', FITS_CARD_LENGTH - 9);
    return equals != NULL && same_words(card + 9, (size_t)(equals - (card + 9)), hierarch_words);
}

long long fits_header_find(const unsigned char *header, size_t length, size_t from,
                           const char *key, const char *hierarch_words)
{
    /* Cards are scanned from `from` while a whole card fits in `length`; an END after card 0 ends
       the search, so cards past END never match. */
    for (size_t c = from; (c + 1) * FITS_CARD_LENGTH <= length; ++c) {
        const unsigned char *card = header + c * FITS_CARD_LENGTH;
        if (c > 0 && fits_header_is_end(card))
            return -1;
        if (fits_header_card_is(card, key, hierarch_words))
            return (long long)c;
    }
    return -1;
}

int fits_header_keyword_numbered(const char *keyword, const char *prefix)
{
    size_t length = strlen(prefix);
    if (strncmp(keyword, prefix, length) != 0)
        return 0;
    const char *digits = keyword + length;
    /* The prefix must be followed by 1 to 3 digits and nothing else, without a leading zero:
       "TFORM12" counts, "NAXIS0", "NAXIS01" and "NAXIS1000" do not. */
    size_t count = strspn(digits, "0123456789");
    return count > 0 && count <= 3 && digits[count] == '\0' && digits[0] != '0';
}

int fits_header_is_layout_keyword(const char *keyword)
{
    static const char *const names[] = {
        "SIMPLE",  "XTENSION", "BITPIX",  "NAXIS",   "PCOUNT",  "GCOUNT",   "GROUPS",
        "TFIELDS", "THEAP",    "END",     "ZIMAGE",  "ZCMPTYPE", "ZBITPIX", "ZNAXIS",
        "ZSIMPLE", "ZTENSION", "ZPCOUNT", "ZGCOUNT", "ZTHEAP",  "ZMASKCMP"};
    static const char *const numbered[] = {"NAXIS", "TFORM", "TBCOL", "ZNAXIS",
                                           "ZTILE", "ZNAME", "ZVAL"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (strcmp(keyword, names[i]) == 0)
            return 1;
    for (size_t i = 0; i < sizeof numbered / sizeof numbered[0]; ++i)
        if (fits_header_keyword_numbered(keyword, numbered[i]))
            return 1;
    return 0;
}

/* The integer value of a card (columns 11 on), or `fallback`. */
static long long integer_value(const unsigned char *card, long long fallback)
{
    /* One byte more than columns 11 to 80; strtoll skips leading blanks and stops at the first
       non-digit, so "   42 / comment" gives 42, while no digits or an out-of-range number gives
       `fallback`. */
    char text[FITS_CARD_LENGTH - 9];
    memcpy(text, card + 10, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    char *end = NULL;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || errno != 0)
        return fallback;
    return value;
}

void fits_header_start_layout(struct fits_header_layout *layout)
{
    /* After this bitpix and pcount are 0, naxis -1 means not yet seen, gcount defaults to 1, and
       each axis length is -1 until its NAXISn card is noted. */
    memset(layout, 0, sizeof *layout);
    layout->naxis = -1;
    layout->gcount = 1;
    for (int i = 0; i <= FITS_HEADER_MOST_AXES; ++i)
        layout->axis[i] = -1;
}

void fits_header_note_layout(const void *card_bytes, struct fits_header_layout *layout)
{
    const unsigned char *card = card_bytes;
    if (fits_header_keyword_is(card, "BITPIX")) {
        layout->bitpix = integer_value(card, 0);
    } else if (fits_header_keyword_is(card, "NAXIS")) {
        layout->naxis = integer_value(card, -1);
    } else if (fits_header_keyword_is(card, "PCOUNT")) {
        layout->pcount = integer_value(card, -1);
    } else if (fits_header_keyword_is(card, "GCOUNT")) {
        layout->gcount = integer_value(card, -1);
    } else if (fits_header_keyword_is(card, "GROUPS")) {
        /* The logical is read only from column 30, where the fixed format puts it. */
        layout->groups = card[29] == 'T';
    } else if (memcmp(card, "NAXIS", 5) == 0 && card[8] == '=') {
        char digits[4] = {0};
        int n = 0;
        for (int i = 5; i < 8 && card[i] >= '0' && card[i] <= '9'; ++i)
            digits[n++] = (char)card[i];
        for (int i = 5 + n; i < 8; ++i)
            if (card[i] != ' ')
                return;
        long axis = n > 0 ? strtol(digits, NULL, 10) : 0;
        if (axis >= 1 && axis <= FITS_HEADER_MOST_AXES)
            layout->axis[axis] = integer_value(card, -1);
    }
}

long long fits_header_layout_data_length(const struct fits_header_layout *f)
{
    /* Only the six BITPIX values the standard allows (section 4.4.1.1):
     * any other, -2^63 among them, says nothing of the data's length. */
    if (f->naxis < 0 || f->naxis > FITS_HEADER_MOST_AXES ||
        (f->bitpix != 8 && f->bitpix != 16 && f->bitpix != 32 && f->bitpix != 64 &&
         f->bitpix != -32 && f->bitpix != -64))
        return -1;
    /* A negative count, or one that does not read as an integer (noted as
     * -1), is no length either (sections 4.4.1.2 and 7.1.1). */
    if (f->pcount < 0 || f->gcount < 0)
        return -1;
    /* NAXIS = 0 means no data at all, whatever PCOUNT and GCOUNT say. */
    if (f->naxis == 0)
        return 0;
    /* For BITPIX = -32, NAXIS1 = 100, NAXIS2 = 50, PCOUNT 0, GCOUNT 1: elements 5000, total (5000
       + 0) * 1 * 32 = 160000 bits, returned as 20000 bytes. */
    long long bits = f->bitpix < 0 ? -f->bitpix : f->bitpix, elements = 1;
    /* Random groups: NAXIS1 = 0 and the groups' axes follow. */
    int first = f->groups && f->axis[1] == 0 ? 2 : 1;
    for (long long n = first; n <= f->naxis; ++n) {
        /* An axis whose NAXISn card never came stays -1 and gives no length, as does any product
           that overflows. */
        if (f->axis[n] < 0 || __builtin_mul_overflow(elements, f->axis[n], &elements))
            return -1;
    }
    long long pcount = f->pcount, gcount = f->gcount;
    long long total;
    if (__builtin_add_overflow(elements, pcount, &total) ||
        __builtin_mul_overflow(total, gcount, &total) ||
        __builtin_mul_overflow(total, bits, &total))
        return -1;
    return total / 8;
}

long long fits_header_data_length(const unsigned char *header, size_t length)
{
    /* Only the cards are read: the data unit's length needs no sums. */
    struct fits_header_layout layout;
    fits_header_start_layout(&layout);
    /* Only the whole blocks within `length` are read for cards. */
    size_t cards = length / FITS_BLOCK_LENGTH * FITS_BLOCK_LENGTH / FITS_CARD_LENGTH;
    for (size_t c = 0; c < cards; ++c) {
        const unsigned char *card = header + c * FITS_CARD_LENGTH;
        if (c > 0 && fits_header_is_end(card))
            return fits_header_layout_data_length(&layout);
        fits_header_note_layout(card, &layout);
    }
    return -1;
}

long long fits_header_end_card(const unsigned char *bytes, size_t length)
{
    /* Card 0 is never taken for END, so the search starts at card 1. */
    for (size_t c = 1; c < length / FITS_CARD_LENGTH; ++c)
        if (fits_header_is_end(bytes + c * FITS_CARD_LENGTH))
            return (long long)c;
    return -1;
}

long long fits_header_read(const struct byte_source *source, long long offset,
                           unsigned char **buffer, size_t *capacity, long long *on_disk)
{
    size_t got = 0;
    for (;;) {
        /* The buffer must hold one more whole block before each read. */
        if (got + FITS_BLOCK_LENGTH > *capacity) {
            /* One block first, as most headers are, then doubling: a caller
             * that keeps many headers at once (a journaled group) holds
             * little more than their bytes. */
            size_t larger = *capacity < FITS_BLOCK_LENGTH ? FITS_BLOCK_LENGTH : 2 * *capacity;
            void *grown = realloc(*buffer, larger);
            if (grown == NULL) {
                errno = ENOMEM;
                return -1;
            }
            *buffer = grown;
            *capacity = larger;
        }
        size_t read = 0;
        /* The next block is read at the header's offset plus what is already held; `read` falls
           short of a block at the end of the file. */
        if (byte_source_read_at(source, *buffer + got, FITS_BLOCK_LENGTH, offset + (long long)got,
                                &read) != 0)
            return -1;
        size_t whole_cards = read / FITS_CARD_LENGTH * FITS_CARD_LENGTH;
        /* Each whole card of the new bytes is checked for END, the header's first card excepted. */
        for (size_t c = 0; c < whole_cards; c += FITS_CARD_LENGTH)
            if (got + c > 0 && fits_header_is_end(*buffer + got + c)) {
                /* A block cut short after END is filled out in memory. */
                memset(*buffer + got + read, ' ', FITS_BLOCK_LENGTH - read);
                /* The return is always whole blocks, while *on_disk gives the bytes actually in
                   the file. */
                if (on_disk != NULL)
                    *on_disk = (long long)(got + read);
                return (long long)(got + FITS_BLOCK_LENGTH);
            }
        if (read < FITS_BLOCK_LENGTH) {
            if (on_disk != NULL)
                *on_disk = (long long)(got + read);
            errno = ENODATA; /* the file ends before an END card */
            return -1;
        }
        /* Bytes that do not begin as a header are not read on, nor is a
         * header longer than any a tool writes: a large file that is not
         * FITS costs one block, not its size in memory. */
        if (!fits_header_begins_hdu(*buffer, FITS_BLOCK_LENGTH, -1) || got + FITS_BLOCK_LENGTH >= FITS_HEADER_LONGEST) {
            if (on_disk != NULL)
                *on_disk = (long long)(got + read);
            errno = ENODATA;
            return -1;
        }
        got += FITS_BLOCK_LENGTH;
    }
}

int fits_header_begins_hdu(const unsigned char *header, size_t length, int hdu)
{
    if (length < 9)
        return 0;
    int primary = memcmp(header, "SIMPLE  =", 9) == 0;
    int extension = memcmp(header, "XTENSION=", 9) == 0;
    /* hdu 0 wants SIMPLE, a positive hdu XTENSION, a negative one either. */
    return hdu == 0 ? primary : hdu > 0 ? extension : primary || extension;
}

int fits_header_begins_hdu_loosely(const unsigned char *header, size_t length, int hdu)
{
    /* Only the keyword's letters are compared, without the "=" of column 9; any hdu other than 0
       looks for XTENSION. */
    const char *keyword = hdu == 0 ? "SIMPLE" : "XTENSION";
    size_t letters = strlen(keyword);
    return length >= letters && memcmp(header, keyword, letters) == 0;
}

long long fits_header_whole_blocks(long long bytes)
{
    /* Rounds up to a multiple of FITS_BLOCK_LENGTH: 0 stays 0, one byte more than a block becomes
       two blocks. */
    return (bytes + FITS_BLOCK_LENGTH - 1) / FITS_BLOCK_LENGTH * FITS_BLOCK_LENGTH;
}

int fits_header_next_hdu(struct fits_hdu_walk *walk)
{
    if (walk->started) {
        /* On later calls the walk moves to next_offset; -1 there means the previous data length
           was unknown, and the walk ends. */
        if (walk->next_offset < 0)
            return 0;
        walk->offset = walk->next_offset;
        ++walk->number;
    }
    walk->started = 1;
    walk->next_offset = -1;
    /* The file's size is asked only after the primary HDU; an offset at or past the end ends the
       walk without error. */
    long long size = walk->number > 0 ? byte_source_size(walk->source) : -1;
    if (size >= 0 && walk->offset >= size)
        return 0; /* the file ends with the last HDU's data */
    long long length =
        fits_header_read(walk->source, walk->offset, &walk->header, &walk->capacity, NULL);
    if (length < 0)
        return walk->number > 0 && errno == ENODATA ? 0 : -1;
    if (!fits_header_begins_hdu(walk->header, (size_t)length, walk->number)) {
        if (walk->number > 0)
            return 0; /* bytes after the last HDU that begin no extension */
        errno = ENODATA;
        return -1;
    }
    walk->length = length;
    long long data = fits_header_data_length(walk->header, (size_t)length);
    /* When the data length cannot be worked out, next_offset stays -1 and the next call returns 0. */
    if (data >= 0)
        walk->next_offset = walk->offset + length + fits_header_whole_blocks(data);
    return 1;
}

void fits_header_walk_free(struct fits_hdu_walk *walk)
{
    free(walk->header);
    /* Clearing the pointer and capacity lets a later fits_header_read start over with a fresh
       allocation. */
    walk->header = NULL;
    walk->capacity = 0;
}

/* ---- The keyword index: open addressing, FNV-1a over the 8 columns ---- */

static size_t key_hash(const char *key)
{
    /* FNV-1a over all 8 columns, blanks included, so "NAXIS   " and "NAXIS" padded otherwise hash
       apart. */
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 8; ++i)
        h = (h ^ (unsigned char)key[i]) * 1099511628211ull;
    return (size_t)h;
}

static int index_grow(struct fits_header_index *index, size_t wanted)
{
    /* The smallest power of two from 16 up that is at least twice `wanted`: 20 cards give 64
       slots, so the table stays at most half full and probing always finds an empty slot. */
    size_t slots = 16;
    while (slots < 2 * wanted)
        slots *= 2;
    /* The table never shrinks; one already large enough is kept as it is. */
    if (index->slots != NULL && slots <= index->mask + 1)
        return 0;
    struct fits_header_index_slot *grown = malloc(slots * sizeof *grown);
    if (grown == NULL) {
        errno = ENOMEM;
        return -1;
    }
    for (size_t i = 0; i < slots; ++i)
        grown[i].card = -1;
    struct fits_header_index old = *index;
    index->slots = grown;
    index->mask = slots - 1;
    index->used = 0;
    /* Old entries are added again into the new table; with used reset to 0 these adds fit and
       never grow it. */
    for (size_t i = 0; old.slots != NULL && i <= old.mask; ++i)
        if (old.slots[i].card >= 0)
            (void)fits_header_index_add(index, old.slots[i].key, old.slots[i].card);
    free(old.slots);
    return 0;
}

int fits_header_index_add(struct fits_header_index *index, const char *key, long long card)
{
    if (index_grow(index, index->used + 1) != 0)
        return -1;
    /* Linear probing, the mask wrapping the position around the table. */
    for (size_t at = key_hash(key) & index->mask;; at = (at + 1) & index->mask) {
        struct fits_header_index_slot *slot = &index->slots[at];
        if (slot->card < 0) {
            memcpy(slot->key, key, 8);
            slot->card = card;
            ++index->used;
            return 0;
        }
        /* A key already present keeps its first card number. */
        if (memcmp(slot->key, key, 8) == 0)
            return 0; /* (the first card stays) */
    }
}

long long fits_header_index_find(const struct fits_header_index *index, const char *key)
{
    if (index->slots == NULL)
        return -1;
    for (size_t at = key_hash(key) & index->mask;; at = (at + 1) & index->mask) {
        const struct fits_header_index_slot *slot = &index->slots[at];
        /* Entries are never removed, so an empty slot ends every probe chain. */
        if (slot->card < 0)
            return -1;
        if (memcmp(slot->key, key, 8) == 0)
            return slot->card;
    }
}

int fits_header_index_build(struct fits_header_index *index, const unsigned char *header,
                            size_t length)
{
    size_t cards = length / FITS_CARD_LENGTH;
    /* The table is sized once for every card, so the adds below never rehash; END and the cards
       after it are not indexed. */
    if (index_grow(index, cards) != 0)
        return -1;
    for (size_t c = 0; c < cards; ++c) {
        const unsigned char *card = header + c * FITS_CARD_LENGTH;
        if (c > 0 && fits_header_is_end(card))
            break;
        if (fits_header_index_add(index, (const char *)card, (long long)c) != 0)
            return -1;
    }
    return 0;
}

void fits_header_index_free(struct fits_header_index *index)
{
    free(index->slots);
    /* Zeroing leaves slots NULL, so the index can be built again from nothing. */
    memset(index, 0, sizeof *index);
}
