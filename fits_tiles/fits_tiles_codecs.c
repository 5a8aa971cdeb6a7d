/* The two tile codecs that are not zlib's: RICE_1 and PLIO_1, decoded
 * from a tile's bytes, each read bounded by the bytes given and each
 * write by the pixels asked for, whatever the bytes say. */
#include "fits_tiles.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---- RICE_1 (White, Greenfield, Pence and Tody's Rice coding of pixel
 * differences, as CFITSIO writes it) ----
 *
 * The stream begins with the first pixel's value (bytepix bytes, big
 * endian).  Then each block of `block` pixels begins with a code of
 * fsbits bits: FS + 1.  Code 0: every difference of the block is zero.
 * Code fsmax + 1: each difference is written raw in 8 x bytepix bits.
 * Otherwise each difference is a run of zero bits (its high part, in
 * unary), a one bit, and FS low bits.  A difference d was mapped to
 * 2d (d >= 0) or -2d - 1 (d < 0) before coding. */

struct bit_reader {
    const unsigned char *bytes;
    size_t length, at;
    int overrun; /* a byte past the end was asked for */
};

static unsigned next_byte(struct bit_reader *r)
{
    if (r->at >= r->length) {
        r->overrun = 1;
        return 0;
    }
    return r->bytes[r->at++];
}

/* The number of significant bits of a byte (0 for 0). */
static int significant_bits(unsigned b)
{
    int n = 0;
    while (b != 0) {
        ++n;
        b >>= 1;
    }
    return n;
}

static uint32_t undo_mapping(uint32_t diff)
{
    return (diff & 1) == 0 ? diff >> 1 : ~(diff >> 1);
}

int fits_tiles_rice_decode(const unsigned char *bytes, size_t length, int bytepix, int block,
                           int32_t *pixels, size_t count)
{
    int fsbits, fsmax;
    switch (bytepix) {
    case 1: fsbits = 3; fsmax = 6; break;
    case 2: fsbits = 4; fsmax = 14; break;
    case 4: fsbits = 5; fsmax = 25; break;
    default: return -1;
    }
    if (block <= 0)
        return -1;
    const int bbits = 8 * bytepix;
    const uint32_t value_mask = bytepix == 4 ? 0xffffffffu : (1u << bbits) - 1;
    struct bit_reader r = {bytes, length, 0, 0};
    uint32_t last = 0;
    for (int i = 0; i < bytepix; ++i)
        last = (last << 8) | next_byte(&r);
    /* `b` holds the `nbits` bits not used yet of the bytes read so far. */
    uint64_t b = next_byte(&r);
    int nbits = 8;
    for (size_t i = 0; i < count && !r.overrun;) {
        nbits -= fsbits;
        while (nbits < 0) {
            b = (b << 8) | next_byte(&r);
            nbits += 8;
        }
        int fs = (int)(b >> nbits) - 1;
        b &= ((uint64_t)1 << nbits) - 1;
        size_t end = count - i < (size_t)block ? count : i + (size_t)block;
        if (fs < 0) {
            for (; i < end; ++i)
                pixels[i] = (int32_t)last;
        } else if (fs == fsmax) {
            for (; i < end; ++i) {
                int k = bbits - nbits;
                uint64_t diff = b << k;
                for (k -= 8; k >= 0; k -= 8)
                    diff |= (uint64_t)next_byte(&r) << k;
                if (nbits > 0) {
                    b = next_byte(&r);
                    diff |= b >> (-k);
                    b &= ((uint64_t)1 << nbits) - 1;
                } else {
                    b = 0;
                }
                last = (undo_mapping((uint32_t)diff) + last) & value_mask;
                pixels[i] = (int32_t)last;
            }
        } else if (fs > fsmax) {
            return -1;
        } else {
            for (; i < end; ++i) {
                while (b == 0) {
                    if (r.overrun)
                        return -1;
                    nbits += 8;
                    b = next_byte(&r);
                }
                int nzero = nbits - significant_bits((unsigned)b);
                nbits -= nzero + 1;
                b ^= (uint64_t)1 << nbits;
                nbits -= fs;
                while (nbits < 0) {
                    b = (b << 8) | next_byte(&r);
                    nbits += 8;
                }
                uint32_t diff = ((uint32_t)nzero << fs) | (uint32_t)(b >> nbits);
                b &= ((uint64_t)1 << nbits) - 1;
                last = (undo_mapping(diff) + last) & value_mask;
                pixels[i] = (int32_t)last;
            }
        }
    }
    if (r.overrun)
        return -1;
    /* 2-byte values are signed; 1-byte values are unsigned (BITPIX 8). */
    if (bytepix == 2)
        for (size_t i = 0; i < count; ++i)
            pixels[i] = (int32_t)(int16_t)(uint16_t)pixels[i];
    return 0;
}

/* ---- PLIO_1 (IRAF's pixel list line lists) ----
 *
 * The list is 16-bit words: a header (its length in word 3, or for a long
 * list in words 4 and 5 with the header's length in word 2), then
 * instructions of a 4-bit opcode and 12 bits of data:
 *   0  data zeros               4  data pixels of the current value
 *   1  set the value (data, and the next word's bits above 12)
 *   2  value += data            3  value -= data
 *   5  data - 1 zeros, then one pixel of the value
 *   6  value += data, one pixel 7  value -= data, one pixel
 * Pixels the list does not reach are zero. */

int fits_tiles_plio_decode(const unsigned char *bytes, size_t length, int32_t *pixels,
                           size_t count)
{
    size_t words = length / 2;
    if (words < 3)
        return -1;
    /* w(i): the i-th word, counted from 1 as the format counts them. */
#define W(i) ((int)(int16_t)(uint16_t)((bytes[2 * ((i)-1)] << 8) | bytes[2 * ((i)-1) + 1]))
    long long list_length, first;
    if (W(3) > 0) {
        list_length = W(3);
        first = 4;
    } else {
        if (words < 5 || W(4) < 0 || W(5) < 0)
            return -1;
        list_length = (long long)W(5) * 32768 + W(4);
        first = W(2) + 1;
    }
    if (list_length > (long long)words || first < 1)
        return -1;
    long long value = 1, x = 0; /* the next pixel's place */
    for (long long ip = first; ip <= list_length && x < (long long)count; ++ip) {
        unsigned word = (unsigned)W(ip) & 0xffffu;
        int opcode = (int)(word >> 12);
        long long data = word & 0xfff;
        switch (opcode) {
        case 0:
        case 4:
        case 5: {
            long long run = data;
            for (long long k = 0; k < run && x < (long long)count; ++k, ++x) {
                int last = k == run - 1;
                pixels[x] = opcode == 4 || (opcode == 5 && last) ? (int32_t)value : 0;
            }
            break;
        }
        case 1:
            if (ip + 1 > list_length)
                return -1;
            value = ((long long)((unsigned)W(ip + 1) & 0xffffu) << 12) + data;
            ++ip;
            break;
        case 2: value += data; break;
        case 3: value -= data; break;
        case 6:
        case 7:
            value += opcode == 6 ? data : -data;
            pixels[x++] = (int32_t)value;
            break;
        default: return -1;
        }
    }
#undef W
    for (; x < (long long)count; ++x)
        pixels[x] = 0;
    return 0;
}

