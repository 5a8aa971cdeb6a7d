// Arbitrary 80-byte cards and value arguments through the card functions.
// Input: 80 bytes of card, then the value argument (NUL ends it early).
#include "card.h"

#include <stdint.h>
#include <string.h>

#include <cstdlib>

using namespace fitstools;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

bool printable(const char *text)
{
    for (; *text != '\0'; ++text)
        if (*text < ' ' || *text > '~')
            return false;
    return true;
}

// A keyword FITS allows: up to 8 of A-Z, 0-9, "-", "_"; or HIERARCH words.
bool valid_keyword(const ParsedCard &card)
{
    if (card.hierarch)
        return printable(card.keyword);
    size_t length = strlen(card.keyword);
    if (length == 0 || length > 8)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = card.keyword[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// What a string value reads back as: blank-padded to 8, trailing blanks
// removed (never the first character), blanks only as "-".
void expected_string(const char *value, char *out)
{
    size_t length = strlen(value);
    memcpy(out, value, length);
    for (; length < 8; ++length)
        out[length] = ' ';
    while (length > 1 && out[length - 1] == ' ')
        --length;
    out[length] = '\0';
    if (strcmp(out, " ") == 0)
        strcpy(out, "-");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < card_length)
        return 0;
    char card[card_length + 1];
    memcpy(card, data, card_length);
    card[card_length] = '\0';
    char value[300];
    size_t value_length = size - card_length < sizeof value - 1 ? size - card_length
                                                                : sizeof value - 1;
    memcpy(value, data + card_length, value_length);
    value[value_length] = '\0';
    value_length = strlen(value);

    ParsedCard parsed;
    fits_card_parse(card, &parsed);
    check(strlen(parsed.keyword) < keyword_capacity);
    check(strlen(parsed.value) < value_capacity && strlen(parsed.comment) < comment_capacity);
    check(parsed.field_count >= 0 && parsed.field_count <= 3);

    char line[keyword_capacity + value_capacity + comment_capacity + 8];
    check(format_show_line(&parsed, line, sizeof line) > 0);
    ParsedCard piece;
    if (fits_card_parse_continue(card, &piece))
        check(piece.string_form && strlen(piece.value) < value_capacity);

    char out[card_length + 1];
    if (rebuild_card(&parsed, value, out) == CardBuild::ok) {
        check(strlen(out) == card_length);
        // the whole new value stands in the card and reads back
        ParsedCard again;
        fits_card_parse(out, &again);
        if (parsed.string_form) {
            check(again.string_form);
            char expected[value_capacity + 8];
            expected_string(value, expected);
            check(strcmp(again.value, expected) == 0);
        }
        // a FITS value in a card with a FITS keyword makes a FITS card
        bool fits_value = parsed.string_form ? printable(value) : fits_card_is_value(value);
        if (fits_value && valid_keyword(parsed))
            check(fits_card_is_valid(out));
    } else {
        check(value_length > 34 || parsed.hierarch);
    }

    // The one value grammar: a value it reads as a number is written as
    // FITS spells one, and what it writes of any value stands in a card.
    static fits_typed_value typed;
    const char *why = nullptr;
    if (fits_value_read(value, &typed, &why) == 0) {
        if (typed.type == FITS_VALUE_INTEGER || typed.type == FITS_VALUE_REAL)
            check(fits_card_is_number(typed.text));
        static char written[2 * FITS_CARD_LONGEST_LONG_STRING + 3];
        if (fits_value_written(&typed, written, sizeof written) >= 0 &&
            typed.type != FITS_VALUE_STRING)
            check(fits_card_is_value(written));
    } else {
        check(why != nullptr);
    }
    char number[sizeof value];
    if (fits_card_read_number(value, number, sizeof number))
        check(fits_card_is_number(number) && strlen(number) == value_length);

    char key[key_capacity];
    char field[key_capacity - 8];
    size_t field_length = value_length < sizeof field - 1 ? value_length : sizeof field - 1;
    memcpy(field, value, field_length);
    field[field_length] = '\0';
    make_search_key(field, key);
    check(strlen(key) == field_length + 8);
    char words[key_capacity];
    bool hierarch = hierarch_words(key, words);
    if (hierarch)
        (void)fits_card_hierarch_matches(card, words);
    if (new_card(key, value, out) == CardBuild::ok) {
        check(strlen(out) == card_length);
        if (!hierarch)
            check(memcmp(out + 10, value, value_length) == 0);
    } else {
        check(value_length > 70 || hierarch);
    }
    return 0;
}
