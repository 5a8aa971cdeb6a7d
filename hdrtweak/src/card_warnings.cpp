/*
 * Two warnings go to stderr: one when a field argument longer than eight characters is matched by
 * only its first eight key characters, and one when a string card's new value was given with its
 * own quotes.
 */
#include "card_warnings.h"

#include "escape_text.h"

#include <stdio.h>
#include <string.h>

namespace hdrtweak {

void warn_field_cut(const char *field, const char *key)
{
    char eight[9];
    snprintf(eight, sizeof eight, "%.8s", key);
    fputs("hdrtweak: warning: field ", stderr);
    escape_write(field, strlen(field), 1, stderr);
    fputs(" has more than 8 characters; ", stderr);
    escape_write(eight, strlen(eight), 1, stderr);
    fputs(" is matched\n", stderr);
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
    // Skips the eight keyword columns of a plain card, so that a quote is looked for only from the
    // value indicator on.
    const char *value = strchr(replacement + (parsed.hierarch ? 0 : 8), '\'');
    const char *end = value;
    // Steps over each doubled quote: for '''x''' the loop stops at the seventh character, so all
    // seven are shown.
    while (end != nullptr && (end = strchr(end + 1, '\'')) != nullptr && end[1] == '\'')
        ++end;
    int shown = value != nullptr && end != nullptr ? static_cast<int>(end - value + 1) : 0;
    fprintf(stderr,
            "hdrtweak: warning: %s is a string and the new value was given with its quotes; "
            "they are part of the string: %.*s\n",
            parsed.keyword, shown, value != nullptr ? value : "");
}

} // namespace hdrtweak
