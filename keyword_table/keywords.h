// Rules about keywords and values that every mode applies alike.
#pragma once

#include "card.h"

namespace fitstools {

constexpr size_t keyword_name_capacity = key_capacity + 9;

// A keyword as a field argument names it: the search key, for HIERARCH its
// words, and the keyword as messages and table headers show it.
struct FieldName {
    char key[key_capacity];
    char words[key_capacity];
    bool hierarch;
    char keyword[keyword_name_capacity];
};

// The one rule for a field's length, which every mode applies: a HIERARCH
// field may have up to 76 characters; another up to 23, of which the eight
// keyword columns are matched.  What a longer-than-eight field then means
// is the mode's: one keyword shown or a table cut it (and say so), an edit
// of many files refuses it.
enum class FieldLength {
    fits,        // no longer than its keyword
    cut,         // longer than the eight keyword columns: they are matched
    empty,       // no keyword given
    too_long,    // beyond the limit (*limit characters)
};
FieldLength judge_field_length(const char *field, size_t length, size_t *limit);

// Reads the field of `length` characters at `text` into *name (eight
// blanks name the blank keyword).  Returns its length's verdict; *name is filled unless
// the field is empty or too long.
FieldLength read_field_name(const char *text, size_t length, FieldName *name, size_t *limit);

// Whether an edit may write a card of this name: a keyword of FITS 4.0
// section 4.1.2.1 (1 to 8 of A-Z, 0-9, "-", "_"; the blank keyword is
// the callers' own rule), or HIERARCH and words of printable characters
// without "=".
bool names_valid_keyword(const FieldName &name);


// COMMENT, HISTORY, CONTINUE, a blank keyword and a bare HIERARCH name
// cards that hold no value of their own (`key` as make_search_key makes it).
bool names_no_value_card(const char *key);

// True for CHECKSUM and DATASUM, and a compressed image's ZHECKSUM and
// ZDATASUM (a keyword as keyword_of_key gives it):
// an edit of either is the user's own business, and keeps nothing valid.
bool is_checksum_keyword(const char *keyword);

// The keywords that define the HDU's layout (and, in a tile-compressed
// HDU, the image's layout): deleting or renaming one would make the file
// unreadable.
bool is_structural(const char *keyword, bool compressed);

// The keywords that lay the data unit out (fits_header_is_layout_keyword:
// BITPIX, NAXISn, PCOUNT, TFORMn, ZBITPIX, ZTILEn, ...): no edit sets,
// deletes or renames one, --allow-data-change or not.
bool lays_out_data(const char *keyword);

// Whether the field `text` (`length` characters, trailing blanks not
// counted) names such a keyword (HIERARCH never does; END neither: every
// mode refuses it with words of its own).
bool field_lays_out_data(const char *text, size_t length);

// The refusal every edit path gives for one of those.
constexpr const char *layout_refusal =
    "refusing to change a keyword that lays out the HDU's data (BITPIX, NAXIS, NAXISn, "
    "PCOUNT, GCOUNT, TFIELDS, TFORMn, THEAP, the Z keywords of a compressed image, ...): "
    "the data would no longer match the header";

// BSCALE, BZERO, BLANK, TSCALn, TZEROn, TNULLn in any HDU; in a
// tile-compressed HDU also every Z keyword and the columns' TTYPEn, TFORMn
// and TDIMn.  An edit of one changes how the data unit reads.
bool decides_data_reading(const char *keyword, bool compressed);

// NaN and Inf (any case, any sign): no FITS number, and a header holding
// one fails the standard's readers, so no edit writes one.
bool is_nan_or_infinity(const char *value);

// Whether `keyword` is `prefix` and an index of 1 to 999 (NAXISn, TFORMn).
bool is_numbered_keyword(const char *keyword, const char *prefix);

// True for COMMENT, HISTORY and a blank keyword.
bool is_commentary_key(const char *key);

// Printable ASCII only, as FITS allows in a header.
bool is_fits_text(const char *text);

// The keyword a key names, for messages and the checksum rule: the eight
// columns without trailing blanks, or "HIERARCH" and its words.
void keyword_of_key(const char *key, char (&keyword)[keyword_name_capacity]);

// True when the card is one the key (for a HIERARCH key, its words) names.
bool card_matches(const char *card, const char *key, bool hierarch, const char *words);


} // namespace fitstools
