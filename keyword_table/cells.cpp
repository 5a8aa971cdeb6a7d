/*
 * Reads a keyword's value out of a header held as whole 80-byte cards into a Cell, the kind and
 * text a table shows. read_cell chooses what to read. For COMMENT, HISTORY or a blank keyword, it
 * joins every matching card one a line. Otherwise it reads the first card found under the key, or,
 * in a compressed image, under the Z name that set_image_key stored. A missing Z card falls back
 * to that keyword's image default. read_cell_at classifies a found card as commentary, string
 * (joined across CONTINUE cards) or plain value. set_image_key must fill a Key before read_cell or
 * holds_string_card uses image_key.
 */
#include "cells.h"
#include "fits_header.h"
#include "fits_tiled.h"

#include <stdio.h>
#include <string.h>

namespace fitstools {

namespace {

// The values of the image's keywords that a compressed HDU may leave out
// (FITS 4.0 section 10.1.1): PCOUNT, GCOUNT and XTENSION have those of an
// image extension where their Z keyword is absent.
struct AbsentValue {
    // The default is card syntax, quoted for XTENSION, because read_cell writes it into a card and
    // parses it.
    const char *image, *value;
};
constexpr AbsentValue absent_values[] = {
    {"PCOUNT", "0"}, {"GCOUNT", "1"}, {"XTENSION", "'IMAGE   '"}};

} // namespace

// The search key of the image's keyword `key` (its keyword `keyword`) in a
// compressed HDU: the Z name the convention keeps it under (fits_tiled.h),
// NAXISn as ZNAXISn.
void set_image_key(Key *key)
{
    // Outside the Z mapping, the image key is the key itself and no default applies.
    snprintf(key->image_key, sizeof key->image_key, "%s", key->key);
    key->image_default = nullptr;
    char table_name[9];
    if (key->hierarch || !fits_tiled_table_name(key->keyword, table_name))
        return;
    // The Z name goes through make_search_key so it matches cards the same way a field argument's
    // key does: ZBITPIX followed by eight blanks.
    make_search_key(table_name, key->image_key);
    // Only PCOUNT, GCOUNT and XTENSION get a default; any other mapped keyword reads as missing
    // when its Z card is absent.
    for (const AbsentValue &absent : absent_values)
        if (strcmp(key->keyword, absent.image) == 0)
            key->image_default = absent.value;
}

namespace {

CellKind kind_of_plain_value(const char *value)
{
    // Empty value text is taken to mean a keyword with no value.
    if (value[0] == '\0')
        return CellKind::undefined;
    if (strcmp(value, "T") == 0 || strcmp(value, "F") == 0)
        return CellKind::logical;
    // Anything not read as a FITS number, such as a complex value, is kept as other.
    return fits_card_is_number(value) ? CellKind::number : CellKind::other;
}

const char *card_at(const unsigned char *header, size_t c, char (&card)[card_length + 1])
{
    // The caller must pass the index of a whole card, with (c + 1) * 80 bytes present in the
    // header.
    memcpy(card, header + c * card_length, card_length);
    card[card_length] = '\0';
    return card;
}

// COMMENT and HISTORY: the text of every card of the keyword, from column
// 9 with trailing blanks removed, one a line.
void read_commentary(const unsigned char *header, size_t length, const Key &key, Cell *cell)
{
    char card[card_length + 1];
    // Each search restarts one card past the last match, so every card of the keyword is visited
    // in header order.
    for (long long c = fits_header_find(header, length, 0, key.key, nullptr); c >= 0;
         c = fits_header_find(header, length, static_cast<size_t>(c) + 1, key.key, nullptr)) {
        card_at(header, static_cast<size_t>(c), card);
        size_t text_length = 0;
        const char *text = fits_card_commentary_text(card, &text_length);
        // kind stays missing until the first text, so a newline separates texts but never leads; a
        // keyword with no cards stays missing.
        if (cell->kind != CellKind::missing)
            cell->text.append('\n');
        cell->kind = CellKind::string;
        cell->text.append(text, text_length);
    }
}

// Callback for fits_card_read_long_string, whose opaque pointer is the cell's TextBuffer.
void append_piece(void *text, const char *piece, size_t length)
{
    static_cast<TextBuffer *>(text)->append(piece, length);
}

// Discards the pieces, for a blank string whose comment alone is wanted.
void append_nothing(void *, const char *, size_t) {}

} // namespace

void read_cell(const unsigned char *header, size_t header_length, const Key &key,
               bool compressed_image, Cell *cell)
{
    // Reset first, so every early return leaves a defined cell.
    cell->kind = CellKind::missing;
    cell->text.clear();
    if (!key.hierarch && is_commentary_key(key.key)) {
        read_commentary(header, header_length, key, cell);
        return;
    }
    const char *search_key = compressed_image ? key.image_key : key.key;
    long long found = fits_header_find(header, header_length, 0, search_key,
                                       key.hierarch ? key.words : nullptr);
    if (found < 0) {
        // The absent image keyword is written as a plain card under the key and parsed like a real
        // one, so the default gets the same kind and text a stored card would; GCOUNT becomes a
        // card whose value is 1.
        if (compressed_image && key.image_default != nullptr) {
            ParsedCard parsed;
            char absent[card_length + 1];
            snprintf(absent, sizeof absent, "%-8.8s= %20s", key.key, key.image_default);
            fits_card_parse(absent, &parsed);
            cell->kind = parsed.string_form ? CellKind::string : kind_of_plain_value(parsed.value);
            cell->text.append(parsed.value);
        }
        return;
    }
    read_cell_at(header, header_length, static_cast<size_t>(found), cell);
}

void read_cell_at(const unsigned char *header, size_t header_length, size_t c, Cell *cell,
                  char (*comment)[comment_capacity])
{
    cell->kind = CellKind::missing;
    cell->text.clear();
    if (comment != nullptr)
        (*comment)[0] = '\0';
    // The long-string reader takes the card count and index as int.
    size_t cards = header_length / card_length;
    char card[card_length + 1];
    card_at(header, c, card);
    if (!fits_card_has_value_indicator(card)) {
        // Commentary: its text from column 9, as a string.
        size_t text_length = 0;
        const char *text = fits_card_commentary_text(card, &text_length);
        cell->kind = CellKind::string;
        cell->text.append(text, text_length);
        return;
    }
    ParsedCard parsed;
    fits_card_parse(card, &parsed);
    if (parsed.string_form) {
        cell->kind = CellKind::string;
        // The comment of a long string is its last card's.
        char long_comment[comment_capacity] = "";
        // A blank string leaves the text empty without reading. The reader still runs when a
        // comment is wanted, with its pieces discarded, because the comment comes from the last
        // CONTINUE card.
        if (!parsed.blank_string || comment != nullptr)
            fits_card_read_long_string(reinterpret_cast<const char *>(header),
                                       static_cast<int>(cards), static_cast<int>(c),
                                       parsed.blank_string ? append_nothing : append_piece,
                                       &cell->text, long_comment);
        if (comment != nullptr) {
            size_t length = strlen(long_comment);
            while (length > 0 && long_comment[length - 1] == ' ')
                --length;
            snprintf(*comment, sizeof *comment, "%.*s", static_cast<int>(length), long_comment);
        }
        return;
    }
    // A field count below two means the card has no value field, so the cell is shown as
    // undefined.
    cell->kind = parsed.field_count >= 2 ? kind_of_plain_value(parsed.value) : CellKind::undefined;
    cell->text.append(parsed.value);
    // Only a count above two means a comment field; its trailing blanks are dropped just as for a
    // long string's.
    if (comment != nullptr && parsed.field_count > 2) {
        size_t length = strlen(parsed.comment);
        while (length > 0 && parsed.comment[length - 1] == ' ')
            --length;
        snprintf(*comment, sizeof *comment, "%.*s", static_cast<int>(length), parsed.comment);
    }
}

bool holds_string_card(const unsigned char *header, size_t header_length, const Key &key,
                       bool compressed_image)
{
    // Commentary keys hold text, never a string card.
    if (!key.hierarch && is_commentary_key(key.key))
        return false;
    long long found = fits_header_find(header, header_length, 0,
                                       compressed_image ? key.image_key : key.key,
                                       key.hierarch ? key.words : nullptr);
    return found >= 0 && holds_string_card_at(header, static_cast<size_t>(found));
}

bool holds_string_card_at(const unsigned char *header, size_t c)
{
    char card[card_length + 1];
    card_at(header, c, card);
    // A card without a value indicator is commentary and never a string card.
    if (!fits_card_has_value_indicator(card))
        return false;
    ParsedCard parsed;
    fits_card_parse(card, &parsed);
    return parsed.string_form;
}

} // namespace fitstools
