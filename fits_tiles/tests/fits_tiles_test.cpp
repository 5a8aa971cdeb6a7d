// The tiles' sums judged against images CFITSIO compresses: for each
// algorithm, pixel type and tile shape, the image's data sum from its
// tiles must be the sum of the plain image's data unit, which the test
// knows because it made the pixels.  Damaged tiles, lossy images and
// algorithms not decoded are said so.
#include "fits_checksum.h"
#include "fits_header.h"
#include "fits_tiles.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::ScratchDir;

struct Case {
    const char *name;
    int algorithm;           // CFITSIO's code
    int bitpix;
    std::vector<long> axes;
    std::vector<long> tile;  // empty: CFITSIO's default (rows)
    long long range;         // pixel values lie in [-range, range] (0..range for BITPIX 8)
    float quantize;          // for floating point: 0 keeps the values exactly
    fits_tiles_outcome expected;
};

// Pixels as the plain image's data unit holds them (big-endian), made
// from a fixed seed with runs and noise so that each algorithm's paths are
// taken (RICE_1's zero blocks and raw blocks among them).
std::vector<unsigned char> make_pixels(const Case &c, size_t count)
{
    std::mt19937_64 random(static_cast<uint64_t>(count) * 7919u + static_cast<uint64_t>(c.bitpix));
    int width = std::abs(c.bitpix) / 8;
    std::vector<unsigned char> bytes(count * width);
    for (size_t i = 0; i < count; ++i) {
        long long v;
        if ((i / 64) % 3 == 0)
            v = 5;  // a flat stretch
        else if ((i / 64) % 3 == 1)
            v = static_cast<long long>(random() % 7) - 3;  // low noise
        else
            v = static_cast<long long>(random() % (2 * c.range + 1)) - c.range;  // full range
        if (c.bitpix == 8)
            v = std::llabs(v) % 256;
        if (c.algorithm == PLIO_1)  // (masks: values from 0 to 2^24 - 1)
            v = std::llabs(v);
        uint64_t word;
        if (c.bitpix == -32) {
            float f = static_cast<float>(v) * 0.5f;
            uint32_t w32;
            std::memcpy(&w32, &f, 4);
            word = w32;
        } else if (c.bitpix == -64) {
            double d = static_cast<double>(v) * 0.25;
            std::memcpy(&word, &d, 8);
        } else {
            word = static_cast<uint64_t>(v);
        }
        for (int b = 0; b < width; ++b)
            bytes[i * width + b] = static_cast<unsigned char>(word >> (8 * (width - 1 - b)));
    }
    return bytes;
}

// The data unit's sum as the standard defines it: the bytes, zero fill
// to a whole block, as big-endian words.
uint32_t plain_sum(std::vector<unsigned char> bytes)
{
    bytes.resize(fits_header_whole_blocks(static_cast<long long>(bytes.size())), 0);
    return fits_sum_bytes(0, bytes.data(), bytes.size());
}

int datatype_of(int bitpix)
{
    switch (bitpix) {
    case 8: return TBYTE;
    case 16: return TSHORT;
    case 32: return TINT;
    case 64: return TLONGLONG;
    case -32: return TFLOAT;
    default: return TDOUBLE;
    }
}

// Writes the pixels through CFITSIO's tile compression into `path`
// (HDU 1); the pixels' bytes are turned into native values first.
void write_compressed(const std::string &path, const Case &c,
                      const std::vector<unsigned char> &bytes, size_t count)
{
    int status = 0;
    fitsfile *f = nullptr;
    fits_create_file(&f, ("!" + path).c_str(), &status);
    fits_set_compression_type(f, c.algorithm, &status);
    if (!c.tile.empty())
        fits_set_tile_dim(f, static_cast<int>(c.tile.size()), const_cast<long *>(c.tile.data()),
                          &status);
    if (c.bitpix < 0)
        fits_set_quantize_level(f, c.quantize, &status);
    fits_create_img(f, c.bitpix, static_cast<int>(c.axes.size()), const_cast<long *>(c.axes.data()),
                    &status);
    int width = std::abs(c.bitpix) / 8;
    std::vector<unsigned char> native(bytes.size());
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < width; ++b)
            native[i * width + b] = bytes[i * width + (width - 1 - b)];
    fits_write_img(f, datatype_of(c.bitpix), 1, static_cast<LONGLONG>(count), native.data(),
                   &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0) << c.name;
}

struct Result {
    fits_tiles_outcome outcome = fits_tiles_unsupported;
    uint32_t datasum = 0;
};

// fits_tiles_image_sum on HDU 1 of the file.
Result sum_of(const std::string &path)
{
    Result result;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    byte_source file{};
    byte_source_of_file(&file, fd);
    fits_hdu_walk walk{};
    walk.source = &file;
    while (fits_header_next_hdu(&walk) == 1 && walk.number < 1)
        ;
    EXPECT_EQ(walk.number, 1);
    EXPECT_EQ(fits_tiles_image_sum(&file, walk.offset + walk.length, walk.header,
                                   static_cast<size_t>(walk.length), &result.outcome,
                                   &result.datasum),
              0);
    fits_header_walk_free(&walk);
    close(fd);
    return result;
}

const Case cases[] = {
    {"rice 16, rows", RICE_1, 16, {60, 50}, {}, 30000, 0, fits_tiles_summed},
    {"rice 8", RICE_1, 8, {61, 9}, {}, 255, 0, fits_tiles_summed},
    {"rice 32", RICE_1, 32, {33, 7}, {}, 2000000000, 0, fits_tiles_summed},
    {"rice 16, 7x5 tiles clipped at the edges", RICE_1, 16, {60, 52}, {7, 5}, 1000, 0,
     fits_tiles_summed},
    {"rice 32, a cube in 4x3x2 tiles", RICE_1, 32, {9, 7, 5}, {4, 3, 2}, 100000, 0,
     fits_tiles_summed},
    {"rice 16, one tile", RICE_1, 16, {13, 11}, {13, 11}, 500, 0, fits_tiles_summed},
    {"gzip_1 8", GZIP_1, 8, {31, 17}, {}, 255, 0, fits_tiles_summed},
    {"gzip_1 16", GZIP_1, 16, {45, 20}, {}, 30000, 0, fits_tiles_summed},
    {"gzip_2 16", GZIP_2, 16, {17, 6}, {}, 30000, 0, fits_tiles_summed},
    {"gzip_1 -32 kept exactly", GZIP_1, -32, {29, 8}, {}, 1000, 0, fits_tiles_summed},
    {"gzip_2 32, 5x4 tiles", GZIP_2, 32, {23, 19}, {5, 4}, 70000, 0, fits_tiles_summed},
    {"gzip_2 -64 kept exactly", GZIP_2, -64, {21, 9}, {}, 1000, 0, fits_tiles_summed},
    {"plio 16", PLIO_1, 16, {70, 12}, {}, 300, 0, fits_tiles_summed},
    {"plio 32, 8x8 tiles", PLIO_1, 32, {40, 30}, {8, 8}, 5000, 0, fits_tiles_summed},
    {"rice -32 quantized: lossy", RICE_1, -32, {40, 10}, {}, 1000, 4, fits_tiles_lossy},
    {"hcompress 16: not decoded", HCOMPRESS_1, 16, {64, 64}, {16, 16}, 1000, 0,
     fits_tiles_unsupported},
};

TEST(TileSums, EachAlgorithmSumsToThePlainImage)
{
    ScratchDir dir;
    for (const Case &c : cases) {
        size_t count = 1;
        for (long n : c.axes)
            count *= static_cast<size_t>(n);
        std::vector<unsigned char> pixels = make_pixels(c, count);
        std::string path = (dir.path() / "image.fz").string();
        write_compressed(path, c, pixels, count);
        Result result = sum_of(path);
        EXPECT_EQ(result.outcome, c.expected) << c.name;
        if (c.expected == fits_tiles_summed) {
            EXPECT_EQ(result.datasum, plain_sum(pixels)) << c.name;
        }
    }
}

// A byte changed inside the heap changes a tile: either it no longer
// decodes, or it decodes to other pixels; the sum is never the image's.
// Every lossless kind: integers by each algorithm, and floats kept
// exactly (no quantization) by GZIP_1 and GZIP_2.
TEST(TileSums, ADamagedTileIsNeverTheImage)
{
    struct Kind {
        int algorithm;
        int bitpix;
    } kinds[] = {
        {RICE_1, 16}, {RICE_1, 32}, {GZIP_1, 8},   {GZIP_1, 16},  {GZIP_2, 16},  {GZIP_2, 32},
        {PLIO_1, 16}, {GZIP_1, -32}, {GZIP_2, -32}, {GZIP_1, -64}, {GZIP_2, -64},
    };
    ScratchDir dir;
    for (const Kind &kind : kinds) {
        const int algorithm = kind.algorithm;
        Case c = {"damaged", algorithm, kind.bitpix, {50, 40}, {}, 250, 0, fits_tiles_summed};
        std::vector<unsigned char> pixels = make_pixels(c, 2000);
        std::string path = (dir.path() / "damaged.fz").string();
        write_compressed(path, c, pixels, 2000);
        Result whole = sum_of(path);  // proven before the damage
        ASSERT_EQ(whole.outcome, fits_tiles_summed) << algorithm << " BITPIX " << kind.bitpix;
        ASSERT_EQ(whole.datasum, plain_sum(pixels)) << algorithm << " BITPIX " << kind.bitpix;
        // The heap lies at the end of the last HDU's data: change a byte
        // near its middle, away from the fill.
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        byte_source file{};
        byte_source_of_file(&file, fd);
        fits_hdu_walk walk{};
        walk.source = &file;
        while (fits_header_next_hdu(&walk) == 1 && walk.number < 1)
            ;
        long long data = walk.offset + walk.length;
        long long size = fits_header_data_length(walk.header, static_cast<size_t>(walk.length));
        fits_header_walk_free(&walk);
        unsigned char byte = 0;
        long long at = data + size - size / 3;
        ASSERT_EQ(pread(fd, &byte, 1, at), 1);
        byte ^= 0x5a;
        ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
        close(fd);
        Result result = sum_of(path);
        EXPECT_TRUE(result.outcome == fits_tiles_damaged ||
                    (result.outcome == fits_tiles_summed && result.datasum != plain_sum(pixels)))
            << algorithm << " BITPIX " << kind.bitpix;
    }
}

// RICE_1's decoder on streams cut short: it stops, never reads past.
TEST(TileSums, RiceStreamsCutShortAreRefused)
{
    const unsigned char stream[] = {0x00, 0x05, 0xff, 0xff, 0xff};  // 2-byte pixels
    int32_t pixels[64];
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}})
        EXPECT_EQ(fits_tiles_rice_decode(stream, length, 2, 32, pixels, 64), -1) << length;
    EXPECT_EQ(fits_tiles_rice_decode(stream, sizeof stream, 3, 32, pixels, 4), -1);
    EXPECT_EQ(fits_tiles_rice_decode(stream, sizeof stream, 2, 0, pixels, 4), -1);
}

// ---- Crafted headers: every number in them is untrusted ----

// One card: a keyword and its value, as a header holds it.
std::string card(const std::string &keyword, const std::string &value)
{
    char text[81];
    std::snprintf(text, sizeof text, "%-8.8s= %20s", keyword.c_str(), value.c_str());
    std::string c = text;
    c.resize(80, ' ');
    return c;
}

// A tile-compressed table of one NOCOMPRESS tile of four 16-bit pixels,
// with `changes` (keyword, value; an empty value drops the card) made to
// its cards: its header block at byte 0, its row and heap after it.
struct Crafted {
    std::vector<unsigned char> header;
    std::vector<unsigned char> data;
};

Crafted crafted(const std::vector<std::pair<std::string, std::string>> &changes,
                const std::vector<unsigned char> &row = {0, 0, 0, 8, 0, 0, 0, 0})
{
    std::vector<std::pair<std::string, std::string>> cards = {
        {"XTENSION", "'BINTABLE'"}, {"BITPIX", "8"},       {"NAXIS", "2"},
        {"NAXIS1", "8"},            {"NAXIS2", "1"},       {"PCOUNT", "8"},
        {"GCOUNT", "1"},            {"TFIELDS", "1"},      {"TTYPE1", "'COMPRESSED_DATA'"},
        {"TFORM1", "'1PB(8)'"},     {"ZIMAGE", "T"},       {"ZBITPIX", "16"},
        {"ZNAXIS", "1"},            {"ZNAXIS1", "4"},      {"ZTILE1", "4"},
        {"ZCMPTYPE", "'NOCOMPRESS'"}};
    for (const auto &change : changes) {
        bool found = false;
        for (auto &c : cards)
            if (c.first == change.first) {
                c.second = change.second;
                found = true;
            }
        if (!found)
            cards.push_back(change);
    }
    std::string text;
    for (const auto &c : cards)
        if (!c.second.empty())
            text += card(c.first, c.second);
    text += std::string("END").append(77, ' ');
    text.resize(2880, ' ');
    Crafted result;
    result.header.assign(text.begin(), text.end());
    result.data = row;
    for (unsigned char b : {0x00, 0x01, 0x7f, 0xff, 0x80, 0x00, 0x12, 0x34})  // the heap
        result.data.push_back(b);
    result.data.resize(2880, 0);
    return result;
}

Result sum_of_crafted(const Crafted &c)
{
    ScratchDir dir;
    std::string path = (dir.path() / "crafted.fz").string();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, c.header.data(), c.header.size(), 0),
              static_cast<ssize_t>(c.header.size()));
    EXPECT_EQ(pwrite(fd, c.data.data(), c.data.size(), 2880), static_cast<ssize_t>(c.data.size()));
    Result result;
    byte_source file{};
    byte_source_of_file(&file, fd);
    EXPECT_EQ(fits_tiles_image_sum(&file, 2880, c.header.data(), c.header.size(), &result.outcome,
                                   &result.datasum),
              0);
    close(fd);
    return result;
}

// Each header's numbers are judged before any product, allocation or
// read is made of them: a shape that overflows, counts that are
// negative or huge, a heap or a descriptor past the file's end.  None
// crashes (the sanitizers' run), none allocates what the file does not
// hold, and each gets its outcome.
TEST(TileSums, CraftedHeadersGetTheirOutcome)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> changes;
        std::vector<unsigned char> row;
        fits_tiles_outcome expected;
    } cases[] = {
        {"sound: four pixels kept as they were", {}, {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_summed},
        {"tiles' count overflows",
         {{"ZNAXIS", "3"}, {"ZNAXIS1", "4294967296"}, {"ZNAXIS2", "4294967296"},
          {"ZNAXIS3", "4294967296"}, {"ZTILE1", "1"}, {"ZTILE2", "1"}, {"ZTILE3", "1"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"image's bytes overflow", {{"ZNAXIS1", "4611686018427387904"}, {"ZTILE1", "4"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"a tile of 2^62 pixels", {{"ZBITPIX", "8"}, {"ZNAXIS1", "4611686018427387904"},
                                   {"ZTILE1", "4611686018427387904"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_unsupported},
        {"ZBITPIX -2^63", {{"ZBITPIX", "-9223372036854775808"}}, {0, 0, 0, 8, 0, 0, 0, 0},
         fits_tiles_impossible},
        {"ZBITPIX 12", {{"ZBITPIX", "12"}}, {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"NAXIS2 negative", {{"NAXIS2", "-1"}}, {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"PCOUNT negative", {{"PCOUNT", "-8"}}, {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"rows and tiles disagree", {{"NAXIS2", "2"}}, {0, 0, 0, 8, 0, 0, 0, 0},
         fits_tiles_impossible},
        {"THEAP before the table's end", {{"THEAP", "4"}}, {0, 0, 0, 8, 0, 0, 0, 0},
         fits_tiles_impossible},
        {"ZNAXIS1 missing", {{"ZNAXIS1", ""}}, {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"no COMPRESSED_DATA column", {{"TTYPE1", "'OTHER'"}}, {0, 0, 0, 8, 0, 0, 0, 0},
         fits_tiles_impossible},
        {"PCOUNT of 2^62: a heap past the file's end",
         {{"PCOUNT", "4611686018427387904"}}, {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_damaged},
        {"PCOUNT at the very top", {{"PCOUNT", "9223372036854775807"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
        {"a descriptor of 2^32-1 bytes", {}, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0},
         fits_tiles_damaged},
        {"a descriptor's offset past the heap", {}, {0, 0, 0, 8, 0xff, 0xff, 0xff, 0xf0},
         fits_tiles_damaged},
        {"a Q descriptor of 2^63 elements of 16 bytes",
         {{"NAXIS1", "16"}, {"TFORM1", "'1QC(8)'"}},
         {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, fits_tiles_damaged},
        {"HCOMPRESS_1 is not decoded", {{"ZCMPTYPE", "'HCOMPRESS_1'"}}, {0, 0, 0, 8, 0, 0, 0, 0},
         fits_tiles_unsupported},
        {"floats with no ZSCALE are exact, whatever ZQUANTIZ says",
         {{"ZBITPIX", "-32"}, {"ZNAXIS1", "2"}, {"ZTILE1", "2"}, {"ZQUANTIZ", "'NO_DITHER'"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_summed},
        {"ZSCALE written as a real: quantized",
         {{"ZBITPIX", "-32"}, {"ZNAXIS1", "2"}, {"ZTILE1", "2"}, {"ZSCALE", "0.25"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_lossy},
        {"floats coded as RICE_1 without a ZSCALE",
         {{"ZBITPIX", "-32"}, {"ZNAXIS1", "2"}, {"ZTILE1", "2"}, {"ZCMPTYPE", "'RICE_1'"}},
         {0, 0, 0, 8, 0, 0, 0, 0}, fits_tiles_impossible},
    };
    const std::vector<unsigned char> heap = {0x00, 0x01, 0x7f, 0xff, 0x80, 0x00, 0x12, 0x34};
    for (const auto &c : cases) {
        Result result = sum_of_crafted(crafted(c.changes, c.row));
        EXPECT_EQ(result.outcome, c.expected) << c.name;
        if (c.expected == fits_tiles_summed) {
            EXPECT_EQ(result.datasum, plain_sum(heap)) << c.name;
        }
    }
}

} // namespace
