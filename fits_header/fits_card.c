/* The card grammar: see fits_card.h.  Every routine works on one card's
 * text and fixed buffers; none allocates. */
#include "fits_card.h"

#include "fits_card_parts.h"
#include "fits_header.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static const char hierarch_prefix[] = "HIERARCH ";
#define HIERARCH_PREFIX_LENGTH (sizeof hierarch_prefix - 1)

/* The white space of the C library's scanning (the parse has always
 * skipped it around "=" and "/"). */
static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static const char *skip_space(const char *p)
{
    while (is_space(*p))
        ++p;
    return p;
}

/* The card text's 80 columns, blank-filled where it stops short. */
static void fill_columns(const char *card_text, char card[FITS_CARD_LENGTH])
{
    memset(card, ' ', FITS_CARD_LENGTH);
    memcpy(card, card_text, strnlen(card_text, FITS_CARD_LENGTH));
}

static void clear(struct fits_card_fields *card)
{
    card->keyword[0] = card->value[0] = card->comment[0] = '\0';
    card->field_count = 0;
    card->string_form = false;
    card->blank_string = false;
    card->keyword_too_long = false;
    card->hierarch = false;
}

static void copy_text(char *out, size_t capacity, const char *from, size_t length)
{
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(out, from, length);
    out[length] = '\0';
}

static void remove_trailing_blanks(char *value, size_t keep)
{
    size_t length = strlen(value);
    while (length > keep && value[length - 1] == ' ')
        value[--length] = '\0';
}

/* The quoted-string grammar (FITS 4.0 section 4.2.1.1), which every
 * reader of a string goes through: from the opening quote at p, the
 * value's characters, a doubled quote standing for one quote, up to the
 * next quote that is not doubled.  The first `capacity` - 1 characters go
 * to `value` (NUL-terminated; none when capacity is 0), *length counts
 * them all, and *printable says whether each was printable ASCII.
 * Returns where the text goes on after the closing quote, or NULL when no
 * quote closes the string (the whole text then was read). */
const char *scan_quoted(const char *p, char *value, size_t capacity, struct quoted *read)
{
    read->length = 0;
    read->printable = true;
    const char *end = NULL;
    for (++p; *p != '\0'; ++p) {
        if (*p == '\'') {
            if (p[1] != '\'') {
                end = p + 1;
                break;
            }
            ++p;
        }
        if (!is_printable(*p))
            read->printable = false;
        if (capacity > 0 && read->length < capacity - 1)
            value[read->length] = *p;
        ++read->length;
    }
    if (capacity > 0)
        value[read->length < capacity - 1 ? read->length : capacity - 1] = '\0';
    return end;
}

/* A card's string from its opening quote at p, cut to `capacity`; one
 * without its closing quote runs to the end of the text.  Returns where
 * the text goes on after it. */
static const char *read_string(const char *p, char *value, size_t capacity)
{
    struct quoted read;
    const char *end = scan_quoted(p, value, capacity, &read);
    return end != NULL ? end : p + strlen(p);
}

/* The comment: after blanks, a "/", blanks, the run of printable
 * characters that follows, trailing blanks included.  A comment of blanks
 * only is none. */
static bool read_comment(const char *p, char *comment)
{
    p = skip_space(p);
    if (*p != '/')
        return false;
    p = skip_space(p + 1);
    size_t length = 0;
    while (is_printable(p[length]))
        ++length;
    if (length == 0)
        return false;
    copy_text(comment, FITS_CARD_COMMENT_CAPACITY, p, length);
    return true;
}

/* A plain value: a complex number runs to its ")", anything else to the
 * first blank or "/".  Text other than blanks between there and the
 * comment's "/" (or the card's end) belongs to the value too. */
static const char *read_plain_value(const char *p, char *value)
{
    size_t length = 0;
    if (*p == '(') {
        while (p[length] != '\0' && p[length] != ')')
            ++length;
        if (p[length] == ')')
            ++length;
    } else {
        while (p[length] != '\0' && !is_space(p[length]) && p[length] != '/')
            ++length;
    }
    size_t through = length;
    while (p[through] != '\0' && p[through] != '/')
        ++through;
    size_t trimmed = through;
    while (trimmed > length && is_space(p[trimmed - 1]))
        --trimmed;
    copy_text(value, FITS_CARD_VALUE_CAPACITY, p, trimmed);
    if (*p == '(' && trimmed == length)
        remove_trailing_blanks(value, 0); /* no ")": it ran to the end of the card */
    return p + (trimmed > length ? through : length);
}

/* The keyword: for a HIERARCH card its text before "=", else the leading
 * run of characters other than blank and "=".  Returns where the text
 * goes on, or NULL when the card has no keyword. */
static const char *read_keyword(const char *card_text, struct fits_card_fields *card)
{
    const char *equals = strchr(card_text, '=');
    if (strncmp(card_text, hierarch_prefix, HIERARCH_PREFIX_LENGTH) == 0 && equals != NULL) {
        card->hierarch = true;
        copy_text(card->keyword, FITS_CARD_KEYWORD_CAPACITY, card_text,
                  (size_t)(equals - card_text));
        remove_trailing_blanks(card->keyword, 0);
        return equals;
    }
    size_t length = strcspn(card_text, " =");
    if (length == 0)
        return NULL;
    card->keyword_too_long = length > FITS_CARD_LONGEST_PLAIN_KEYWORD;
    copy_text(card->keyword, FITS_CARD_LONGEST_PLAIN_KEYWORD + 1, card_text, length);
    return card->keyword_too_long ? card_text + FITS_CARD_LONGEST_PLAIN_KEYWORD
                                  : card_text + length;
}

/* [+-] digits [. digits] or [+-] . digits, then [E|D [+-] digits]; returns
 * the end of the number, or NULL. */
const char *read_number(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    const char *digits_start = p;
    while (is_digit(*p))
        ++p;
    bool whole_digits = p > digits_start;
    bool fraction_digits = false;
    if (*p == '.') {
        ++p;
        const char *fraction_start = p;
        while (is_digit(*p))
            ++p;
        fraction_digits = p > fraction_start;
    }
    if (!whole_digits && !fraction_digits)
        return NULL;
    if (*p == 'E' || *p == 'D') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!is_digit(*p))
            return NULL;
        while (is_digit(*p))
            ++p;
    }
    return p;
}

/* A FITS string literal from its opening quote: returns the end, after
 * the closing quote, or NULL when a quote is not doubled or none closes
 * it. */
static const char *read_string_literal(const char *p)
{
    struct quoted read;
    const char *end = scan_quoted(p, NULL, 0, &read);
    return read.printable ? end : NULL;
}

/* A FITS value starting at p (blanks before it skipped): returns its end,
 * or NULL. */
const char *read_fits_value(const char *p)
{
    p = skip_blanks(p);
    if (*p == '\'')
        return read_string_literal(p);
    if ((*p == 'T' || *p == 'F') && !isalnum((unsigned char)p[1]))
        return p + 1;
    if (*p == '(') {
        const char *q = read_number(skip_blanks(p + 1));
        if (q == NULL || *(q = skip_blanks(q)) != ',')
            return NULL;
        q = read_number(skip_blanks(q + 1));
        if (q == NULL || *(q = skip_blanks(q)) != ')')
            return NULL;
        return q + 1;
    }
    const char *q = read_number(p);
    return q != NULL ? q : p; /* nothing at all is a value too (undefined) */
}

bool fits_card_has_value_indicator(const char *card_text)
{
    char card[FITS_CARD_LENGTH];
    fill_columns(card_text, card);
    bool commentary_keyword =
        memcmp(card, "COMMENT ", 8) == 0 || memcmp(card, "HISTORY ", 8) == 0;
    if (commentary_keyword)
        return card[8] == '=' && card[9] == ' ';
    return fits_header_card_class(card) == fits_card_value;
}

void fits_card_parse(const char *card_text, struct fits_card_fields *card)
{
    clear(card);
    const char *p = read_keyword(card_text, card);
    if (p == NULL)
        return;
    card->field_count = 1;
    /* "= " in columns 9 and 10 makes a value card (FITS 4.0 section
     * 4.1.2.2); any other card is commentary, whatever "=" it holds
     * later. */
    if (!card->hierarch && !fits_card_has_value_indicator(card_text))
        return;
    p = skip_space(p);
    if (card->keyword_too_long || *p != '=')
        return;
    p = skip_space(p + 1);
    if (*p == '\'') {
        card->string_form = true;
        p = read_string(p, card->value, FITS_CARD_VALUE_CAPACITY);
        /* Trailing blanks go, but never the first character: a value of
         * blanks only becomes one blank, which stands for a blank string. */
        remove_trailing_blanks(card->value, 1);
        if (strcmp(card->value, " ") == 0) {
            strcpy(card->value, "-");
            card->blank_string = true;
        }
    } else {
        p = read_plain_value(p, card->value);
        if (card->value[0] == '\0' && *skip_space(p) != '/')
            return; /* nothing after "=": the keyword alone */
    }
    card->field_count = 2;
    if (read_comment(p, card->comment))
        card->field_count = 3;
}

int fits_card_double_quotes(const char *text, char *out, size_t capacity)
{
    size_t used = 0;
    for (; *text != '\0'; ++text) {
        size_t need = *text == '\'' ? 2 : 1;
        if (used + need + 1 > capacity)
            return -1;
        if (*text == '\'')
            out[used++] = '\'';
        out[used++] = *text;
    }
    if (capacity == 0)
        return -1;
    out[used] = '\0';
    return (int)used;
}

const char *fits_card_commentary_text(const char *card_text, size_t *length)
{
    size_t end = strnlen(card_text, FITS_CARD_LENGTH);
    while (end > 8 && card_text[end - 1] == ' ')
        --end;
    *length = end > 8 ? end - 8 : 0;
    return end > 8 ? card_text + 8 : card_text + end;
}

bool fits_card_string_continues(const struct fits_card_fields *card)
{
    size_t length = strlen(card->value);
    return card->string_form && !card->blank_string && length > 0 &&
           card->value[length - 1] == '&';
}

bool fits_card_parse_continue(const char *card_text, struct fits_card_fields *piece)
{
    clear(piece);
    if (strncmp(card_text, "CONTINUE  ", 10) != 0)
        return false;
    const char *p = skip_space(card_text + 10);
    if (*p != '\'')
        return false;
    strcpy(piece->keyword, "CONTINUE");
    piece->string_form = true;
    p = read_string(p, piece->value, FITS_CARD_VALUE_CAPACITY);
    remove_trailing_blanks(piece->value, 0);
    piece->field_count = read_comment(p, piece->comment) ? 3 : 2;
    return true;
}

static void card_text_of(const char *cards, int c, char text[FITS_CARD_LENGTH + 1])
{
    memcpy(text, cards + (size_t)c * FITS_CARD_LENGTH, FITS_CARD_LENGTH);
    text[FITS_CARD_LENGTH] = '\0';
}

int fits_card_continuations(const char *cards, int count, int first)
{
    char text[FITS_CARD_LENGTH + 1];
    struct fits_card_fields piece;
    card_text_of(cards, first, text);
    fits_card_parse(text, &piece);
    int n = 0;
    while (fits_card_string_continues(&piece) && first + n + 1 < count) {
        card_text_of(cards, first + n + 1, text);
        if (!fits_card_parse_continue(text, &piece))
            break;
        ++n;
    }
    return n;
}

int fits_card_read_long_string(const char *cards, int count, int first,
                               void (*sink)(void *context, const char *piece, size_t length),
                               void *context, char *comment)
{
    char text[FITS_CARD_LENGTH + 1];
    struct fits_card_fields piece;
    card_text_of(cards, first, text);
    fits_card_parse(text, &piece);
    int pieces = fits_card_continuations(cards, count, first);
    comment[0] = '\0';
    for (int n = 0;; ++n) {
        if (piece.field_count > 2)
            strcpy(comment, piece.comment);
        size_t length = strlen(piece.value);
        if (!piece.blank_string)
            sink(context, piece.value, n < pieces ? length - 1 : length);
        if (n == pieces)
            return pieces;
        card_text_of(cards, first + n + 1, text);
        fits_card_parse_continue(text, &piece);
    }
}

bool fits_card_is_number(const char *text)
{
    const char *end = read_number(text);
    return end != NULL && *end == '\0';
}

bool fits_card_is_value(const char *text)
{
    const char *end = read_fits_value(text);
    return end != NULL && *skip_blanks(end) == '\0';
}

bool fits_card_is_valid(const char *card_text)
{
    if (strlen(card_text) != FITS_CARD_LENGTH)
        return false;
    for (size_t i = 0; i < FITS_CARD_LENGTH; ++i)
        if (!is_printable(card_text[i]))
            return false;
    const char *value;
    if (strncmp(card_text, hierarch_prefix, HIERARCH_PREFIX_LENGTH) == 0 &&
        strchr(card_text, '=') != NULL) {
        value = strchr(card_text, '=') + 1;
    } else {
        size_t i = 0;
        while (i < 8 && is_keyword_character(card_text[i]))
            ++i;
        for (; i < 8; ++i)
            if (card_text[i] != ' ')
                return false;
        if (strncmp(card_text + 8, "= ", 2) != 0)
            return true; /* commentary: any printable text */
        value = card_text + 10;
    }
    const char *end = read_fits_value(value);
    if (end == NULL)
        return false;
    end = skip_blanks(end);
    return *end == '\0' || *end == '/';
}

bool fits_card_hierarch_matches(const char *card_text, const char *words)
{
    /* Readers look HIERARCH names up in any case (ESO's convention). */
    char card[FITS_CARD_LENGTH];
    fill_columns(card_text, card);
    return fits_header_card_is(card, NULL, words) != 0;
}

/* The next piece of a long string from *p: at most FITS_CARD_PIECE_WIDTH
 * characters as written, quotes doubled, a doubled quote never split. */
static void next_piece(const char **p, char *piece)
{
    size_t written = 0;
    const char *at = *p;
    while (*at != '\0') {
        size_t needed = *at == '\'' ? 2 : 1;
        if (written + needed > FITS_CARD_PIECE_WIDTH)
            break;
        piece[written++] = *at;
        if (*at == '\'')
            piece[written++] = '\'';
        ++at;
    }
    piece[written] = '\0';
    *p = at;
}

static void put_card(char *cards, int c, const char *text)
{
    char *card = cards + (size_t)c * FITS_CARD_LENGTH;
    size_t length = strlen(text);
    memset(card, ' ', FITS_CARD_LENGTH);
    memcpy(card, text, length < FITS_CARD_LENGTH ? length : FITS_CARD_LENGTH);
}

int fits_card_long_string(const char *keyword, const char *string, const char *comment,
                          char *cards, int most)
{
    int count = 0;
    const char *p = string;
    for (bool first = true;; first = false) {
        char piece[FITS_CARD_PIECE_WIDTH + 2];
        next_piece(&p, piece);
        bool last = *p == '\0';
        if (count == most)
            return -1;
        char text[FITS_CARD_LENGTH + FITS_CARD_COMMENT_CAPACITY + 16];
        if (first)
            snprintf(text, sizeof text, "%-8.8s= '%s%s'", keyword, piece, last ? "" : "&");
        else
            snprintf(text, sizeof text, "CONTINUE  '%s%s'", piece, last ? "" : "&");
        if (last && comment[0] != '\0') {
            size_t used = strlen(text);
            if (used + 3 + strlen(comment) <= FITS_CARD_LENGTH) {
                snprintf(text + used, sizeof text - used, " / %s", comment);
                comment = "";
            }
        }
        put_card(cards, count++, text);
        if (!last)
            continue;
        if (comment[0] == '\0')
            return count;
        /* The comment did not fit beside the last piece: a card of its own. */
        if (count == most)
            return -1;
        snprintf(text, sizeof text, "CONTINUE  '' / %s", comment);
        put_card(cards, count++, text);
        return count;
    }
}
