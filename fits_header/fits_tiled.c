#include "fits_tiled.h"

#include "fits_header.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int fits_tiled_table_keyword(const char *keyword)
{
    static const char *const plain[] = {
        "XTENSION", "BITPIX",   "NAXIS",    "PCOUNT",   "GCOUNT", "TFIELDS", "THEAP",
        "ZIMAGE",   "ZCMPTYPE", "ZQUANTIZ", "ZDITHER0", "ZMASKCMP", "ZBLANK", "ZSCALE",
        "ZZERO",    "CHECKSUM", "DATASUM"};
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; ++i)
        if (strcmp(keyword, plain[i]) == 0)
            return 1;
    static const char *const prefixes[] = {"NAXIS", "TTYPE", "TFORM", "TUNIT", "TDIM",
                                           "TNULL", "TSCAL", "TZERO", "TDISP", "ZTILE",
                                           "ZNAME", "ZVAL"};
    for (size_t i = 0; i < sizeof prefixes / sizeof prefixes[0]; ++i)
        if (fits_header_keyword_numbered(keyword, prefixes[i]))
            return 1;
    return 0;
}

/* The image's keywords the convention keeps under Z names (FITS 4.0
 * section 10.1.1), besides NAXISn. */
static const char *const renamed[][2] = {
    {"ZSIMPLE", "SIMPLE"}, {"ZTENSION", "XTENSION"}, {"ZBITPIX", "BITPIX"},
    {"ZNAXIS", "NAXIS"},   {"ZPCOUNT", "PCOUNT"},    {"ZGCOUNT", "GCOUNT"},
    {"ZEXTEND", "EXTEND"}, {"ZBLOCKED", "BLOCKED"},  {"ZHECKSUM", "CHECKSUM"},
    {"ZDATASUM", "DATASUM"}};

int fits_tiled_image_keyword(const char *keyword, char name[9])
{
    for (size_t i = 0; i < sizeof renamed / sizeof renamed[0]; ++i)
        if (strcmp(keyword, renamed[i][0]) == 0) {
            snprintf(name, 9, "%s", renamed[i][1]);
            return 1;
        }
    if (fits_header_keyword_numbered(keyword, "ZNAXIS")) {
        snprintf(name, 9, "%s", keyword + 1);
        return 1;
    }
    return 0;
}

int fits_tiled_table_name(const char *keyword, char name[9])
{
    for (size_t i = 0; i < sizeof renamed / sizeof renamed[0]; ++i)
        if (strcmp(keyword, renamed[i][1]) == 0) {
            snprintf(name, 9, "%s", renamed[i][0]);
            return 1;
        }
    /* (ZNAXISn has room for 2 digits: a keyword is 8 characters at most) */
    if (fits_header_keyword_numbered(keyword, "NAXIS") && strlen(keyword) <= 7) {
        snprintf(name, 9, "Z%s", keyword);
        return 1;
    }
    return 0;
}

/* The card's keyword (columns 1 to 8, trailing blanks off). */
static void card_keyword(const unsigned char *card, char keyword[9])
{
    size_t n = 8;
    memcpy(keyword, card, 8);
    while (n > 0 && keyword[n - 1] == ' ')
        --n;
    keyword[n] = '\0';
}

/* The value of a fixed-format card (columns 11 to 30) is followed by its
 * comment from column 32 on; `card` gets `comment` there, or none. */
static void set_fixed_comment(unsigned char *card, const char *comment)
{
    memset(card + 30, ' ', FITS_CARD_LENGTH - 30);
    if (comment != NULL) {
        memcpy(card + 31, "/ ", 2);
        memcpy(card + 33, comment, strlen(comment));
    }
}

/* astropy's comment for a restored structural keyword; `known` says
 * whether the keyword is one (NAXISn has none). */
static const char *astropy_comment(const char *keyword, int *known)
{
    static const char *const comments[][2] = {
        {"SIMPLE", "conforms to FITS standard"}, {"XTENSION", "Image extension"},
        {"BITPIX", "array data type"},           {"NAXIS", "number of array dimensions"},
        {"PCOUNT", "number of parameters"},      {"GCOUNT", "number of groups"}};
    for (size_t i = 0; i < sizeof comments / sizeof comments[0]; ++i)
        if (strcmp(keyword, comments[i][0]) == 0) {
            *known = 1;
            return comments[i][1];
        }
    *known = fits_header_keyword_numbered(keyword, "NAXIS");
    return NULL;
}

/* EXTNAME = 'COMPRESSED_IMAGE': fpack's name for the table of an image
 * that had no name of its own. */
static int fpack_extname(const unsigned char *card)
{
    static const char value[] = "'COMPRESSED_IMAGE'";
    if (!fits_header_keyword_is(card, "EXTNAME"))
        return 0;
    size_t i = 10;
    while (i < FITS_CARD_LENGTH && card[i] == ' ')
        ++i;
    return FITS_CARD_LENGTH - i >= sizeof value - 1 && memcmp(card + i, value, sizeof value - 1) == 0;
}

int fits_tiled_card_says_image(const unsigned char *card)
{
    if (!fits_header_keyword_is(card, "ZIMAGE") || card[8] != '=' || card[9] != ' ')
        return 0;
    size_t i = 10;
    while (i < FITS_CARD_LENGTH && card[i] == ' ')
        ++i;
    if (i >= FITS_CARD_LENGTH || card[i] != 'T')
        return 0;
    ++i;
    return i == FITS_CARD_LENGTH || card[i] == ' ' || card[i] == '/';
}

int fits_tiled_is_image(const unsigned char *header, size_t length)
{
    long long at = fits_header_find(header, length, 0, "ZIMAGE  ", NULL);
    return at >= 0 && fits_tiled_card_says_image(header + at * FITS_CARD_LENGTH);
}

const enum fits_tiled_comments fits_tiled_ways[FITS_TILED_WAYS] = {
    fits_tiled_comments_kept, fits_tiled_comments_astropy, fits_tiled_astropy_extension,
    fits_tiled_astropy_unscaled};

const char *fits_tiled_way_name(enum fits_tiled_comments way)
{
    return way == fits_tiled_comments_kept ? "" : "astropy";
}

/* A card of `keyword` = `value` / `comment`, fixed format. */
static void fixed_card(unsigned char *card, const char *keyword, const char *value,
                       const char *comment)
{
    char text[FITS_CARD_LENGTH + 1];
    /* (a string starts in column 11, a number ends in column 30) */
    snprintf(text, sizeof text, value[0] == '\'' ? "%-8s= %-20s / %-47s" : "%-8s= %20s / %-47s",
             keyword, value, comment);
    memcpy(card, text, FITS_CARD_LENGTH);
}

/* Whether the card is one of an astropy ImageHDU's leading structure:
 * XTENSION (or SIMPLE), BITPIX, NAXIS or an NAXISn. */
static int leading_structure(const char *restored)
{
    return strcmp(restored, "SIMPLE") == 0 || strcmp(restored, "XTENSION") == 0 ||
           strcmp(restored, "BITPIX") == 0 || strcmp(restored, "NAXIS") == 0 ||
           fits_header_keyword_numbered(restored, "NAXIS");
}

int fits_tiled_image_header(const unsigned char *header, size_t length,
                            enum fits_tiled_comments comments, unsigned char **image,
                            size_t *image_length)
{
    int astropy = comments == fits_tiled_comments_astropy ||
                  comments == fits_tiled_astropy_extension ||
                  comments == fits_tiled_astropy_unscaled;
    int as_extension = comments == fits_tiled_astropy_extension ||
                       comments == fits_tiled_astropy_unscaled;
    /* PCOUNT and GCOUNT, which an ImageHDU has, are added after the axes
     * where the table keeps none (an image from a primary HDU). */
    int counts_wanted = as_extension && fits_header_find(header, length, 0, "ZPCOUNT ", NULL) < 0;
    /* The image has no more cards than the table, those two, and END. */
    size_t capacity =
        (size_t)fits_header_whole_blocks((long long)length + 3 * FITS_CARD_LENGTH);
    unsigned char *out = malloc(capacity);
    if (out == NULL) {
        errno = ENOMEM;
        return -1;
    }
    size_t used = 0;
    for (size_t at = 0; at + FITS_CARD_LENGTH <= length; at += FITS_CARD_LENGTH) {
        const unsigned char *card = header + at;
        if (at > 0 && fits_header_is_end(card))
            break;
        char keyword[9], restored[9] = "";
        card_keyword(card, keyword);
        int value_card = fits_header_card_class(card) == fits_card_value;
        /* (a CONTINUE card goes on the card before it, which stays) */
        if (value_card && (fits_tiled_table_keyword(keyword) || fpack_extname(card)))
            continue;
        int renamed = value_card && fits_tiled_image_keyword(keyword, restored);
        if (as_extension && value_card &&
            (strcmp(restored, "EXTEND") == 0 ||
             (comments == fits_tiled_astropy_unscaled &&
              (strcmp(keyword, "BSCALE") == 0 || strcmp(keyword, "BZERO") == 0))))
            continue;
        if (counts_wanted && !(renamed && leading_structure(restored))) {
            fixed_card(out + used, "PCOUNT", "0", "number of parameters");
            fixed_card(out + used + FITS_CARD_LENGTH, "GCOUNT", "1", "number of groups");
            used += 2 * FITS_CARD_LENGTH;
            counts_wanted = 0;
        }
        unsigned char *copy = out + used;
        memcpy(copy, card, FITS_CARD_LENGTH);
        if (renamed) {
            memset(copy, ' ', 8);
            memcpy(copy, restored, strlen(restored));
            if (as_extension && strcmp(restored, "SIMPLE") == 0)
                snprintf(restored, sizeof restored, "XTENSION");
            int known = 0;
            const char *comment = astropy_comment(restored, &known);
            if (strcmp(restored, "XTENSION") == 0 && as_extension)
                fixed_card(copy, "XTENSION", "'IMAGE   '", comment);
            /* (only where the value ends by column 30, as fixed format
             * writes it) */
            if (astropy && known && copy[30] == ' ')
                set_fixed_comment(copy, comment);
        }
        used += FITS_CARD_LENGTH;
    }
    if (counts_wanted) { /* (no card follows the axes) */
        fixed_card(out + used, "PCOUNT", "0", "number of parameters");
        fixed_card(out + used + FITS_CARD_LENGTH, "GCOUNT", "1", "number of groups");
        used += 2 * FITS_CARD_LENGTH;
    }
    memcpy(out + used, "END", 3);
    memset(out + used + 3, ' ', FITS_CARD_LENGTH - 3);
    used += FITS_CARD_LENGTH;
    size_t whole = (size_t)fits_header_whole_blocks((long long)used);
    memset(out + used, ' ', whole - used);
    *image = out;
    *image_length = whole;
    return 0;
}
