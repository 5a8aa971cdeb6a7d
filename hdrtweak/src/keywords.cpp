#include "keywords.h"

#include <stdio.h>
#include <string.h>

namespace hdrtweak {

// COMMENT, HISTORY, CONTINUE, a blank keyword and a bare HIERARCH name
// cards that hold no value of their own.
bool names_no_value_card(const char *key)
{
    return memcmp(key, "COMMENT ", 8) == 0 || memcmp(key, "HISTORY ", 8) == 0 ||
           memcmp(key, "CONTINUE", 8) == 0 || memcmp(key, "        ", 8) == 0 ||
           memcmp(key, "HIERARCH", 8) == 0;
}

bool is_fits_text(const char *text)
{
    for (; *text != '\0'; ++text)
        if (*text < ' ' || *text > '~')
            return false;
    return true;
}

// A value that FITS would not read as one is written as asked, with a
// warning: scripts rely on writing what they give.
void warn_if_not_fits_value(const char *keyword, const char *value)
{
    if (!is_fits_value(value))
        fprintf(stderr,
                "hdrtweak: warning: the new value of %s is not a FITS value (a number, T or F, "
                "a quoted string or a complex number); written as given\n",
                keyword);
}

// A string card's new value is quoted by hdrtweak: quotes given as well
// become part of the string, which the user hears of.
void warn_if_quoted_twice(const ParsedCard &parsed, const char *new_value,
                          const char *replacement)
{
    size_t length = strlen(new_value);
    if (!parsed.string_form || length < 2 || new_value[0] != '\'' ||
        new_value[length - 1] != '\'')
        return;
    const char *value = strchr(replacement + (parsed.hierarch ? 0 : 8), '\'');
    const char *end = value;
    while (end != nullptr && (end = strchr(end + 1, '\'')) != nullptr && end[1] == '\'')
        ++end;
    int shown = value != nullptr && end != nullptr ? static_cast<int>(end - value + 1) : 0;
    fprintf(stderr,
            "hdrtweak: warning: %s is a string and the new value was given with its quotes; "
            "they are part of the string: %.*s\n",
            parsed.keyword, shown, value != nullptr ? value : "");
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
    return hierarch ? hierarch_card_matches(card, words) : memcmp(card, key, 8) == 0;
}

bool is_checksum_keyword(const char *keyword)
{
    return strcmp(keyword, "CHECKSUM") == 0 || strcmp(keyword, "DATASUM") == 0;
}

bool is_commentary_key(const char *key)
{
    return memcmp(key, "COMMENT ", 8) == 0 || memcmp(key, "HISTORY ", 8) == 0;
}


} // namespace hdrtweak
