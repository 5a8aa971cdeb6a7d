/* One card's text by the standard's grammar (FITS 4.0 sections 4.1 and
 * 4.2): its keyword, value and comment; the one number grammar; the value
 * and card checks an edit applies; and the long-string convention
 * (section 4.2.1.2) read and written.  Plain C over the C library, part of
 * the fits_header module: every mode of every tool parses a card here.
 *
 * A card text is the card's 80 columns as a NUL-terminated string (a NUL
 * inside a damaged card ends it early, and the parse stops there).
 *
 * Error convention: tests return bool; a writer returns a length or a
 * count, and -1 when the result would not fit; the value reader returns 0,
 * or -1 with a static text saying why.  Nothing here sets errno. */
#ifndef FITS_CARD_H
#define FITS_CARD_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities, terminator included. */
#define FITS_CARD_KEYWORD_CAPACITY 81   /* a HIERARCH keyword fills a card */
#define FITS_CARD_VALUE_CAPACITY 128
#define FITS_CARD_COMMENT_CAPACITY 128
/* A keyword without HIERARCH longer than this is not parsed further. */
#define FITS_CARD_LONGEST_PLAIN_KEYWORD 31

struct fits_card_fields {
    char keyword[FITS_CARD_KEYWORD_CAPACITY];
    char value[FITS_CARD_VALUE_CAPACITY];     /* a string's quotes undone; blanks only: "-" */
    char comment[FITS_CARD_COMMENT_CAPACITY];
    int field_count;       /* fields the parse filled, 0..3 */
    bool string_form;      /* the value stood between quotes */
    bool blank_string;     /* ... and was blanks only (given as "-") */
    bool keyword_too_long; /* the leading run did not fit 31 characters */
    bool hierarch;         /* a HIERARCH card: the keyword is its text before "=" */
};

/* Whether the card text is a value card: "= " in columns 9 and 10, or for
 * a HIERARCH card an "=" after the name (ESO's convention).  COMMENT,
 * HISTORY, a blank keyword and every other card are commentary; a COMMENT
 * or HISTORY card written "HISTORY = text" is a value card only in that
 * its text splits after "= ". */
bool fits_card_has_value_indicator(const char *card_text);

/* `text` with each quote doubled, as a FITS string holds it between its
 * quotes (FITS 4.0 section 4.2.1.1), into `out` (`capacity` bytes,
 * NUL-terminated).  Returns the length written, or -1 when it does not
 * fit. */
int fits_card_double_quotes(const char *text, char *out, size_t capacity);

/* The text of a commentary card (COMMENT, HISTORY, a blank keyword, or
 * any card without the value indicator; FITS 4.0 section 4.4.2.4):
 * columns 9 to 80, trailing blanks removed (a NUL ends it early).
 * Returns where it starts in `card_text`; its length goes to *length. */
const char *fits_card_commentary_text(const char *card_text, size_t *length);

/* Splits a card text into keyword, value and comment.  A quoted value has
 * its doubled quotes undone and its trailing blanks removed; a value of
 * blanks only becomes "-".  A plain value keeps any text up to the
 * comment's "/" (the DSS card "SKEW = -1.38E+00, -1.69E+00 / ..." loses no
 * byte).  A commentary card gives its keyword alone (field_count 1), a
 * card with nothing after "=" too. */
void fits_card_parse(const char *card_text, struct fits_card_fields *card);

/* Whether the parsed string value goes on in a CONTINUE card: it ends in
 * "&" (the long-string convention). */
bool fits_card_string_continues(const struct fits_card_fields *card);

/* A CONTINUE card of the long-string convention: its string piece (quotes
 * undone, trailing blanks removed) and comment.  False for any other
 * card. */
bool fits_card_parse_continue(const char *card_text, struct fits_card_fields *piece);

/* The number of CONTINUE cards that carry on the string of card `first`
 * among `count` cards of FITS_CARD_LENGTH bytes at `cards` (not
 * NUL-terminated): each piece before them ends in "&". */
int fits_card_continuations(const char *cards, int count, int first);

/* Reads the string of card `first` among `count` cards at `cards` (as
 * above) whole, by the long-string convention: each piece (the card's,
 * then each CONTINUE card's), without the "&" that carries it on, goes to
 * sink(context, piece, length) in order; *comment ends as the last comment
 * given (FITS_CARD_COMMENT_CAPACITY bytes, as the card holds it, trailing
 * blanks and all; empty when none is).  A blank string gives no piece.
 * Returns the number of CONTINUE cards read. */
int fits_card_read_long_string(const char *cards, int count, int first,
                               void (*sink)(void *context, const char *piece, size_t length),
                               void *context, char *comment);

/* The number grammar (FITS 4.0 sections 4.2.3 and 4.2.4): [+-] digits
 * [. digits] or [+-] . digits, then an exponent of E or D with [+-]
 * digits.  NaN and Inf are not numbers. */
bool fits_card_is_number(const char *text);

/* A number as writers outside FITS spell one too: the grammar above
 * with a lower-case "e" or "d" for its exponent (C's printf, pandas,
 * JSON libraries).  When `text` is one, its FITS spelling (the exponent's
 * letter in upper case, all else as given) goes into `fits_text`
 * (`capacity` bytes) and the result is true. */
bool fits_card_read_number(const char *text, char *fits_text, size_t capacity);

/* A value as FITS writes one: a quoted string with its inner quotes
 * doubled, T or F, an integer, a real number, a complex number in
 * parentheses, or nothing; blanks around it allowed. */
bool fits_card_is_value(const char *text);

/* A card that FITS allows: 80 printable ASCII characters; a keyword of up
 * to 8 upper-case letters, digits, "-" or "_" (or a HIERARCH keyword) with
 * "= " and a FITS value, then nothing or a comment after "/"; or a card
 * without "= " in columns 9 and 10 (commentary). */
bool fits_card_is_valid(const char *card_text);

/* Whether the card text is a HIERARCH card whose text before "=" is
 * HIERARCH and `words` (runs of blanks as one, letters in any case). */
bool fits_card_hierarch_matches(const char *card_text, const char *words);

/* The longest string fits_card_long_string writes (characters, quotes not
 * doubled), and how much of it one card holds between its quotes. */
#define FITS_CARD_LONGEST_LONG_STRING 8192
#define FITS_CARD_PIECE_WIDTH 67

/* The cards of `string` (quotes not doubled) for `keyword` (up to 8
 * characters) by the long-string convention: "KEY     = 'piece&'", then
 * "CONTINUE  'piece&'" cards, the last piece without "&" and with
 * `comment` after " / " (on a card "CONTINUE  '' / comment" of its own
 * where it does not fit beside it).  A piece holds at most 67 characters
 * as written, a doubled quote never split.  Returns the number of cards,
 * each FITS_CARD_LENGTH bytes into `cards`, or -1 when they would be more
 * than `most`. */
int fits_card_long_string(const char *keyword, const char *string, const char *comment,
                          char *cards, int most);

/* A value as a user gives one for an edit ("VALUE" or "VALUE / comment"),
 * typed by the FITS template convention (the rule of CFITSIO's
 * fits_parse_template), so that it means the same in every file, whether
 * the keyword is there or not:
 *   - 'text' is a string, '' standing for a quote inside;
 *   - T or F is a logical;
 *   - a number of the grammar above is an integer, or a real when it has
 *     a point or an exponent; its exponent may be written "e" or "d" (as
 *     fits_card_read_number reads it), and is then written "E" or "D";
 *     "(re, im)" of two numbers is a complex;
 *   - nothing is the undefined value;
 *   - anything else is a string of that text (quotes are the writer's).
 * A plain value runs to the first "/" after a blank (so "a/b" stays one
 * value); a quoted one to its closing quote, after which only blanks and a
 * comment may follow. */
enum fits_value_type {
    FITS_VALUE_UNDEFINED,
    FITS_VALUE_STRING,
    FITS_VALUE_LOGICAL,
    FITS_VALUE_INTEGER,
    FITS_VALUE_REAL,
    FITS_VALUE_COMPLEX,
};

struct fits_typed_value {
    enum fits_value_type type;
    /* A string's characters, quotes undone and trailing blanks dropped (a
     * FITS string's trailing blanks do not count); any other value's text
     * as given, blanks around it dropped. */
    char text[FITS_CARD_LONGEST_LONG_STRING + 1];
    bool has_comment;
    char comment[FITS_CARD_COMMENT_CAPACITY];  /* blanks around it dropped */
};

/* Reads `given` into *value.  Returns 0, or -1 with *why (a static text)
 * when no valid card could hold it: a byte that is not printable ASCII, a
 * quoted string without its closing quote or followed by more than a
 * comment, NaN or Inf (no FITS number, and no string anyone meant), a
 * string longer than FITS_CARD_LONGEST_LONG_STRING or a comment longer
 * than a card. */
int fits_value_read(const char *given, struct fits_typed_value *value, const char **why);

/* The value's text as a card holds it: a string between quotes, its
 * quotes doubled and blank-padded to 8 characters (as CFITSIO writes
 * one); any other value as given.  Returns the length, or -1 when it
 * would not fit `capacity` with its terminator. */
int fits_value_written(const struct fits_typed_value *value, char *out, size_t capacity);

/* Whether `keyword` may name a card: 1 to 8 of A-Z, 0-9, "-" and "_"
 * (FITS 4.0 section 4.1.2.1); HIERARCH names are judged apart. */
bool fits_keyword_is_valid(const char *keyword);

#ifdef __cplusplus
}
#endif

#endif
