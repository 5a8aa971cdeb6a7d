// One FITS header card as hdrtweak reads, shows and rebuilds it.  Plain
// functions over fixed buffers, shared by the program and its fuzz targets.
#pragma once

#include <stddef.h>

namespace hdrtweak {

constexpr int card_length = 80;
constexpr int cards_per_block = 36;
constexpr int block_length = card_length * cards_per_block;  // 2880

// Capacities, terminator included.
constexpr size_t key_capacity = 96;       // field argument + 8 blanks
constexpr size_t keyword_capacity = 81;   // a card's keyword (a HIERARCH one is long)
constexpr size_t value_capacity = 128;    // a card's value, a new value
constexpr size_t comment_capacity = 128;

// The longest field argument: 23 characters, or for a HIERARCH keyword as
// much as a card can hold before " = " and a one-character value.
constexpr size_t longest_field_argument = 23;
constexpr size_t longest_hierarch_field = card_length - 4;  // 76
constexpr size_t longest_plain_keyword = 31;
constexpr size_t longest_value = value_capacity - 1;        // 127

struct ParsedCard {
    char keyword[keyword_capacity];
    char value[value_capacity];      // a string's quotes undone; blanks only: "-"
    char comment[comment_capacity];
    int field_count;         // fields the parse filled, 0..3
    bool string_form;        // the value stood between quotes
    bool blank_string;       // ... and was blanks only (shown as "-")
    bool keyword_too_long;   // the leading run did not fit 31 characters
    bool hierarch;           // a HIERARCH card: the keyword is its text before "="
};

// The search key: the field argument upper-cased (a-z only) and followed by
// eight blanks, so that its first eight characters are the keyword columns.
// The field must fit the key (longest_hierarch_field characters at most).
void make_search_key(const char *field, char (&key)[key_capacity]);

// True for a key that reads as the END card (fits_header.h's rule): a card
// written with it would end the header for every later reader.
bool is_end_key(const char *key);

// For a key that begins "HIERARCH " and names a keyword after it: the
// words after HIERARCH, with runs of blanks taken as one, into `words`.
// False for any other key, which is matched by its first eight characters.
bool hierarch_words(const char *key, char (&words)[key_capacity]);

// True when the card is a HIERARCH card whose text before "=" is exactly
// HIERARCH and these words (runs of blanks taken as one, letters in any
// case).
bool hierarch_card_matches(const char *card_text, const char *words);

// True for a value card: "= " in columns 9 and 10, or for a HIERARCH card
// an "=" after the name.  Every other card is commentary.
bool has_value_indicator(const char *card_text);

// Splits a card text (at most 80 characters, NUL-terminated) into keyword,
// value and comment.  A quoted value has its doubled quotes undone and its
// trailing blanks removed; a value of blanks only becomes "-".  A card
// without the value indicator gives its keyword alone.
void parse_card(const char *card_text, ParsedCard *card);

// True when the string value goes on in a CONTINUE card: it ends in "&".
bool string_continues(const ParsedCard *card);

// A CONTINUE card of the long-string convention: its string piece (quotes
// undone, trailing blanks removed) and comment.  False for any other card.
bool parse_continue_card(const char *card_text, ParsedCard *piece);

// Show mode's line: "KEY = value / comment\n", or "KEY = value\n" when the
// card has no comment; an empty string shows as ''.  Returns the length
// written, or -1 if it would not fit.
int format_show_line(const ParsedCard *card, char *out, size_t capacity);

enum class CardBuild {
    ok,
    value_too_long,  // the new value would not fit whole in the card
};

// The card rewritten with a new value, in the form (quoted or plain) the
// old card had, its comment after " / ", blank-filled or cut to 80 columns.
// A quote in a string value is written doubled.  The comment may be cut;
// the value never is.
CardBuild rebuild_card(const ParsedCard *card, const char *new_value,
                       char (&out)[card_length + 1]);

// The card appended for an absent keyword: the key's keyword columns, "= ",
// and the new value as given (no quotes added) in columns 11 to 80; for a
// HIERARCH key, "HIERARCH <words> = <value>".
CardBuild new_card(const char *key, const char *new_value, char (&out)[card_length + 1]);

// True for an integer or a real number as FITS writes one (FITS 4.0
// section 4.2.3 and 4.2.4): [+-] digits [. digits] or [+-] . digits, then
// an exponent of E or D with [+-] digits.  The one number grammar of
// every mode.
bool is_fits_number(const char *text);

// True for a value as FITS writes one: a quoted string with its inner
// quotes doubled, T or F, an integer, a real number (E or D exponent), a
// complex number in parentheses, or nothing (blanks around it allowed).
bool is_fits_value(const char *text);

// True for a card that FITS allows: printable ASCII; a keyword of up to 8
// upper-case letters, digits, "-" or "_" (or a HIERARCH keyword) with "= "
// and a FITS value, then nothing, or a comment after "/"; or a card
// without "= " in columns 9 and 10 (commentary).
bool is_valid_card(const char *card_text);

} // namespace hdrtweak
