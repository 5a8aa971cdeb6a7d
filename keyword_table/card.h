// One FITS header card as hdrtweak reads, shows and rebuilds it.  Plain
// functions over fixed buffers, shared by the program and its fuzz targets.
#pragma once

#include "fits_card.h"
#include "fits_header.h"

#include <stddef.h>

namespace fitstools {

constexpr int card_length = FITS_CARD_LENGTH;
constexpr int cards_per_block = FITS_CARDS_PER_BLOCK;
constexpr int block_length = FITS_BLOCK_LENGTH;

// Capacities, terminator included.
constexpr size_t key_capacity = 96;       // field argument + 8 blanks
constexpr size_t keyword_capacity = FITS_CARD_KEYWORD_CAPACITY;
constexpr size_t value_capacity = FITS_CARD_VALUE_CAPACITY;  // a card's value, a new value
constexpr size_t comment_capacity = FITS_CARD_COMMENT_CAPACITY;

// The longest field argument: 23 characters, or for a HIERARCH keyword as
// much as a card can hold before " = " and a one-character value.
constexpr size_t longest_field_argument = 23;
constexpr size_t longest_hierarch_field = card_length - 4;  // 76
constexpr size_t longest_value = value_capacity - 1;        // 127

// A card's fields as the card grammar splits them.
using ParsedCard = fits_card_fields;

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

// Show mode's line: "KEY = value / comment\n", or "KEY = value\n" when the
// card has no comment; an empty string shows as ''.  Returns the length
// written, or -1 if it would not fit.
int format_show_line(const ParsedCard *card, char *out, size_t capacity);

enum class CardBuild {
    ok,
    value_too_long,  // the new value would not fit whole in the card
};

// Whether a rebuilt card without a comment still gets its " / ": classic
// mode's documented card has it, every other edit writes none.
enum class CommentSlash { always, with_comment };

// The card rewritten with a new value, in the form (quoted or plain) that
// card->string_form says, its comment after " / ", blank-filled or cut to
// 80 columns.  A quote in a string value is written doubled.  The comment
// may be cut (then *comment_cut, where given, is set); the value never is.
CardBuild rebuild_card(const ParsedCard *card, const char *new_value,
                       char (&out)[card_length + 1], CommentSlash slash = CommentSlash::always,
                       bool *comment_cut = nullptr);

// The card appended for an absent keyword: the key's keyword columns, "= ",
// and the new value as given (no quotes added) in columns 11 to 80; for a
// HIERARCH key, "HIERARCH <words> = <value>".
CardBuild new_card(const char *key, const char *new_value, char (&out)[card_length + 1]);

} // namespace fitstools
