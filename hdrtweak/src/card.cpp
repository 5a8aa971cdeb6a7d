#include "card.h"

#include "fits_header.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace hdrtweak {

namespace {

// Column widths of the rebuilt value: a string value is blank-padded to 8
// characters between its quotes, a plain value right-justified in 20.
constexpr size_t string_value_width = 8;
constexpr size_t plain_value_width = 20;
constexpr size_t value_column = 11;           // where the value starts
constexpr size_t appended_value_width = 70;   // columns 11 to 80

constexpr char hierarch_prefix[] = "HIERARCH ";
constexpr size_t hierarch_prefix_length = sizeof hierarch_prefix - 1;

// The white space of the C library's scanning (the parse has always
// skipped it around "=" and "/").
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_printable(char c) { return c >= ' ' && c <= '~'; }

const char *skip_space(const char *p)
{
    while (is_space(*p))
        ++p;
    return p;
}

size_t larger(size_t a, size_t b) { return a > b ? a : b; }

void clear(ParsedCard *card)
{
    card->keyword[0] = card->value[0] = card->comment[0] = '\0';
    card->field_count = 0;
    card->string_form = false;
    card->blank_string = false;
    card->keyword_too_long = false;
    card->hierarch = false;
}

void copy_text(char *out, size_t capacity, const char *from, size_t length)
{
    if (length > capacity - 1)
        length = capacity - 1;
    memcpy(out, from, length);
    out[length] = '\0';
}

// A FITS string from its opening quote at p: a doubled quote is one quote
// of the value; it ends at the next quote that is not doubled, or at the
// end of the text.  Returns where the text goes on after it.
const char *read_string(const char *p, char *value, size_t capacity)
{
    size_t length = 0;
    for (++p; *p != '\0'; ++p) {
        if (*p == '\'' && p[1] != '\'') {
            ++p;
            break;
        }
        if (*p == '\'')
            ++p;
        if (length < capacity - 1)
            value[length++] = *p;
    }
    value[length] = '\0';
    return p;
}

void remove_trailing_blanks(char *value, size_t keep)
{
    size_t length = strlen(value);
    while (length > keep && value[length - 1] == ' ')
        value[--length] = '\0';
}

// The comment: after blanks, a "/", blanks, the run of printable characters
// that follows, trailing blanks included.  A comment of blanks only is none.
bool read_comment(const char *p, char *comment)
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
    copy_text(comment, comment_capacity, p, length);
    return true;
}

// A plain value: a complex number runs to its ")", anything else to the
// first blank or "/".  Text other than blanks between there and the
// comment's "/" (or the card's end) belongs to the value too, as on the
// DSS card "SKEW = -1.38E+00, -1.69E+00 /...": no byte of a card is lost.
const char *read_plain_value(const char *p, char *value)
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
    copy_text(value, value_capacity, p, trimmed);
    if (*p == '(' && trimmed == length)
        remove_trailing_blanks(value, 0);  // no ")": it ran to the end of the card
    return p + (trimmed > length ? through : length);
}

// The keyword: for a HIERARCH card its text before "=", else the leading run
// of characters other than blank and "=".  Returns where the text goes on,
// or nullptr when the card has no keyword.
const char *read_keyword(const char *card_text, ParsedCard *card)
{
    const char *equals = strchr(card_text, '=');
    if (strncmp(card_text, hierarch_prefix, hierarch_prefix_length) == 0 && equals != nullptr) {
        card->hierarch = true;
        copy_text(card->keyword, keyword_capacity, card_text,
                  static_cast<size_t>(equals - card_text));
        remove_trailing_blanks(card->keyword, 0);
        return equals;
    }
    size_t length = strcspn(card_text, " =");
    if (length == 0)
        return nullptr;
    card->keyword_too_long = length > longest_plain_keyword;
    copy_text(card->keyword, longest_plain_keyword + 1, card_text, length);
    return card->keyword_too_long ? card_text + longest_plain_keyword : card_text + length;
}

// Copies `value` with each quote doubled, as a FITS string holds it.
void double_quotes(const char *value, char *out)
{
    size_t length = 0;
    for (; *value != '\0'; ++value) {
        if (*value == '\'')
            out[length++] = '\'';
        out[length++] = *value;
    }
    out[length] = '\0';
}

void fill_to_card(const char *text, char (&out)[card_length + 1])
{
    size_t length = strlen(text);
    if (length > card_length)
        length = card_length;
    memcpy(out, text, length);
    memset(out + length, ' ', card_length - length);
    out[card_length] = '\0';
}

// Words separated by runs of blanks, joined by one blank, letters left as
// they stand; trailing blanks dropped.
void normalized_words(const char *text, size_t length, char *out, size_t capacity)
{
    size_t written = 0;
    bool blank_pending = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ' ') {
            blank_pending = written > 0;
            continue;
        }
        if (blank_pending && written < capacity - 1)
            out[written++] = ' ';
        blank_pending = false;
        if (written < capacity - 1)
            out[written++] = text[i];
    }
    out[written] = '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] or [+-] . digits, then [E|D [+-] digits]; returns
// the end of the number, or nullptr.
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
        return nullptr;
    if (*p == 'E' || *p == 'D') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!is_digit(*p))
            return nullptr;
        while (is_digit(*p))
            ++p;
    }
    return p;
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ')
        ++p;
    return p;
}

// A FITS string literal from its opening quote: returns the end, after the
// closing quote, or nullptr when a quote is not doubled or none closes it.
const char *read_string_literal(const char *p)
{
    for (++p; *p != '\0'; ++p) {
        if (!is_printable(*p))
            return nullptr;
        if (*p == '\'') {
            if (p[1] != '\'')
                return p + 1;
            ++p;
        }
    }
    return nullptr;
}

// A FITS value starting at p (blanks before it skipped): returns its end.
const char *read_fits_value(const char *p)
{
    p = skip_blanks(p);
    if (*p == '\'')
        return read_string_literal(p);
    if ((*p == 'T' || *p == 'F') && !isalnum(static_cast<unsigned char>(p[1])))
        return p + 1;
    if (*p == '(') {
        const char *q = read_number(skip_blanks(p + 1));
        if (q == nullptr || *(q = skip_blanks(q)) != ',')
            return nullptr;
        q = read_number(skip_blanks(q + 1));
        if (q == nullptr || *(q = skip_blanks(q)) != ')')
            return nullptr;
        return q + 1;
    }
    const char *q = read_number(p);
    return q != nullptr ? q : p;  // nothing at all is a value too (undefined)
}

bool is_keyword_character(char c)
{
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_';
}

} // namespace

void make_search_key(const char *field, char (&key)[key_capacity])
{
    size_t length = 0;
    for (; field[length] != '\0' && length < key_capacity - 9; ++length) {
        unsigned char c = static_cast<unsigned char>(field[length]);
        key[length] = static_cast<char>(islower(c) ? toupper(c) : c);
    }
    memcpy(key + length, "        ", 9);
}

bool is_end_key(const char *key) { return fits_header_is_end(key) != 0; }

bool is_fits_number(const char *text)
{
    const char *end = read_number(text);
    return end != nullptr && *end == '\0';
}

bool hierarch_words(const char *key, char (&words)[key_capacity])
{
    if (strncmp(key, hierarch_prefix, hierarch_prefix_length) != 0)
        return false;
    const char *rest = key + hierarch_prefix_length;
    normalized_words(rest, strlen(rest), words, sizeof words);
    return words[0] != '\0';
}

bool hierarch_card_matches(const char *card_text, const char *words)
{
    // Readers look HIERARCH names up in any case (ESO's convention), and
    // the search key is upper-cased: "HIERARCH abcdefghi" is that card.
    char card[card_length];
    memset(card, ' ', sizeof card);
    memcpy(card, card_text, strnlen(card_text, card_length));
    return fits_header_card_is(card, nullptr, words) != 0;
}

bool has_value_indicator(const char *card_text)
{
    // A card text may be cut short (a test's, a NUL in the file): the
    // standard's 80 columns, blank-filled, are classed.  A COMMENT or
    // HISTORY card written "HISTORY = text" is commentary to the standard,
    // and every mode shows it as such; its parse still splits the text
    // after "= ", as it always has.
    char card[card_length];
    memset(card, ' ', sizeof card);
    memcpy(card, card_text, strnlen(card_text, card_length));
    bool commentary_keyword = memcmp(card, "COMMENT ", 8) == 0 || memcmp(card, "HISTORY ", 8) == 0;
    if (commentary_keyword)
        return card[8] == '=' && card[9] == ' ';
    return fits_header_card_class(card) == fits_card_value;
}

void parse_card(const char *card_text, ParsedCard *card)
{
    clear(card);
    const char *p = read_keyword(card_text, card);
    if (p == nullptr)
        return;
    card->field_count = 1;
    // "= " in columns 9 and 10 makes a value card (FITS 4.0 section
    // 4.1.2.2); any other card is commentary, whatever "=" it holds later.
    if (!card->hierarch && !has_value_indicator(card_text))
        return;
    p = skip_space(p);
    if (card->keyword_too_long || *p != '=')
        return;
    p = skip_space(p + 1);
    if (*p == '\'') {
        card->string_form = true;
        p = read_string(p, card->value, value_capacity);
        // Trailing blanks go, but never the first character: a value of
        // blanks only becomes one blank, which stands for a blank string.
        remove_trailing_blanks(card->value, 1);
        if (strcmp(card->value, " ") == 0) {
            strcpy(card->value, "-");
            card->blank_string = true;
        }
    } else {
        p = read_plain_value(p, card->value);
        if (card->value[0] == '\0' && *skip_space(p) != '/')
            return;  // nothing after "=": the keyword alone
    }
    card->field_count = 2;
    if (read_comment(p, card->comment))
        card->field_count = 3;
}

bool string_continues(const ParsedCard *card)
{
    size_t length = strlen(card->value);
    return card->string_form && !card->blank_string && length > 0 &&
           card->value[length - 1] == '&';
}

bool parse_continue_card(const char *card_text, ParsedCard *piece)
{
    clear(piece);
    if (strncmp(card_text, "CONTINUE  ", 10) != 0)
        return false;
    const char *p = skip_space(card_text + 10);
    if (*p != '\'')
        return false;
    strcpy(piece->keyword, "CONTINUE");
    piece->string_form = true;
    p = read_string(p, piece->value, value_capacity);
    remove_trailing_blanks(piece->value, 0);
    piece->field_count = read_comment(p, piece->comment) ? 3 : 2;
    return true;
}

int format_show_line(const ParsedCard *card, char *out, size_t capacity)
{
    const char *value = card->string_form && card->value[0] == '\0' ? "''" : card->value;
    int written = card->field_count > 2
                      ? snprintf(out, capacity, "%s = %s / %s\n", card->keyword, value,
                                 card->comment)
                      : snprintf(out, capacity, "%s = %s\n", card->keyword, value);
    if (written < 0 || static_cast<size_t>(written) >= capacity)
        return -1;
    return written;
}

CardBuild rebuild_card(const ParsedCard *card, const char *new_value,
                       char (&out)[card_length + 1])
{
    if (strlen(new_value) > longest_value)
        return CardBuild::value_too_long;
    char value[2 * value_capacity];
    if (card->string_form)
        double_quotes(new_value, value);
    else
        strcpy(value, new_value);
    size_t length = strlen(value);

    // The closing quote (string form) or the value's last character (plain
    // form) must stay within column 80.
    size_t value_start = card->hierarch ? strlen(card->keyword) + 4 : value_column;
    size_t value_end;
    if (card->string_form)
        value_end = value_start + 1 + larger(length, string_value_width);
    else if (card->hierarch)
        value_end = value_start - 1 + length;
    else
        value_end = value_start - 1 + larger(length, plain_value_width);
    if (value_end > card_length)
        return CardBuild::value_too_long;

    // Keyword (<= 80) + " = " + value (<= 254 + quotes) + " / " + comment (<= 127)
    char text[keyword_capacity + 3 + sizeof value + 2 + 3 + comment_capacity + 1];
    if (card->hierarch)
        snprintf(text, sizeof text, card->string_form ? "%s = '%-8s' / %s" : "%s = %s / %s",
                 card->keyword, value, card->comment);
    else if (card->string_form)
        snprintf(text, sizeof text, "%-8.8s= '%-8s' / %s", card->keyword, value, card->comment);
    else
        snprintf(text, sizeof text, "%-8.8s= %20s / %s", card->keyword, value, card->comment);
    fill_to_card(text, out);
    return CardBuild::ok;
}

CardBuild new_card(const char *key, const char *new_value, char (&out)[card_length + 1])
{
    char words[key_capacity];
    if (hierarch_words(key, words)) {
        char text[2 * key_capacity + value_capacity];
        int length = snprintf(text, sizeof text, "%s%s = %s", hierarch_prefix, words, new_value);
        if (length < 0 || static_cast<size_t>(length) > card_length)
            return CardBuild::value_too_long;
        fill_to_card(text, out);
        return CardBuild::ok;
    }
    if (strlen(new_value) > appended_value_width)
        return CardBuild::value_too_long;
    char text[card_length + 1];
    snprintf(text, sizeof text, "%-8.8s= %-70.70s", key, new_value);
    fill_to_card(text, out);
    return CardBuild::ok;
}

bool is_fits_value(const char *text)
{
    const char *end = read_fits_value(text);
    return end != nullptr && *skip_blanks(end) == '\0';
}

bool is_valid_card(const char *card_text)
{
    if (strlen(card_text) != card_length)
        return false;
    for (size_t i = 0; i < card_length; ++i)
        if (!is_printable(card_text[i]))
            return false;
    const char *value;
    if (strncmp(card_text, hierarch_prefix, hierarch_prefix_length) == 0 &&
        strchr(card_text, '=') != nullptr) {
        value = strchr(card_text, '=') + 1;
    } else {
        size_t i = 0;
        while (i < 8 && is_keyword_character(card_text[i]))
            ++i;
        for (; i < 8; ++i)
            if (card_text[i] != ' ')
                return false;
        if (strncmp(card_text + 8, "= ", 2) != 0)
            return true;  // commentary: any printable text
        value = card_text + 10;
    }
    const char *end = read_fits_value(value);
    if (end == nullptr)
        return false;
    end = skip_blanks(end);
    return *end == '\0' || *end == '/';
}

} // namespace hdrtweak
