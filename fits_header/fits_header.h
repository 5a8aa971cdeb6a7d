/* One HDU's header as it lies in a file: where it ends, and reading it.
 * Plain C over the C library; both programs compile it into themselves,
 * and every tool that needs a header's extent asks this module.
 *
 * The END rule (FITS 4.0 section 4.4.1.3, as archive readers apply it):
 * the header ends at the first card, after the first, whose keyword field
 * begins "END" followed by a blank or by a character that no keyword
 * holds (anything but A-Z, 0-9, "-" and "_").  "END" and then blanks is
 * the card the standard writes; "END$%&..." is a damaged END card that
 * readers still take as the end; "ENDTIME" and "END-OBS" are keywords.
 *
 * A header is read in whole 2880-byte blocks through the block of its END
 * card.  A file whose last block stops short after END (header-only files
 * that some tools write) is read too: the block is filled out with blanks
 * in memory, and the caller is told how many bytes the file holds, so that
 * what it writes back keeps the file's length.
 *
 * Error convention: a routine that reads or writes returns 0 (or a
 * length, or a count) on success and -1 with errno; a test returns
 * non-zero for true.  It prints nothing. */
#ifndef FITS_HEADER_H
#define FITS_HEADER_H

#include "byte_source.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The sizes the standard fixes (FITS 4.0 sections 3.1 and 4.1), defined
 * here once for every module of both tools. */
#define FITS_CARD_LENGTH 80
#define FITS_BLOCK_LENGTH 2880
#define FITS_CARDS_PER_BLOCK (FITS_BLOCK_LENGTH / FITS_CARD_LENGTH)

/* How the standard classes a card (FITS 4.0 section 4.1.2): a value card
 * has "= " in columns 9 and 10 (a HIERARCH card, an "=" after its name,
 * by ESO's convention); COMMENT, HISTORY, a blank keyword and every card
 * without the value indicator are commentary; CONTINUE carries on a long
 * string (section 4.2.1.2). */
enum fits_card_class { fits_card_value, fits_card_commentary, fits_card_continue };
enum fits_card_class fits_header_card_class(const void *card);

/* Whether the 80-byte card is the one a keyword names.  `key` is the
 * keyword's eight columns (blank-filled), matched exactly; or, with
 * `hierarch_words` instead (the words after HIERARCH, runs of blanks as
 * one), a HIERARCH card whose text before "=" is HIERARCH and those words,
 * letters in any case, as readers look ESO's keywords up. */
int fits_header_card_is(const void *card, const char *key, const char *hierarch_words);

/* The first card at or after `from` (card 0, SIMPLE or XTENSION, among
 * them when `from` is 0) that the keyword names (as fits_header_card_is),
 * before END: the first card counts, as readers take it.  -1 when there is
 * none. */
long long fits_header_find(const unsigned char *header, size_t length, size_t from,
                           const char *key, const char *hierarch_words);

/* Whether the 80-byte card is a value card ("= " in columns 9 and 10) of
 * `keyword` (up to 8 characters). */
int fits_header_keyword_is(const void *card, const char *keyword);

/* Whether `keyword` (as written, trailing blanks off) is `prefix` and an
 * index of 1 to 3 digits that does not begin with 0 (NAXIS1, TFORM12: the
 * standard's indexed keywords). */
int fits_header_keyword_numbered(const char *keyword, const char *prefix);

/* Whether `keyword` (as written, trailing blanks off) is one that lays the
 * HDU out, so that no edit of a header may set, delete or rename it:
 * SIMPLE, XTENSION, BITPIX, NAXIS, NAXISn, PCOUNT, GCOUNT, GROUPS, TFIELDS,
 * TFORMn, TBCOLn, THEAP and END (FITS 4.0 sections 4.4.1, 6, 7.2 and 7.3:
 * change one and the data unit no longer matches its header, and every
 * later HDU is lost to readers), and the keywords by which a
 * tile-compressed table lays its image out (section 10.1): ZIMAGE,
 * ZCMPTYPE, ZBITPIX, ZNAXIS, ZNAXISn, ZTILEn, ZNAMEn, ZVALn, ZSIMPLE,
 * ZTENSION, ZPCOUNT, ZGCOUNT, ZTHEAP and ZMASKCMP.  The one list every
 * edit path consults. */
int fits_header_is_layout_keyword(const char *keyword);

/* The keywords that give a data unit's extent (FITS 4.0 section 4.4.1):
 * BITPIX, NAXIS, NAXISn, PCOUNT, GCOUNT and GROUPS, as a pass over the
 * cards notes them. */
#define FITS_HEADER_MOST_AXES 999
struct fits_header_layout {
    long long bitpix, naxis, pcount, gcount;
    int groups;
    long long axis[FITS_HEADER_MOST_AXES + 1]; /* NAXISn; -1 when absent */
};
void fits_header_start_layout(struct fits_header_layout *layout);
void fits_header_note_layout(const void *card, struct fits_header_layout *layout);

/* The data unit's length in bytes, without its fill to a whole block:
 * |BITPIX| x (PCOUNT + NAXIS1 x ... x NAXISn) x GCOUNT / 8, NAXIS1 left out
 * for random groups.  -1 when the header does not say: a BITPIX other
 * than 8, 16, 32, 64, -32 or -64, NAXIS outside 0 to 999, an axis, PCOUNT
 * or GCOUNT negative or not an integer, or a product that overflows. */
long long fits_header_layout_data_length(const struct fits_header_layout *layout);

/* The same from a header's bytes (`length`, whole blocks, through END). */
long long fits_header_data_length(const unsigned char *header, size_t length);

/* Whether the 80-byte card ends a header (the END rule above). */
int fits_header_is_end(const void *card);

/* Whether `header` (`length` bytes) begins as the standard requires of
 * HDU number `hdu`: "SIMPLE  =" for the primary (0), "XTENSION=" for an
 * extension (> 0), either for an HDU not known yet (< 0) (FITS 4.0
 * sections 4.4.1.1 and 4.4.1.2: the keyword, then the value indicator). */
int fits_header_begins_hdu(const unsigned char *header, size_t length, int hdu);

/* The older, looser test that hdrtweak's one-keyword mode documents: only
 * the keyword's letters are compared, "SIMPLE" (six bytes, so SIMPLEX
 * passes) for the primary, "XTENSION" for an extension. */
int fits_header_begins_hdu_loosely(const unsigned char *header, size_t length, int hdu);

/* The data unit's length filled to whole blocks. */
long long fits_header_whole_blocks(long long bytes);

/* The walk of the HDUs: every reader that steps from one HDU to the next
 * goes through it.  Each step reads the next HDU's header from the source
 * (byte_source.h: a file, or a decompressed image) and moves past its
 * data unit (filled to a block), which is never read.  Zero-initialise it
 * with `source`; free it with fits_header_walk_free. */
struct fits_hdu_walk {
    const struct byte_source *source;
    long long offset;          /* where the current HDU's header starts */
    int number;                /* its number, 0 the primary */
    unsigned char *header;     /* its header, `length` bytes through END's block */
    size_t capacity;
    long long length;
    long long next_offset;     /* where the next HDU starts, or -1 */
    int started;
};

/* The next HDU: 1 with walk->number, offset, header and length set; 0 when
 * there is none (the file ends, the bytes there do not begin an HDU, or
 * the last header does not say its data's length); -1 with errno when the
 * header cannot be read (ENODATA: no END before the file ends, or bytes
 * that do not begin as a header where one must be). */
int fits_header_next_hdu(struct fits_hdu_walk *walk);
void fits_header_walk_free(struct fits_hdu_walk *walk);

/* The number of the END card (0-based) among the `length` bytes of a
 * header, or -1. */
long long fits_header_end_card(const unsigned char *bytes, size_t length);

/* No header this module reads is longer (64 MiB, some 800,000 cards). */
#define FITS_HEADER_LONGEST ((size_t)64 << 20)

/* Reads the header that starts at byte `offset` of `source` into *buffer
 * (*capacity bytes, grown with realloc as needed; the caller frees it),
 * through the END card's block.  Returns the header's length in whole
 * blocks, with *on_disk (when not null) the bytes of it the file holds:
 * less than the length only for a last block cut short after END.
 * Returns -1 with errno: ENODATA when the file ends before an END card, or
 * there is none in the first block of bytes that do not begin with SIMPLE
 * or XTENSION, or within FITS_HEADER_LONGEST bytes (*buffer then holds
 * the *on_disk bytes read, for a caller that lists what there is); ENOMEM;
 * or the read's error. */
long long fits_header_read(const struct byte_source *source, long long offset,
                           unsigned char **buffer, size_t *capacity, long long *on_disk);


/* An index of a header's keywords: each 8-column keyword field to the
 * number of its first card, so that an edit of n keywords of a header of
 * n cards looks each up in constant time, not n.  Zero-initialise it;
 * free it with fits_header_index_free. */
struct fits_header_index {
    struct fits_header_index_slot {
        char key[8];
        long long card;   /* -1: an empty slot */
    } *slots;
    size_t mask;          /* slots - 1: a power of two, at least twice the keys */
    size_t used;
};

/* Indexes the cards before END of the header `header` (`length` bytes),
 * card 0 among them, each keyword at its first card (a keyword's first
 * card is the one readers take).  Returns 0, or -1 (ENOMEM). */
int fits_header_index_build(struct fits_header_index *index, const unsigned char *header,
                            size_t length);

/* Adds `key` (8 columns) at card `card` where it is not indexed yet.
 * Returns 0, or -1 (ENOMEM). */
int fits_header_index_add(struct fits_header_index *index, const char *key, long long card);

/* The first card of `key` (8 columns, blank-filled), or -1. */
long long fits_header_index_find(const struct fits_header_index *index, const char *key);

void fits_header_index_free(struct fits_header_index *index);

/* A header being edited in memory: its cards before END, with END's old
 * slot remembered, so that deletes leave blank cards before END and an
 * edited header never shrinks (a header that kept its blocks is written
 * back in place).  Zero-initialise it; free it with
 * fits_header_cards_free. */
struct fits_header_cards {
    char *cards;       /* `count` cards of FITS_CARD_LENGTH bytes, END not among them */
    int count;
    int capacity;
    int original_end;  /* the END card's number in the header loaded */
};

/* Loads the cards of a header read whole (through its END card's block).
 * Returns 0, or -1 (no END card, or ENOMEM). */
int fits_header_cards_load(struct fits_header_cards *h, const unsigned char *header,
                           size_t length);
void fits_header_cards_free(struct fits_header_cards *h);

/* Card `c` (0 is SIMPLE or XTENSION), FITS_CARD_LENGTH bytes. */
char *fits_header_card(const struct fits_header_cards *h, int c);
int fits_header_card_is_blank(const struct fits_header_cards *h, int c);

/* Removes `n` cards from `first` on. */
void fits_header_cards_erase(struct fits_header_cards *h, int first, int n);

/* A new card at `at`, the cards from there on one slot further; a blank
 * card kept before END is taken up first, so that the header grows only
 * when it has no room.  Returns 0, or -1 (ENOMEM). */
int fits_header_cards_insert(struct fits_header_cards *h, int at, const char *card);

/* A new card after the last card that is not blank, taking the place of a
 * blank card where one follows (as space kept for it).  Returns 0 or -1. */
int fits_header_cards_add(struct fits_header_cards *h, const char *card);

/* The header's bytes: the cards, blank cards up to END's old slot, END,
 * and blanks to the end of its block, in whole blocks (*length bytes).
 * The caller frees them; null when out of memory. */
unsigned char *fits_header_cards_build(const struct fits_header_cards *h, size_t *length);

/* Writes the header `now` (`length` bytes) over the header `was` (as
 * long) at byte `offset` of `fd`: only the span of blocks that differ, in
 * one pwrite whose result is checked (a short write is retried), none at
 * all when nothing differs.  `write_length` (at most `length`) is how much
 * of the header the file holds and keeps: less for a last block cut short
 * after END.  Returns 0, or -1 with errno (the file may then hold part of
 * the span: the caller puts `was` back). */
int fits_header_write_in_place(int fd, long long offset, const unsigned char *was,
                               const unsigned char *now, size_t length, size_t write_length);

/* Grows, in the file itself, the header at byte `offset` (`old_length`
 * bytes) to `header` (`new_length` bytes, whole blocks, longer): the file
 * is made longer by the difference (its space taken first, so that a full
 * disk fails before anything moves), everything after the header moves
 * down by it, from the end backwards, and the new header is written.  For
 * where no copy of the file can be made (a read-only directory, a full
 * disk): a run killed while the data move leaves the file damaged, which is
 * why a copy is always tried first.  A failed call moves back what had
 * moved, puts the old header back and gives the file its old size, so that
 * it is as it was.  Returns 0, or -1 with errno (of the first failure). */
int fits_header_grow_in_place(int fd, long long offset, const unsigned char *old_header,
                              size_t old_length, const unsigned char *header, size_t new_length);

/* Writes into `copy_fd` the file open as `in_fd` with the header at byte
 * `offset` (`old_length` bytes) replaced by `header` (`new_length` bytes,
 * whole blocks): the bytes before it and after it as they are, so every
 * other HDU stays byte-identical.  The caller then puts the copy in the
 * file's place (safe_replace).  Returns 0, or -1 with errno. */
int fits_header_write_through_copy(int in_fd, int copy_fd, long long offset, long long old_length,
                                   const void *header, size_t new_length);

#ifdef __cplusplus
}
#endif

#endif
