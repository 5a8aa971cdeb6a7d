/*
 * Lists a FITS file's HDUs and picks the one a user names, using the headers alone. HduWalk
 * advances a fits_hdu_walk, and each step fills an Hdu with the header's offset and length plus
 * its EXTNAME, EXTVER and ZIMAGE facts from note_names. find_hdu and describe_hdus each start a
 * fresh walk from byte 0. parse_hdu_selector turns user text into the selector that
 * selector_matches tests. header_has_key reads and searches one header on its own.
 */
#include "extensions.h"
#include "fits_header.h"
#include "fits_tiled.h"

#include "card.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace fitstools {

namespace {

// The card of `keyword` (8 columns) in the header, parsed; false when the
// header has none.  The first card counts, as readers take it.
bool find_parsed(const unsigned char *header, long long length, const char *keyword,
                 ParsedCard *parsed)
{
    // The result is a card index, not a byte offset, so it is multiplied by card_length to reach
    // the card's bytes.
    long long c = fits_header_find(header, static_cast<size_t>(length), 1, keyword, nullptr);
    if (c < 0)
        return false;
    char card[card_length + 1];
    memcpy(card, header + c * card_length, card_length);
    card[card_length] = '\0';
    fits_card_parse(card, parsed);
    return true;
}

// The facts of an HDU's header that selecting and naming it needs.
void note_names(const unsigned char *header, long long length, Hdu *hdu)
{
    // Defaults come first, so a header without EXTNAME or EXTVER leaves "" and version 1.
    hdu->extname[0] = '\0';
    hdu->extver = 1;
    hdu->compressed_image = false;
    ParsedCard parsed;
    // A numeric EXTNAME is ignored, and a quoted EXTVER is ignored below.
    if (find_parsed(header, length, "EXTNAME ", &parsed) && parsed.string_form)
        snprintf(hdu->extname, sizeof hdu->extname, "%s", parsed.value);
    if (find_parsed(header, length, "EXTVER  ", &parsed) && !parsed.string_form)
        hdu->extver = strtoll(parsed.value, nullptr, 10);
    hdu->compressed_image = fits_tiled_is_image(header, static_cast<size_t>(length));
}

bool all_digits(const char *text)
{
    // An empty text counts as no digits, so "" goes down the name path, where a zero name length
    // rejects it.
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

bool selector_matches(const HduSelector &selector, const Hdu &hdu)
{
    if (selector.by_number)
        return hdu.number == selector.number;
    return strcasecmp(selector.extname, hdu.extname) == 0 &&
           (selector.extver == 0 || selector.extver == hdu.extver);
}

} // namespace

HduWalk::~HduWalk() { fits_header_walk_free(&walk_); }

bool HduWalk::next(Hdu *hdu)
{
    if (fits_header_next_hdu(&walk_) != 1)
        return false;
    hdu->number = walk_.number;
    hdu->header_offset = walk_.offset;
    hdu->header_length = walk_.length;
    note_names(walk_.header, walk_.length, hdu);
    return true;
}

bool parse_hdu_selector(const char *text, HduSelector *selector)
{
    *selector = HduSelector{};
    if (all_digits(text)) {
        // Nine digits at most (999999999) keeps the value inside the int that Hdu::number is
        // compared with.
        if (strlen(text) > 9)
            return false;
        selector->by_number = true;
        selector->number = strtoll(text, nullptr, 10);
        return true;
    }
    // The last comma splits name from version, so "A,B,2" names "A,B" with version 2. "A,B" fails
    // instead, because "B" is not digits.
    const char *comma = strrchr(text, ',');
    size_t name_length = comma != nullptr ? static_cast<size_t>(comma - text) : strlen(text);
    if (name_length == 0 || name_length >= sizeof selector->extname)
        return false;
    if (comma != nullptr) {
        // "SCI," fails here because its empty version is not digits. "SCI,0" parses to version 0,
        // which matches any version.
        if (!all_digits(comma + 1) || strlen(comma + 1) > 9)
            return false;
        selector->extver = strtoll(comma + 1, nullptr, 10);
    }
    memcpy(selector->extname, text, name_length);
    selector->extname[name_length] = '\0';
    return true;
}

bool find_hdu(const byte_source *source, const HduSelector &selector, Hdu *hdu)
{
    HduWalk walk(source);
    while (walk.next(hdu))
        if (selector_matches(selector, *hdu))
            return true;
    return false;
}

void describe_hdus(const byte_source *source, char *out, size_t capacity)
{
    HduWalk walk(source);
    Hdu hdu;
    size_t used = 0;
    out[0] = '\0';
    while (walk.next(&hdu)) {
        // Each entry is given 100 bytes of room. Once less than that remains, ", ..." closes the
        // list and the walk stops.
        if (used + 100 > capacity) {
            snprintf(out + used, capacity - used, ", ...");
            return;
        }
        int n = hdu.extname[0] != '\0'
                    ? snprintf(out + used, capacity - used, "%s%d (%s)", used > 0 ? ", " : "",
                               hdu.number, hdu.extname)
                    : snprintf(out + used, capacity - used, "%s%d", used > 0 ? ", " : "",
                               hdu.number);
        if (n > 0)
            used += static_cast<size_t>(n);
    }
}

bool header_has_key(const byte_source *source, long long header_offset, const char *key, bool hierarch,
                    const char *words)
{
    unsigned char *header = nullptr;
    size_t capacity = 0;
    long long length = fits_header_read(source, header_offset, &header, &capacity, nullptr);
    // For a HIERARCH key the search goes by its words instead of the eight keyword columns.
    bool found = length > 0 && fits_header_find(header, static_cast<size_t>(length), 1,
                                                hierarch ? nullptr : key,
                                                hierarch ? words : nullptr) >= 0;
    free(header);
    return found;
}

} // namespace fitstools
