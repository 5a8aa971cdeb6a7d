/* The pieces of the card grammar that reading cards (fits_card.c) and
 * reading values (fits_value.c) share.  Internal to fits_header: no other
 * module includes it. */
#ifndef FITS_CARD_PARTS_H
#define FITS_CARD_PARTS_H

#include <stdbool.h>
#include <stddef.h>

static inline bool is_printable(char c) { return c >= ' ' && c <= '~'; }

static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

static inline bool is_keyword_character(char c)
{
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
}

static inline const char *skip_blanks(const char *p)
{
    while (*p == ' ')
        ++p;
    return p;
}

/* What scan_quoted found of a quoted string. */
struct quoted {
    size_t length;
    bool printable;
};

/* A quoted string from its opening quote (fits_card.c says how). */
const char *scan_quoted(const char *p, char *value, size_t capacity, struct quoted *read);

/* [+-] digits [. digits] or [+-] . digits, then [E|D [+-] digits]; returns
 * the end of the number, or NULL. */
const char *read_number(const char *p);

/* A FITS value starting at p (blanks before it skipped): returns its end,
 * or NULL. */
const char *read_fits_value(const char *p);

#endif /* FITS_CARD_PARTS_H */
