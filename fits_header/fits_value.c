/* The one value grammar of the tools (fits_card.h): a value as a user
 * types it, read into its FITS type, and a typed value written as a card's
 * value field.  Works on fixed buffers; none allocates. */
#include "fits_card.h"
#include "fits_card_parts.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

/* The reason fits_value_read gives when is_nan_or_infinity matches a plain value; a quoted 'NaN'
   never reaches that check, because the quoted branch returns first. */
static const char refuse_nan[] =
    "refusing to write NaN or Inf: a header value must be a FITS number";

/* Matches NAN, INF or INFINITY in any case, after at most one sign, against exactly `length`
   characters. So "-inf" and "Infinity" are caught, but "nanx" or "INFIN" are not, and go on to be
   typed as strings. */
static bool is_nan_or_infinity(const char *text, size_t length)
{
    if (length > 0 && (*text == '+' || *text == '-')) {
        ++text;
        --length;
    }
    static const char *const words[] = {"NAN", "INF", "INFINITY"};
    for (size_t w = 0; w < sizeof words / sizeof words[0]; ++w)
        if (length == strlen(words[w]) && strncasecmp(text, words[w], length) == 0)
            return true;
    return false;
}

/* The comment after the "/" at `slash`, blanks around it dropped. */
static int take_comment(const char *slash, struct fits_typed_value *value, const char **why)
{
    const char *start = skip_blanks(slash + 1);
    size_t length = strlen(start);
    while (length > 0 && start[length - 1] == ' ')
        --length;
    /* One byte of the comment buffer is kept for the terminator, so a comment exactly as long as
       the buffer is refused. */
    if (length >= sizeof value->comment) {
        *why = "the comment is longer than a card";
        return -1;
    }
    memcpy(value->comment, start, length);
    value->comment[length] = '\0';
    value->has_comment = true;
    return 0;
}

/* 'text' with its quotes undone; *end after the closing quote. */
static int take_quoted(const char *p, struct fits_typed_value *value, const char **end,
                       const char **why)
{
    struct quoted read;
    *end = scan_quoted(p, value->text, sizeof value->text, &read);
    /* The length is checked before the closing quote, so an overlong string with no closing quote
       is reported as too long. */
    if (read.length > FITS_CARD_LONGEST_LONG_STRING) {
        *why = "a string holds at most 8192 characters";
        return -1;
    }
    if (*end == NULL) {
        *why = "a quoted string has no closing quote";
        return -1;
    }
    /* Only trailing blanks are dropped: 'M31     ' gives M31, while the leading blanks of '  NGC
       224' stay. */
    size_t length = read.length;
    while (length > 0 && value->text[length - 1] == ' ')
        --length;
    value->text[length] = '\0';
    return 0;
}

/* Copies `text` with only the exponent letters e and d raised, then asks read_number to consume
   all of it. "2.5e3" is accepted and leaves "2.5E3" in fits_text. A text that does not fit with
   its terminator, or one read_number stops short of, gives false. */
bool fits_card_read_number(const char *text, char *fits_text, size_t capacity)
{
    size_t length = strlen(text);
    if (length + 1 > capacity)
        return false;
    memcpy(fits_text, text, length + 1);
    for (char *c = fits_text; *c != '\0'; ++c)
        if (*c == 'e' || *c == 'd')
            *c = (char)(*c - 'a' + 'A');
    const char *end = read_number(fits_text);
    return end != NULL && *end == '\0';
}

/* Types a trimmed plain value, in this order. Empty is undefined, and a lone upper-case T or F is
   logical ("t" is a string). A number is rewritten in its upper-case form: "42" is an integer and
   "1.5e-3" becomes the real 1.5E-3. A parenthesised text that read_fits_value consumes whole is
   complex. Anything else is a string. */
static enum fits_value_type plain_type(char *text)
{
    if (text[0] == '\0')
        return FITS_VALUE_UNDEFINED;
    if ((text[0] == 'T' || text[0] == 'F') && text[1] == '\0')
        return FITS_VALUE_LOGICAL;
    char number[FITS_CARD_LONGEST_LONG_STRING + 1];
    if (fits_card_read_number(text, number, sizeof number)) {
        strcpy(text, number);  /* (as long as the text: it fits) */
        return strpbrk(text, ".ED") != NULL ? FITS_VALUE_REAL : FITS_VALUE_INTEGER;
    }
    const char *end;
    if (text[0] == '(') {
        end = read_fits_value(text);
        if (end != NULL && *end == '\0')
            return FITS_VALUE_COMPLEX;
    }
    return FITS_VALUE_STRING;
}

int fits_value_read(const char *given, struct fits_typed_value *value, const char **why)
{
    value->type = FITS_VALUE_UNDEFINED;
    value->text[0] = '\0';
    value->has_comment = false;
    value->comment[0] = '\0';
    /* Every input character is checked, the comment's included, before any field is taken. */
    for (const char *c = given; *c != '\0'; ++c) {
        if (!is_printable(*c)) {
            *why = "a character that FITS does not allow (printable ASCII only)";
            return -1;
        }
    }
    const char *p = skip_blanks(given);
    /* The quoted branch allows only blanks or a "/ comment" after the closing quote. */
    if (*p == '\'') {
        const char *end = NULL;
        if (take_quoted(p, value, &end, why) != 0)
            return -1;
        value->type = FITS_VALUE_STRING;
        end = skip_blanks(end);
        if (*end == '/')
            return take_comment(end, value, why);
        if (*end != '\0') {
            *why = "a quoted string is followed by more than a comment (\"/ comment\")";
            return -1;
        }
        return 0;
    }
    const char *slash = NULL;
    /* "/data/x" is a value; " / note" after "=" is a comment alone. */
    for (const char *c = p; *c != '\0' && slash == NULL; ++c)
        if (*c == '/' && c > given && c[-1] == ' ')
            slash = c;
    /* The value runs up to the first slash that follows a blank, with blanks trimmed. "5 / note"
       gives 5 with the comment note. " / note" gives an empty value, and so the undefined type
       with a comment. "5/x" stays whole and is typed as a string. */
    size_t length = slash != NULL ? (size_t)(slash - p) : strlen(p);
    while (length > 0 && p[length - 1] == ' ')
        --length;
    if (length > FITS_CARD_LONGEST_LONG_STRING) {
        *why = "a string holds at most 8192 characters";
        return -1;
    }
    if (is_nan_or_infinity(p, length)) {
        *why = refuse_nan;
        return -1;
    }
    memcpy(value->text, p, length);
    value->text[length] = '\0';
    /* plain_type may rewrite value->text in place (its exponent letter raised). */
    value->type = plain_type(value->text);
    if (slash != NULL)
        return take_comment(slash, value, why);
    return 0;
}

/* Returns the characters written, without the terminator, or -1 when `capacity` is too small.
   Values other than strings are copied as they are. */
int fits_value_written(const struct fits_typed_value *value, char *out, size_t capacity)
{
    if (value->type != FITS_VALUE_STRING) {
        size_t length = strlen(value->text);
        if (length + 1 > capacity)
            return -1;
        memcpy(out, value->text, length + 1);
        return (int)length;
    }
    /* A string needs at least its two quotes and a terminator. */
    if (capacity < 3)
        return -1;
    out[0] = '\'';
    /* Room is kept for the closing quote. */
    int doubled = fits_card_double_quotes(value->text, out + 1, capacity - 2);
    if (doubled < 0)
        return -1;
    size_t used = 1 + (size_t)doubled;
    /* Short strings are padded to 8 characters. For M31, doubled is 3 and used is 4; the padding
       takes used to 9, the closing quote goes at index 9 and the terminator at 10. That returns 10
       and needs a capacity of at least 11. */
    while (used < 9) {  /* the quote and 8 characters */
        if (used + 2 > capacity)
            return -1;
        out[used++] = ' ';
    }
    if (used + 2 > capacity)
        return -1;
    out[used++] = '\'';
    out[used] = '\0';
    return (int)used;
}

/* One to eight characters, each passing is_keyword_character; a HIERARCH keyword is thus never
   valid here. */
bool fits_keyword_is_valid(const char *keyword)
{
    size_t length = strlen(keyword);
    if (length == 0 || length > 8)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!is_keyword_character(keyword[i]))
            return false;
    return true;
}
