// Rules about keywords and values that every mode applies alike.
#pragma once

#include "card.h"

namespace hdrtweak {

constexpr size_t keyword_name_capacity = key_capacity + 9;

// COMMENT, HISTORY, CONTINUE, a blank keyword and a bare HIERARCH name
// cards that hold no value of their own (`key` as make_search_key makes it).
bool names_no_value_card(const char *key);

// True for CHECKSUM and DATASUM (a keyword as keyword_of_key gives it):
// an edit of either is the user's own business, and keeps nothing valid.
bool is_checksum_keyword(const char *keyword);

// The keywords that define the HDU's layout (and, in a tile-compressed
// HDU, the image's layout): deleting or renaming one would make the file
// unreadable.
bool is_structural(const char *keyword, bool compressed);

// BSCALE, BZERO, BLANK, TSCALn, TZEROn, TNULLn in any HDU; in a
// tile-compressed HDU also every Z keyword and the columns' TTYPEn, TFORMn
// and TDIMn.  An edit of one changes how the data unit reads.
bool decides_data_reading(const char *keyword, bool compressed);

// NaN and Inf (any case, any sign): no FITS number, and a header holding
// one fails the standard's readers, so no edit writes one.
bool is_nan_or_infinity(const char *value);

// True for COMMENT, HISTORY and a blank keyword.
bool is_commentary_key(const char *key);

// Printable ASCII only, as FITS allows in a header.
bool is_fits_text(const char *text);

// The keyword a key names, for messages and the checksum rule: the eight
// columns without trailing blanks, or "HIERARCH" and its words.
void keyword_of_key(const char *key, char (&keyword)[keyword_name_capacity]);

// True when the card is one the key (for a HIERARCH key, its words) names.
bool card_matches(const char *card, const char *key, bool hierarch, const char *words);

// A value that FITS would not read as one is written as asked, with a
// warning on stderr: scripts rely on writing what they give.
void warn_if_not_fits_value(const char *keyword, const char *value);

// A string card's new value is quoted by hdrtweak: quotes given as well
// become part of the string, which the user hears of.  `replacement` is the
// card as rebuilt.
void warn_if_quoted_twice(const ParsedCard &parsed, const char *new_value,
                          const char *replacement);

} // namespace hdrtweak
