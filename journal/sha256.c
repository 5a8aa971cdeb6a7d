/*
 * Computes a SHA-256 digest and writes it out as 64 lower-case hex digits. digest does the padding
 * itself: whole 64-byte blocks are hashed straight from the caller's bytes, and the remainder,
 * with its padding and length, is built in a one- or two-block tail. Every block goes through
 * compress_blocks. On x86 that uses the processor's SHA instructions when CPUID reports them and
 * the caller did not ask for the portable path; otherwise it runs the plain C compress once per
 * block. The CPUID answer is cached in a process-wide static, so only the first digest pays for
 * the check.
 */
#include "sha256.h"

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define HAVE_SHA_EXTENSIONS_PATH 1
#endif

/* One constant is added in each round by both compressions; the SHA path loads them four at a
   time. */
static const uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

static uint32_t rotate_right(uint32_t x, int n)
{
    /* Callers pass shifts from 2 to 25 only, so neither shift reaches 32, which C leaves
       undefined. */
    return (x >> n) | (x << (32 - n));
}

static void compress(uint32_t state[8], const unsigned char block[64])
{
    uint32_t w[64];
    /* The first sixteen schedule words are the block itself, read big-endian four bytes at a time. */
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        /* The sums wrap modulo 2^32 as uint32_t arithmetic, which the algorithm relies on. */
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
             g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        uint32_t choice = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choice + round_constants[i] + w[i];
        uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        /* Each round moves the eight working values down one place, with the new values entering
           at a and e. */
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    /* The block's result is added to the state it started from, so the state carries from one
       block to the next. */
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#ifdef HAVE_SHA_EXTENSIONS_PATH
/* The same compression with the processor's SHA instructions, some ten
 * times faster: a journaled run digests every header it changes. */
__attribute__((target("sha,sse4.1,ssse3"))) static void
compress_with_sha_extensions(uint32_t state[8], const unsigned char *blocks, size_t count)
{
    /* This mask reverses the bytes within each 32-bit lane, so the SHA path reads the block
       big-endian just as compress does. */
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    /* The SHA round instruction keeps the state in two registers, one holding a, b, e, f and the
       other c, d, g, h. These shuffles build that layout from state[0..7], and the shuffles after
       the loop undo it. */
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[0]), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)&state[4]), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (size_t b = 0; b < count; ++b) {
        const unsigned char *block = blocks + 64 * b;
        /* These copies are kept for the addition after the block's 64 rounds. */
        __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i words[4];
        /* Sixteen groups of four rounds make the 64 rounds. words holds the last sixteen schedule
           words as a ring of four registers; index group % 4 holds the oldest, and the new group
           overwrites it. */
        for (int group = 0; group < 16; ++group) {
            __m128i w;
            if (group < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(block + 16 * group)),
                                     byte_swap);
            } else {
                /* W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time. */
                __m128i part = _mm_sha256msg1_epu32(words[group % 4], words[(group + 1) % 4]);
                part = _mm_add_epi32(part, _mm_alignr_epi8(words[(group + 3) % 4],
                                                           words[(group + 2) % 4], 4));
                w = _mm_sha256msg2_epu32(part, words[(group + 3) % 4]);
            }
            words[group % 4] = w;
            __m128i message = _mm_add_epi32(
                w, _mm_loadu_si128((const __m128i *)&round_constants[4 * group]));
            /* Each instruction does two rounds. The second call takes the group's upper two words,
               which the 0x0E shuffle moves low, and uses the cdgh value the first call just
               updated. */
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i *)&state[0], _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i *)&state[4], _mm_alignr_epi8(dchg, feba, 8));
}

static int ask_for_sha_extensions(void)
{
    unsigned a, b, c, d;
    /* Leaf 1 must report SSE4.1 and SSSE3 in ECX, since the SHA path's target attribute also needs
       them. */
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19)) || !(c & (1u << 9)))
        return 0; /* SSE4.1 and SSSE3 */
    /* This call fails on processors whose highest CPUID leaf is below 7, and those processors have
       no SHA instructions to use. */
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return 0;
    return (b & (1u << 29)) != 0;
}

/* CPUID is asked once per process: in a virtual machine each CPUID traps to
 * the hypervisor, at a cost of the order of a whole digest.  The answer
 * never changes, so threads that race to store it store the same value. */
static int has_sha_extensions(void)
{
    /* -1 means CPUID has not been asked yet; the atomic load and store let threads read the value
       without tearing. */
    static _Atomic int known = -1;
    int answer = known;
    if (answer < 0) {
        answer = ask_for_sha_extensions();
        known = answer;
    }
    return answer;
}
#endif

/* The blocks through whichever compression the processor allows. */
static void compress_blocks(uint32_t state[8], const unsigned char *blocks, size_t count,
                            int portable)
{
#ifdef HAVE_SHA_EXTENSIONS_PATH
    /* portable forces the plain C loop, so the two public functions can be compared on the same
       processor. */
    if (!portable && has_sha_extensions()) {
        compress_with_sha_extensions(state, blocks, count);
        return;
    }
#endif
    for (size_t b = 0; b < count; ++b)
        compress(state, blocks + 64 * b);
}

static void digest(const unsigned char *bytes, size_t length, char hex[65], int portable)
{
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    /* For 100 bytes, whole is 64, so one block is hashed from the input and the other 36 bytes go
       to the tail. */
    size_t whole = length - length % 64;
    if (whole > 0)
        compress_blocks(state, bytes, whole / 64, portable);
    /* The last piece, a 1 bit, zeros, and the length in bits. */
    unsigned char tail[128];
    /* rest is at most 63, so the 0x80 written at tail[rest] always lands inside the tail. */
    size_t rest = length - whole;
    memset(tail, 0, sizeof tail);
    if (rest > 0)
        memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    /* The 0x80 byte and the 8 length bytes must fit after the rest. 55 bytes make exactly 64, one
       block, while 56 bytes need a second block, 128 in all. */
    size_t tail_length = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = (uint64_t)length * 8;
    /* The bit count is written big-endian into the last eight bytes, with the memset's zeros
       filling the gap before it. */
    for (int i = 0; i < 8; ++i)
        tail[tail_length - 1 - i] = (unsigned char)(bits >> (8 * i));
    compress_blocks(state, tail, tail_length / 64, portable);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        /* Each state word is output most significant byte first: four bytes per word, two hex
           digits per byte. */
        unsigned char byte = (unsigned char)(state[i / 4] >> (24 - 8 * (i % 4)));
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 15];
    }
    hex[64] = '\0';
}

void journal_sha256_hex(const unsigned char *bytes, size_t length, char hex[65])
{
    digest(bytes, length, hex, 0);
}

void journal_sha256_hex_portable(const unsigned char *bytes, size_t length, char hex[65])
{
    digest(bytes, length, hex, 1);
}
