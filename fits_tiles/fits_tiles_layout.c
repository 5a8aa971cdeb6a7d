/* A tile-compressed table's header read for the image it holds (FITS 4.0
 * section 10.1): its BITPIX and axes, its tiles, the compression and its
 * parameters, the columns that hold the tiles and where the heap lies.
 * Every number is checked before it sizes anything; a header that
 * describes no image, or one not decoded here, is said so. */
#include "fits_tiles_parts.h"

#include "fits_card.h"
#include "fits_header.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The card `keyword` (up to 8 characters) as a parsed value, or 0. */
static int find_value(const unsigned char *header, size_t length, const char *keyword,
                      struct fits_card_fields *fields)
{
    char key[9];
    snprintf(key, sizeof key, "%-8s", keyword);
    long long c = fits_header_find(header, length, 0, key, NULL);
    if (c < 0)
        return 0;
    char text[FITS_CARD_LENGTH + 1];
    memcpy(text, header + c * FITS_CARD_LENGTH, FITS_CARD_LENGTH);
    text[FITS_CARD_LENGTH] = '\0';
    if (!fits_card_has_value_indicator(text))
        return 0;
    fits_card_parse(text, fields);
    return fields->field_count >= 2;
}

static int integer(const unsigned char *header, size_t length, const char *keyword,
                   long long *value)
{
    struct fits_card_fields fields;
    if (!find_value(header, length, keyword, &fields) || fields.string_form)
        return 0;
    char *end = NULL;
    errno = 0;
    long long v = strtoll(fields.value, &end, 10);
    if (end == fields.value || *end != '\0' || errno != 0)
        return 0;
    *value = v;
    return 1;
}

static int text(const unsigned char *header, size_t length, const char *keyword, char *value,
                size_t capacity)
{
    struct fits_card_fields fields;
    if (!find_value(header, length, keyword, &fields) || !fields.string_form)
        return 0;
    snprintf(value, capacity, "%s", fields.blank_string ? "" : fields.value);
    return 1;
}

/* The bytes a TFORM's letter takes. */
static int type_bytes(char type)
{
    switch (type) {
    case 'L': case 'B': case 'A': return 1;
    case 'I': return 2;
    case 'J': case 'E': return 4;
    case 'K': case 'D': case 'C': case 'P': return 8;
    case 'M': case 'Q': return 16;
    default: return 0;
    }
}

/* A column's bytes in a row, and for a P or Q column its arrays' element
 * size; -1 for a TFORM not understood. */
static long long column_width(const char *tform, struct column *c)
{
    char *end = NULL;
    long long repeat = 1;
    if (*tform >= '0' && *tform <= '9') {
        errno = 0;
        repeat = strtoll(tform, &end, 10);
        if (errno != 0 || repeat < 0 || repeat > ((long long)1 << 31))
            return -1;
        tform = end;
    }
    char type = *tform;
    if (type == 'X')
        return (repeat + 7) / 8;
    int bytes = type_bytes(type);
    if (bytes == 0)
        return -1;
    if (type == 'P' || type == 'Q') {
        c->descriptor = bytes;
        c->element = type_bytes(tform[1]);
        if (c->element == 0 || tform[1] == 'P' || tform[1] == 'Q' || repeat != 1)
            return -1;
    }
    return repeat * bytes;
}

static enum algorithm algorithm_named(const char *name)
{
    if (strcmp(name, "RICE_1") == 0 || strcmp(name, "RICE_ONE") == 0)
        return rice;
    if (strcmp(name, "GZIP_1") == 0)
        return gzip1;
    if (strcmp(name, "GZIP_2") == 0)
        return gzip2;
    if (strcmp(name, "NOCOMPRESS") == 0)
        return nocompress;
    if (strcmp(name, "PLIO_1") == 0)
        return plio;
    return other;
}

/* The table's columns: where COMPRESSED_DATA, GZIP_COMPRESSED_DATA and
 * UNCOMPRESSED_DATA lie, and whether ZSCALE is one (quantized values). */
static int read_columns(const unsigned char *header, size_t length, struct layout *l)
{
    long long fields = 0;
    if (!integer(header, length, "TFIELDS", &fields) || fields < 1 || fields > 999)
        return -1;
    long long offset = 0;
    for (long long n = 1; n <= fields; ++n) {
        char key[32], tform[FITS_CARD_VALUE_CAPACITY], ttype[FITS_CARD_VALUE_CAPACITY] = "";
        snprintf(key, sizeof key, "TFORM%lld", n);
        if (!text(header, length, key, tform, sizeof tform))
            return -1;
        snprintf(key, sizeof key, "TTYPE%lld", n);
        (void)text(header, length, key, ttype, sizeof ttype);
        struct column c = {1, offset, 0, 0};
        long long width = column_width(tform, &c);
        if (width < 0)
            return -1;
        struct column *wanted = strcmp(ttype, "COMPRESSED_DATA") == 0        ? &l->compressed
                                : strcmp(ttype, "GZIP_COMPRESSED_DATA") == 0 ? &l->gzipped
                                : strcmp(ttype, "UNCOMPRESSED_DATA") == 0    ? &l->uncompressed
                                                                             : NULL;
        if (wanted != NULL) {
            if (c.descriptor == 0)
                return -1;
            *wanted = c;
        }
        if (strcmp(ttype, "ZSCALE") == 0)
            l->quantized = 1;
        offset += width;
    }
    return offset == l->row_length && l->compressed.present ? 0 : -1;
}

/* The compression parameters ZNAMEn = ZVALn that RICE_1 takes. */
static void read_parameters(const unsigned char *header, size_t length, struct layout *l)
{
    l->bytepix = 4;
    l->block = 32;
    for (int n = 1; n <= 99; ++n) {
        char key[32], name[FITS_CARD_VALUE_CAPACITY];
        long long value = 0;
        snprintf(key, sizeof key, "ZNAME%d", n);
        if (!text(header, length, key, name, sizeof name))
            break;
        snprintf(key, sizeof key, "ZVAL%d", n);
        if (!integer(header, length, key, &value))
            continue;
        if (strcmp(name, "BYTEPIX") == 0)
            l->bytepix = (int)value;
        else if (strcmp(name, "BLOCKSIZE") == 0 && value > 0 && value <= (1 << 20))
            l->block = (int)value;
    }
}

/* Whether the header has a card `keyword` with a number for its value
 * (integer or real: ZSCALE is written either way). */
static int has_number(const unsigned char *header, size_t length, const char *keyword)
{
    struct fits_card_fields fields;
    if (!find_value(header, length, keyword, &fields) || fields.string_form)
        return 0;
    char *end = NULL;
    (void)strtod(fields.value, &end);
    return end != fields.value;
}

/* The image's axes and the tiles' shape; *tiles is how many tiles there
 * are.  Every product is checked: the header's numbers are untrusted. */
static int read_axes(const unsigned char *header, size_t length, struct layout *l,
                     long long *tiles, enum fits_tiles_outcome *outcome)
{
    *tiles = 1;
    long long tile_pixels = 1, image_bytes = l->width;
    for (int k = 0; k < l->axes; ++k) {
        char key[32];
        snprintf(key, sizeof key, "ZNAXIS%d", k + 1);
        if (!integer(header, length, key, &l->naxis[k]) || l->naxis[k] < 1)
            return -1;
        snprintf(key, sizeof key, "ZTILE%d", k + 1);
        if (!integer(header, length, key, &l->tile[k]))
            l->tile[k] = k == 0 ? l->naxis[0] : 1;
        if (l->tile[k] < 1)
            return -1;
        if (l->tile[k] > l->naxis[k])
            l->tile[k] = l->naxis[k];
        long long across = l->naxis[k] / l->tile[k] + (l->naxis[k] % l->tile[k] != 0);
        /* (the image's length in bytes must be a number too: a pixel's
         * place in it is reckoned as one) */
        if (__builtin_mul_overflow(*tiles, across, tiles) ||
            __builtin_mul_overflow(tile_pixels, l->tile[k], &tile_pixels) ||
            __builtin_mul_overflow(image_bytes, l->naxis[k], &image_bytes))
            return -1;
    }
    if (tile_pixels > FITS_TILES_LARGEST_TILE) {
        *outcome = fits_tiles_unsupported; /* a shape that can be, too large to decode here */
        return -1;
    }
    return 0;
}

/* Whether the floating-point image's values were quantized: a ZSCALE
 * column or keyword holds the scales (FITS 4.0 section 10.2).  ZQUANTIZ
 * alone says how a quantization would be dithered, and astropy and
 * CFITSIO write it over losslessly compressed floats too. */
static int read_quantization(const unsigned char *header, size_t length, struct layout *l)
{
    return l->quantized || has_number(header, length, "ZSCALE");
}

/* fits_tiles_parts.h says what it gives. */
int fits_tiles_read_layout(const unsigned char *header, size_t length, struct layout *l,
                           enum fits_tiles_outcome *outcome)
{
    memset(l, 0, sizeof *l);
    *outcome = fits_tiles_impossible;
    long long bitpix = 0, axes = 0, pcount = 0;
    char name[FITS_CARD_VALUE_CAPACITY] = "";
    if (!integer(header, length, "ZBITPIX", &bitpix) || !integer(header, length, "ZNAXIS", &axes) ||
        !text(header, length, "ZCMPTYPE", name, sizeof name) ||
        !integer(header, length, "NAXIS1", &l->row_length) ||
        !integer(header, length, "NAXIS2", &l->rows) || !integer(header, length, "PCOUNT", &pcount))
        return -1;
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 &&
        bitpix != -64)
        return -1;
    if (axes < 1 || axes > 999 || l->row_length < 1 || l->rows < 0 || pcount < 0)
        return -1;
    if (axes > MOST_AXES || l->row_length > 65536) {
        *outcome = fits_tiles_unsupported;
        return -1;
    }
    l->bitpix = (int)bitpix;
    l->width = (int)(bitpix < 0 ? -bitpix : bitpix) / 8;
    l->axes = (int)axes;
    long long tiles = 1, table_bytes = 0;
    if (read_axes(header, length, l, &tiles, outcome) != 0)
        return -1;
    l->algorithm = algorithm_named(name);
    read_parameters(header, length, l);
    if (read_columns(header, length, l) != 0)
        return -1;
    if (tiles != l->rows || __builtin_mul_overflow(l->row_length, l->rows, &table_bytes) ||
        __builtin_add_overflow(table_bytes, pcount, &l->heap_end))
        return -1;
    long long theap = table_bytes;
    (void)integer(header, length, "THEAP", &theap);
    if (theap < table_bytes || theap > l->heap_end)
        return -1;
    l->heap_start = theap;
    l->quantized = read_quantization(header, length, l);
    if (bitpix < 0 && l->quantized) {
        *outcome = fits_tiles_lossy;
        return -1;
    }
    /* RICE_1 and PLIO_1 code integers; floats unquantized go through GZIP
     * or NOCOMPRESS.  64-bit integers have no RICE_1 coding. */
    if ((bitpix < 0 && (l->algorithm == rice || l->algorithm == plio)) ||
        (l->algorithm == rice && l->width == 8))
        return -1;
    if (l->algorithm == other) {
        *outcome = fits_tiles_unsupported;
        return -1;
    }
    return 0;
}
