#include "keywords.h"

#include "escape_text.h"
#include "fits_header.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace fitstools {

// COMMENT, HISTORY, CONTINUE, a blank keyword and a bare HIERARCH name
// cards that hold no value of their own.
bool names_no_value_card(const char *key)
{
    return memcmp(key, "COMMENT ", 8) == 0 || memcmp(key, "HISTORY ", 8) == 0 ||
           memcmp(key, "CONTINUE", 8) == 0 || memcmp(key, "        ", 8) == 0 ||
           memcmp(key, "HIERARCH", 8) == 0;
}

FieldLength judge_field_length(const char *field, size_t length, size_t *limit)
{
    char key[key_capacity], words[key_capacity];
    char start[key_capacity];
    size_t shown = length < sizeof start - 1 ? length : sizeof start - 1;
    memcpy(start, field, shown);
    start[shown] = '\0';
    make_search_key(start, key);
    bool hierarch = hierarch_words(key, words);
    *limit = hierarch ? longest_hierarch_field : longest_field_argument;
    if (length == 0)
        return FieldLength::empty;
    if (length > *limit)
        return FieldLength::too_long;
    return !hierarch && length > 8 ? FieldLength::cut : FieldLength::fits;
}

FieldLength read_field_name(const char *text, size_t length, FieldName *name, size_t *limit)
{
    FieldLength verdict = judge_field_length(text, length, limit);
    if (verdict == FieldLength::empty || verdict == FieldLength::too_long)
        return verdict;
    char field[longest_hierarch_field + 1];
    memcpy(field, text, length);
    field[length] = '\0';
    make_search_key(field, name->key);
    name->hierarch = hierarch_words(name->key, name->words);
    keyword_of_key(name->key, name->keyword);
    return verdict;
}

bool is_fits_text(const char *text)
{
    for (; *text != '\0'; ++text)
        if (*text < ' ' || *text > '~')
            return false;
    return true;
}

// The keyword a key names, for messages and the checksum rule.
void keyword_of_key(const char *key, char (&keyword)[keyword_name_capacity])
{
    char words[key_capacity];
    if (hierarch_words(key, words)) {
        snprintf(keyword, sizeof keyword, "HIERARCH %s", words);
        return;
    }
    snprintf(keyword, sizeof keyword, "%.8s", key);
    for (size_t length = strlen(keyword); length > 0 && keyword[length - 1] == ' ';)
        keyword[--length] = '\0';
}

bool card_matches(const char *card, const char *key, bool hierarch, const char *words)
{
    return hierarch ? fits_card_hierarch_matches(card, words) : memcmp(card, key, 8) == 0;
}

bool is_checksum_keyword(const char *keyword)
{
    return strcmp(keyword, "CHECKSUM") == 0 || strcmp(keyword, "DATASUM") == 0 ||
           strcmp(keyword, "ZHECKSUM") == 0 || strcmp(keyword, "ZDATASUM") == 0;
}

bool is_numbered_keyword(const char *keyword, const char *prefix)
{
    return fits_header_keyword_numbered(keyword, prefix) != 0;
}

namespace {

bool listed(const char *keyword, const char *const *list)
{
    for (; *list != nullptr; ++list)
        if (strcmp(keyword, *list) == 0)
            return true;
    return false;
}

// A family of keywords: some names, and some prefixes that take an index
// (NAXISn, TFORMn).
struct KeywordFamily {
    const char *const *names;
    const char *const *numbered_prefixes;
};

bool in_family(const char *keyword, const KeywordFamily &family)
{
    if (listed(keyword, family.names))
        return true;
    for (const char *const *prefix = family.numbered_prefixes; *prefix != nullptr; ++prefix)
        if (is_numbered_keyword(keyword, *prefix))
            return true;
    return false;
}

// The tiled image compression convention (FITS 4.0 section 10.1): the
// keywords it reserves for the image's layout and its compression, and
// those that scale or blank the image's values.  A user's own keyword that
// merely begins with Z (ZD, ZENITH) is none of them.
constexpr const char *convention_names[] = {
    "ZIMAGE",  "ZCMPTYPE", "ZBITPIX",  "ZNAXIS",   "ZSIMPLE",  "ZTENSION", "ZEXTEND", "ZBLOCKED",
    "ZPCOUNT", "ZGCOUNT",  "ZQUANTIZ", "ZDITHER0", "ZHECKSUM", "ZDATASUM", "ZMASKCMP", "ZTHEAP",
    nullptr};
constexpr const char *convention_numbered[] = {"ZNAXIS", "ZTILE", "ZNAME", "ZVAL", nullptr};
constexpr const char *convention_values[] = {"ZBLANK", "ZSCALE", "ZZERO", nullptr};

} // namespace

// The keywords that define the HDU's layout: deleting or renaming one
// would make the file unreadable.  In a compressed HDU the convention's
// keywords are the image's own layout.
bool is_structural(const char *keyword, bool compressed)
{
    static constexpr const char *layout[] = {"SIMPLE",  "XTENSION", "BITPIX", "NAXIS",
                                             "EXTEND",  "PCOUNT",   "GCOUNT", "GROUPS",
                                             "TFIELDS", "THEAP",    nullptr};
    static constexpr const char *layout_numbered[] = {"NAXIS", "TFORM", "TBCOL", nullptr};
    return in_family(keyword, {layout, layout_numbered}) ||
           (compressed && in_family(keyword, {convention_names, convention_numbered}));
}

// The keywords by which a reader turns the data unit's bytes into values:
// a header-only edit of one changes every value read, so only a user who
// says so may make it.  In a tile-compressed HDU every keyword of the
// convention and the columns that hold the tiles are such keywords too.
bool lays_out_data(const char *keyword)
{
    return fits_header_is_layout_keyword(keyword) != 0;
}

bool field_lays_out_data(const char *text, size_t length)
{
    while (length > 0 && text[length - 1] == ' ')
        --length;
    FieldName field;
    size_t limit = 0;
    FieldLength verdict = read_field_name(text, length, &field, &limit);
    return verdict != FieldLength::empty && verdict != FieldLength::too_long && !field.hierarch &&
           strcmp(field.keyword, "END") != 0 && lays_out_data(field.keyword);
}

bool decides_data_reading(const char *keyword, bool compressed)
{
    static constexpr const char *scaling[] = {"BSCALE", "BZERO", "BLANK", nullptr};
    static constexpr const char *scaling_numbered[] = {"TSCAL", "TZERO", "TNULL", nullptr};
    static constexpr const char *tile_columns_numbered[] = {"TTYPE", "TFORM", "TDIM", nullptr};
    return in_family(keyword, {scaling, scaling_numbered}) ||
           (compressed && (in_family(keyword, {convention_names, convention_numbered}) ||
                           in_family(keyword, {convention_values, tile_columns_numbered})));
}

bool is_commentary_key(const char *key)
{
    // A blank keyword is commentary too (FITS 4.0 section 4.4.2.4): its
    // text, not " = ", is what such a card holds.
    return memcmp(key, "COMMENT ", 8) == 0 || memcmp(key, "HISTORY ", 8) == 0 ||
           memcmp(key, "        ", 8) == 0;
}

bool names_valid_keyword(const FieldName &name)
{
    if (name.hierarch) {
        for (const char *c = name.words; *c != '\0'; ++c)
            if (*c < ' ' || *c > '~' || *c == '=' || *c == '\'')
                return false;
        return true;
    }
    if (memcmp(name.key, "        ", 8) == 0)
        return true;
    return fits_keyword_is_valid(name.keyword);
}

bool is_nan_or_infinity(const char *value)
{
    while (*value == ' ')
        ++value;
    value += *value == '+' || *value == '-';
    static const char *const words[] = {"NAN", "INF", "INFINITY"};
    for (const char *word : words) {
        size_t length = strlen(word);
        if (strncasecmp(value, word, length) == 0 && strspn(value + length, " ") == strlen(value + length))
            return true;
    }
    return false;
}


} // namespace fitstools
