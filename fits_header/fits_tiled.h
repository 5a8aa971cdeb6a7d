/* The tiled image compression convention (FITS 4.0 section 10.1) as far
 * as headers go: a binary table whose ZIMAGE is T holds an image, whose
 * own header lives among the table's cards.  Plain C over the C library,
 * part of the fits_header module; the decompression of the tiles is
 * fits_tiles.h's.
 *
 * The image's header is the table's with
 *   - the table's own structure left out: XTENSION, BITPIX, NAXIS, NAXISn,
 *     PCOUNT, GCOUNT, TFIELDS, THEAP and the column keywords (TTYPEn,
 *     TFORMn, ...), CHECKSUM and DATASUM (they are the table's sums);
 *   - the convention's keywords left out: ZIMAGE, ZCMPTYPE, ZTILEn, ZNAMEn,
 *     ZVALn, ZQUANTIZ, ZDITHER0, ZMASKCMP, ZBLANK, ZSCALE, ZZERO;
 *   - the image's keywords put back under their names, in place: ZSIMPLE,
 *     ZTENSION, ZBITPIX, ZNAXIS, ZNAXISn, ZEXTEND, ZBLOCKED, ZPCOUNT,
 *     ZGCOUNT, ZHECKSUM and ZDATASUM lose their Z;
 *   - EXTNAME = 'COMPRESSED_IMAGE' left out: the name fpack gives the table
 *     of an image that had none.
 * That is the header funpack (CFITSIO's imcomp_copy_comp2img) writes, byte
 * for byte, and the header that fpack's ZHECKSUM covers.
 *
 * Error convention: 0, or -1 with errno (ENOMEM); a test returns non-zero
 * for true. */
#ifndef FITS_TILED_H
#define FITS_TILED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the card is ZIMAGE holding the logical T (a value indicator,
 * then T alone before blanks or a comment): the mark of a tile-compressed
 * image's table (FITS 4.0 section 10.1.1).  ZIMAGE = F, a string, or TRUE
 * is not. */
int fits_tiled_card_says_image(const unsigned char *card);

/* Whether the header (`length` bytes, through END) is a compressed
 * image's table: its first ZIMAGE card says so. */
int fits_tiled_is_image(const unsigned char *header, size_t length);

/* How the restored header's structural cards read. */
enum fits_tiled_comments {
    /* as the table holds them: the header funpack writes */
    fits_tiled_comments_kept,
    /* with the comments astropy's image headers carry (SIMPLE "conforms to
     * FITS standard", XTENSION "Image extension", BITPIX "array data type",
     * NAXIS "number of array dimensions", none on NAXISn, PCOUNT "number of
     * parameters", GCOUNT "number of groups"), values kept: the header
     * astropy sums for ZHECKSUM, though its table's cards carry other
     * comments ("data type of original image", ...). */
    fits_tiled_comments_astropy,
    /* the header astropy sums for any image, as the ImageHDU it builds to
     * sum it: XTENSION = 'IMAGE' (an image from a primary HDU, ZSIMPLE,
     * too) and PCOUNT and GCOUNT after the axes, with astropy's comments,
     * and no EXTEND */
    fits_tiled_astropy_extension,
    /* the same without BSCALE and BZERO: astropy drops them when the
     * pixels it sums were given unscaled (a header scaled after the
     * image was made) */
    fits_tiled_astropy_unscaled
};

/* The ways above, in the order a ZHECKSUM is tried against them, and how
 * many there are. */
extern const enum fits_tiled_comments fits_tiled_ways[];
#define FITS_TILED_WAYS 4

/* A way's name, as a verdict says which one matched: "" for the table's
 * own (funpack's), "astropy" for astropy's. */
const char *fits_tiled_way_name(enum fits_tiled_comments way);

/* The image's header restored from the table header `header` (`length`
 * bytes, whole blocks through END): into *image (malloc'd, whole blocks
 * through the END card's, blank-filled; the caller frees it), its length
 * in *image_length.  Cards after the first END are not looked at. */
int fits_tiled_image_header(const unsigned char *header, size_t length,
                            enum fits_tiled_comments comments, unsigned char **image,
                            size_t *image_length);

/* The restored image keyword a table card's keyword stands for ("BITPIX"
 * for "ZBITPIX", "NAXIS2" for "ZNAXIS2"), into `name` (9 bytes); 0 when
 * the keyword is none of those. */
int fits_tiled_image_keyword(const char *keyword, char name[9]);

/* The other way: the table card's keyword that holds the image's
 * `keyword` ("ZBITPIX" for "BITPIX", "ZNAXIS2" for "NAXIS2"), into `name`;
 * 0 when the image's keyword is kept under its own name. */
int fits_tiled_table_name(const char *keyword, char name[9]);

/* Whether `keyword` is one the restored header leaves out (the table's
 * structure and the convention's own), by name alone. */
int fits_tiled_table_keyword(const char *keyword);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FITS_TILED_H */
