/*
 * Finds a FITS file's extension HDUs from their headers alone. Each header is read and its first
 * keyword checked, then skipped together with its data unit, whose size comes from that header.
 * The primary HDU is walked but not recorded. extension_has_key then reads one recorded header
 * straight from the descriptor, block by block.
 */
#include "extensions.h"

#include "card.h"
#include "fits_checksum.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

// Starts after card 0, the XTENSION card, and stops at END. The first EXTNAME card decides: when
// its value is not a string, out stays empty.
void extname_of(const unsigned char *header, long long length, char *out, size_t capacity)
{
    out[0] = '\0';
    for (long long at = card_length; at < length; at += card_length) {
        char card[card_length + 1];
        memcpy(card, header + at, card_length);
        card[card_length] = '\0';
        if (memcmp(card, "END ", 4) == 0)
            return;
        if (memcmp(card, "EXTNAME ", 8) != 0)
            continue;
        ParsedCard parsed;
        parse_card(card, &parsed);
        if (parsed.string_form)
            snprintf(out, capacity, "%s", parsed.value);
        return;
    }
}

} // namespace

int read_extensions(int fd, Extension *extensions, int capacity)
{
    unsigned char *header = nullptr;
    size_t header_capacity = 0;
    long long offset = 0;
    int found = 0;
    // With capacity 0 nothing is read; the header buffer is reused and grown by each read.
    for (int number = 0; found < capacity; ++number) {
        long long length = fits_read_header(fd, offset, &header, &header_capacity);
        // A header not starting with its expected first keyword ends the walk, as an unreadable
        // one does.
        if (length < 0 ||
            memcmp(header, number == 0 ? "SIMPLE  =" : "XTENSION=", 9) != 0)
            break;
        if (number > 0) {
            Extension &extension = extensions[found++];
            extension.number = number;
            extension.header_offset = offset;
            extension.header_length = length;
            extname_of(header, length, extension.extname, sizeof extension.extname);
        }
        long long data = fits_data_unit_length(header, static_cast<size_t>(length));
        if (data < 0)
            break;
        // The data unit fills whole blocks: with 2880-byte blocks, 100 data bytes take 2880 and
        // 2881 take 5760.
        offset += length + (data + block_length - 1) / block_length * block_length;
    }
    free(header);
    return found;
}

bool extension_has_key(int fd, const Extension &extension, const char *key, bool hierarch,
                       const char *words)
{
    char block[block_length];
    for (long long at = 0; at < extension.header_length; at += block_length) {
        // A short or failed read counts as no match.
        if (pread(fd, block, sizeof block, extension.header_offset + at) !=
            static_cast<ssize_t>(sizeof block))
            return false;
        // The first block's card 0 is the XTENSION card, never a key to match.
        for (int c = at == 0 ? 1 : 0; c < cards_per_block; ++c) {
            char card[card_length + 1];
            memcpy(card, block + c * card_length, card_length);
            card[card_length] = '\0';
            if (memcmp(card, "END ", 4) == 0)
                return false;
            // The plain compare takes key's first 8 bytes, the whole keyword field, so a shorter
            // key must come padded with blanks.
            if (hierarch ? hierarch_card_matches(card, words) : memcmp(card, key, 8) == 0)
                return true;
        }
    }
    return false;
}

} // namespace hdrtweak
