/*
 * Builds, formats and reads back single 80-column header cards for keyword edits. make_search_key
 * turns a field argument into the upper-cased, blank-followed key that hierarch_words and new_card
 * read. rebuild_card rewrites a parsed card with a new value, and checks that the value's last
 * column stays within 80 before any text is written. format_show_line prints a parsed card for
 * show mode. Each card that rebuild_card or new_card returns as ok passes through fill_to_card, so
 * it is exactly 80 characters plus a terminator.
 */
#include "card.h"

#include "fits_header.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace fitstools {

namespace {

// Column widths of the rebuilt value: a string value is blank-padded to 8
// characters between its quotes, a plain value right-justified in 20.
constexpr size_t string_value_width = 8;
constexpr size_t plain_value_width = 20;
constexpr size_t value_column = 11;           // where the value starts
constexpr size_t appended_value_width = 70;   // columns 11 to 80

constexpr char hierarch_prefix[] = "HIERARCH ";
// Nine: the prefix's characters without the array's terminator.
constexpr size_t hierarch_prefix_length = sizeof hierarch_prefix - 1;

size_t larger(size_t a, size_t b) { return a > b ? a : b; }


// Copies at most 80 characters and blank-fills the rest, so a longer rebuilt text loses its tail
// here; that is where a comment gets cut.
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
            // A blank becomes pending only once a word has been written, so leading blanks vanish.
            // It is emitted only before a later non-blank, so trailing blanks vanish too: "  A   B
            // " gives "A B".
            blank_pending = written > 0;
            continue;
        }
        // Both writes stop at capacity - 1 to leave room for the terminator, so a longer input is
        // cut silently.
        if (blank_pending && written < capacity - 1)
            out[written++] = ' ';
        blank_pending = false;
        if (written < capacity - 1)
            out[written++] = text[i];
    }
    out[written] = '\0';
}

} // namespace

void make_search_key(const char *field, char (&key)[key_capacity])
{
    size_t length = 0;
    // Stops at key_capacity - 9 characters so that the eight blanks and the terminator copied
    // below still fit; a longer field is cut there.
    for (; field[length] != '\0' && length < key_capacity - 9; ++length) {
        unsigned char c = static_cast<unsigned char>(field[length]);
        key[length] = static_cast<char>(islower(c) ? toupper(c) : c);
    }
    // Nine bytes: the literal's eight blanks and its terminator.
    memcpy(key + length, "        ", 9);
}

bool is_end_key(const char *key) { return fits_header_is_end(key) != 0; }

bool hierarch_words(const char *key, char (&words)[key_capacity])
{
    // The blank after HIERARCH is part of the test, so a key such as "HIERARCHX" is an ordinary
    // keyword.
    if (strncmp(key, hierarch_prefix, hierarch_prefix_length) != 0)
        return false;
    const char *rest = key + hierarch_prefix_length;
    normalized_words(rest, strlen(rest), words, sizeof words);
    // A key with only blanks after the prefix yields no words and counts as not HIERARCH.
    return words[0] != '\0';
}

int format_show_line(const ParsedCard *card, char *out, size_t capacity)
{
    // Without this substitution, an empty string value would print as nothing after "= ".
    const char *value = card->string_form && card->value[0] == '\0' ? "''" : card->value;
    // A field count above two means the card has a comment field.
    int written = card->field_count > 2
                      ? snprintf(out, capacity, "%s = %s / %s\n", card->keyword, value,
                                 card->comment)
                      : snprintf(out, capacity, "%s = %s\n", card->keyword, value);
    // snprintf returns the length it needed, so a result at or above capacity means the line was
    // truncated.
    if (written < 0 || static_cast<size_t>(written) >= capacity)
        return -1;
    return written;
}

CardBuild rebuild_card(const ParsedCard *card, const char *new_value,
                       char (&out)[card_length + 1], CommentSlash slash, bool *comment_cut)
{
    if (comment_cut != nullptr)
        *comment_cut = false;
    // Checked before copying, because value holds the new value with every quote doubled, which at
    // most doubles 127 characters to 254.
    if (strlen(new_value) > longest_value)
        return CardBuild::value_too_long;
    char value[2 * value_capacity];
    if (card->string_form)
        (void)fits_card_double_quotes(new_value, value, sizeof value);  // 2 x the longest value
    else
        strcpy(value, new_value);
    size_t length = strlen(value);

    // The closing quote (string form) or the value's last character (plain
    // form) must stay within column 80.
    size_t value_start = card->hierarch ? strlen(card->keyword) + 4 : value_column;
    // Columns count from 1. value_start is the column after "keyword = " for HIERARCH cards, and
    // 11 otherwise. A string's closing quote sits at value_start + 1 + max(length, 8), so "ABC" at
    // column 11 closes at 20. A plain non-HIERARCH value is right-justified to end no earlier than
    // column 30. A plain HIERARCH value ends where its text does.
    size_t value_end;
    if (card->string_form)
        value_end = value_start + 1 + larger(length, string_value_width);
    else if (card->hierarch)
        value_end = value_start - 1 + length;
    else
        value_end = value_start - 1 + larger(length, plain_value_width);
    // The value is never cut; a rebuild that would push it past column 80 fails instead.
    if (value_end > card_length)
        return CardBuild::value_too_long;

    // Keyword (<= 80) + " = " + value (<= 254 + quotes) + " / " + comment (<= 127)
    char text[keyword_capacity + 3 + sizeof value + 2 + 3 + comment_capacity + 1];
    // Where not one character of the comment would fit after " / ", an
    // edit that writes no dangling " /" leaves the comment out (and says so).
    bool comment_fits = value_end + 3 < card_length;
    // comment_fits requires " / " and at least one comment character to fit. A value ending at
    // column 77 leaves no room, since " / " takes columns 78 to 80.
    bool drops_comment = slash == CommentSlash::with_comment && card->field_count >= 3 &&
                         card->comment[0] != '\0' && !comment_fits;
    // In with_comment mode, a card with no comment field, or with a comment that is being dropped,
    // gets the value alone. Otherwise " / " is written followed by the comment field, which
    // fill_to_card may then cut.
    if (slash == CommentSlash::with_comment && (card->field_count < 3 || drops_comment)) {
        // HIERARCH keywords are written whole. Others are padded or cut to eight columns, so "= "
        // lands in columns 9 and 10 and the value starts at 11.
        if (card->hierarch)
            snprintf(text, sizeof text, card->string_form ? "%s = '%-8s'" : "%s = %s",
                     card->keyword, value);
        else if (card->string_form)
            snprintf(text, sizeof text, "%-8.8s= '%-8s'", card->keyword, value);
        else
            snprintf(text, sizeof text, "%-8.8s= %20s", card->keyword, value);
    } else if (card->hierarch)
        snprintf(text, sizeof text, card->string_form ? "%s = '%-8s' / %s" : "%s = %s / %s",
                 card->keyword, value, card->comment);
    else if (card->string_form)
        snprintf(text, sizeof text, "%-8.8s= '%-8s' / %s", card->keyword, value, card->comment);
    else
        snprintf(text, sizeof text, "%-8.8s= %20s / %s", card->keyword, value, card->comment);
    // Only a non-empty comment counts as cut: either it was dropped above, or it runs past column
    // 80 once trailing blanks are ignored.
    if (comment_cut != nullptr) {
        // Blanks that end the comment are the card's fill, not its text.
        size_t text_length = strlen(text);
        while (text_length > 0 && text[text_length - 1] == ' ')
            --text_length;
        *comment_cut = drops_comment || (card->field_count >= 3 && card->comment[0] != '\0' &&
                                         text_length > card_length);
    }
    fill_to_card(text, out);
    return CardBuild::ok;
}

CardBuild new_card(const char *key, const char *new_value, char (&out)[card_length + 1])
{
    char words[key_capacity];
    // A HIERARCH key is written with its normalized words, so "HIERARCH  A   B" appends "HIERARCH
    // A B = value". The whole text must fit in 80 columns, and nothing is cut.
    if (hierarch_words(key, words)) {
        char text[2 * key_capacity + value_capacity];
        int length = snprintf(text, sizeof text, "%s%s = %s", hierarch_prefix, words, new_value);
        if (length < 0 || static_cast<size_t>(length) > card_length)
            return CardBuild::value_too_long;
        fill_to_card(text, out);
        return CardBuild::ok;
    }
    // A plain key leaves columns 11 to 80 for the value, which is 70 characters.
    if (strlen(new_value) > appended_value_width)
        return CardBuild::value_too_long;
    char text[card_length + 1];
    // The key's first eight characters, already blank-padded by make_search_key, fill the keyword
    // columns. The value follows unquoted and left-justified, giving exactly 80 characters.
    snprintf(text, sizeof text, "%-8.8s= %-70.70s", key, new_value);
    fill_to_card(text, out);
    return CardBuild::ok;
}

} // namespace fitstools
