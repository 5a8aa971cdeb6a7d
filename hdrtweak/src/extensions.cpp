#include "extensions.h"

#include "card.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hdrtweak {

namespace {

constexpr int largest_axis_count = 999;

// What the size of an HDU's data unit depends on.
struct Layout {
    long long bitpix = 0, naxis = -1, pcount = 0, gcount = 1;
    long long axis[largest_axis_count + 1] = {};
    bool groups = false;
};

bool keyword_is(const char *card, const char *keyword)
{
    size_t length = strlen(keyword);
    if (memcmp(card, keyword, length) != 0)
        return false;
    for (size_t i = length; i < 8; ++i)
        if (card[i] != ' ')
            return false;
    return card[8] == '=';
}

long long integer_value(const char *card)
{
    char text[card_length - 9];
    memcpy(text, card + 10, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    return strtoll(text, nullptr, 10);
}

void string_value(const char *card, char *out, size_t capacity)
{
    const char *p = card + 10;
    while (p < card + card_length && *p == ' ')
        ++p;
    size_t length = 0;
    if (p < card + card_length && *p == '\'')
        for (++p; p < card + card_length && *p != '\'' && length < capacity - 1; ++p)
            out[length++] = *p;
    while (length > 0 && out[length - 1] == ' ')
        --length;
    out[length] = '\0';
}

void note_card(const char *card, Layout *layout, Extension *extension)
{
    if (keyword_is(card, "BITPIX"))
        layout->bitpix = integer_value(card);
    else if (keyword_is(card, "NAXIS"))
        layout->naxis = integer_value(card);
    else if (keyword_is(card, "PCOUNT"))
        layout->pcount = integer_value(card);
    else if (keyword_is(card, "GCOUNT"))
        layout->gcount = integer_value(card);
    else if (keyword_is(card, "GROUPS"))
        layout->groups = card[29] == 'T';
    else if (keyword_is(card, "EXTNAME"))
        string_value(card, extension->extname, sizeof extension->extname);
    else if (memcmp(card, "NAXIS", 5) == 0 && card[8] == '=') {
        char *end = nullptr;
        char digits[4] = {card[5], card[6], card[7], '\0'};
        long n = strtol(digits, &end, 10);
        if (n >= 1 && n <= largest_axis_count && end != digits)
            layout->axis[n] = integer_value(card);
    }
}

// Reads one header at `offset`: its length and layout.  False when there is
// no whole header there (the end of the file, or no END).
bool read_header_at(int fd, long long offset, bool primary, Layout *layout,
                    Extension *extension, long long *length)
{
    char block[block_length];
    for (long long at = offset;; at += block_length) {
        ssize_t got = pread(fd, block, sizeof block, at);
        if (got != static_cast<ssize_t>(sizeof block))
            return false;
        if (at == offset && memcmp(block, primary ? "SIMPLE  =" : "XTENSION=", 9) != 0)
            return false;
        for (int c = 0; c < cards_per_block; ++c) {
            const char *card = block + c * card_length;
            if ((at > offset || c > 0) && memcmp(card, "END ", 4) == 0) {
                *length = at + block_length - offset;
                return true;
            }
            note_card(card, layout, extension);
        }
    }
}

// The data unit's bytes, its fill to a whole block included; -1 when the
// header does not say.
long long data_length(const Layout &layout)
{
    if (layout.naxis < 0 || layout.naxis > largest_axis_count || layout.bitpix == 0 ||
        layout.pcount < 0 || layout.gcount < 0)
        return -1;
    long long elements = layout.naxis == 0 ? 0 : 1;
    // Random groups: NAXIS1 = 0 and the groups' axes follow.
    int first = layout.groups && layout.axis[1] == 0 ? 2 : 1;
    for (long long n = first; n <= layout.naxis; ++n)
        if (layout.axis[n] < 0 || __builtin_mul_overflow(elements, layout.axis[n], &elements))
            return -1;
    long long bits = llabs(layout.bitpix), total;
    if (layout.naxis == 0 && layout.pcount == 0)
        return 0;
    if (__builtin_add_overflow(elements, layout.pcount, &total) ||
        __builtin_mul_overflow(total, layout.gcount, &total) ||
        __builtin_mul_overflow(total, bits, &total))
        return -1;
    long long bytes = total / 8;
    return (bytes + block_length - 1) / block_length * block_length;
}

} // namespace

int read_extensions(int fd, Extension *extensions, int capacity)
{
    long long offset = 0;
    int found = 0;
    for (int number = 0; found < capacity; ++number) {
        Layout layout;
        Extension extension{};
        long long length = 0;
        if (!read_header_at(fd, offset, number == 0, &layout, &extension, &length))
            break;
        long long data = data_length(layout);
        if (number > 0) {
            extension.number = number;
            extension.header_offset = offset;
            extension.header_length = length;
            extensions[found++] = extension;
        }
        if (data < 0)
            break;
        offset += length + data;
    }
    return found;
}

bool extension_has_key(int fd, const Extension &extension, const char *key, bool hierarch,
                       const char *words)
{
    char block[block_length];
    for (long long at = 0; at < extension.header_length; at += block_length) {
        if (pread(fd, block, sizeof block, extension.header_offset + at) !=
            static_cast<ssize_t>(sizeof block))
            return false;
        for (int c = at == 0 ? 1 : 0; c < cards_per_block; ++c) {
            char card[card_length + 1];
            memcpy(card, block + c * card_length, card_length);
            card[card_length] = '\0';
            if (memcmp(card, "END ", 4) == 0)
                return false;
            if (hierarch ? hierarch_card_matches(card, words) : memcmp(card, key, 8) == 0)
                return true;
        }
    }
    return false;
}

} // namespace hdrtweak
