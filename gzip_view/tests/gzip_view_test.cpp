// The gzip view against the plain file it holds: the headers asked for
// stand at their offsets, the data units are holes unless asked for, the
// stream is read no further than needed, and what cannot be a faithful
// view is refused with its reason.
#include "fits_header.h"
#include "fits_checksum.h"
#include "gzip_view.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::ScratchDir;

// One card, blank-filled to 80 columns.
std::string card(const std::string &text)
{
    return text + std::string(80 - text.size(), ' ');
}

// An HDU: its cards, END, blanks to the block; then `data` bytes of
// `value` and zero fill.
void add_hdu(Bytes *file, const std::vector<std::string> &cards, size_t data, unsigned char value)
{
    std::string header;
    for (const std::string &c : cards)
        header += card(c);
    header += card("END");
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    file->insert(file->end(), header.begin(), header.end());
    file->insert(file->end(), data, value);
    file->resize((file->size() + 2879) / 2880 * 2880, 0);
}

// A primary image of 4000 bytes, an extension with a long header and
// 2,000,000 bytes (more plain bytes than the view inflates at a time, so
// that stopping early shows), and an extension without data.
Bytes three_hdus()
{
    Bytes file;
    add_hdu(&file, {"SIMPLE  =                    T", "BITPIX  =                    8",
                    "NAXIS   =                    1", "NAXIS1  =                 4000",
                    "EXTEND  =                    T"},
            4000, 7);
    std::vector<std::string> long_header = {
        "XTENSION= 'IMAGE   '", "BITPIX  =                   16", "NAXIS   =                    1",
        "NAXIS1  =              1000000", "PCOUNT  =                    0",
        "GCOUNT  =                    1"};
    for (int i = 0; i < 50; ++i)
        long_header.push_back("HISTORY line " + std::to_string(i));
    add_hdu(&file, long_header, 2000000, 9);
    add_hdu(&file, {"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                    "NAXIS   =                    0", "PCOUNT  =                    0",
                    "GCOUNT  =                    1", "EXTNAME = 'LAST    '"},
            0, 0);
    return file;
}

// The bytes gzip'd by zlib, with a name and an mtime in the gzip header,
// at `level`.
Bytes gzipped(const Bytes &plain, int level = 6)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    char name[] = "night.fits";
    header.name = reinterpret_cast<Bytef *>(name);
    header.time = 1700000000;
    header.os = 3;
    deflateSetHeader(&z, &header);
    Bytes out(deflateBound(&z, plain.size()) + 64);
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

int file_with(const ScratchDir &dir, const Bytes &bytes)
{
    std::string path = (dir.path() / "file").string();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

Bytes contents(int fd)
{
    struct stat s;
    EXPECT_EQ(fstat(fd, &s), 0);
    Bytes bytes(static_cast<size_t>(s.st_size));
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// Everything a view reads as, through its size.
Bytes contents(const byte_source &view)
{
    Bytes bytes(static_cast<size_t>(byte_source_size(&view)));
    size_t got = 0;
    EXPECT_EQ(byte_source_read_at(&view, bytes.data(), bytes.size(), 0, &got), 0);
    EXPECT_EQ(got, bytes.size());
    return bytes;
}

// A view that owns its memory image.
struct View {
    byte_source bytes{};
    View() = default;
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    ~View() { byte_source_free(&bytes); }
};

// gzip_view_open on the file open as `fd`, read as the programs read it:
// its first block held.
int open_view(int fd, const gzip_view_request &request, gzip_view_facts *facts, View *view)
{
    byte_source file{};
    EXPECT_EQ(byte_source_of_file_start(&file, fd, 2880, -1), 0);
    int result = gzip_view_open(&file, &request, facts, &view->bytes);
    byte_source_free(&file);
    return result;
}

// The HDUs fits_header's walk finds in a source: each one's offset, its
// header's length and the walk's last result.
struct Walked {
    std::vector<long long> offsets, lengths;
    int end;
    bool operator==(const Walked &o) const
    {
        return offsets == o.offsets && lengths == o.lengths && end == o.end;
    }
};

Walked walk_of(const byte_source *source)
{
    Walked walked;
    fits_hdu_walk walk{};
    walk.source = source;
    while ((walked.end = fits_header_next_hdu(&walk)) == 1) {
        walked.offsets.push_back(walk.offset);
        walked.lengths.push_back(walk.length);
    }
    fits_header_walk_free(&walk);
    return walked;
}

// The one walker over each kind of source: a gzip file's view (every
// header) walks as the plain file it holds, HDU for HDU, whatever the
// layout, the damage after the last HDU, or no FITS at all.
TEST(GzipView, TheWalkOverAViewIsTheWalkOverThePlainFile)
{
    Bytes trailing = three_hdus();
    const std::string junk = "these bytes begin no extension";
    trailing.insert(trailing.end(), junk.begin(), junk.end());
    trailing.resize(trailing.size() + 2880 - junk.size(), ' ');
    Bytes hiding;  // a header without NAXIS1: nothing after it can be found
    add_hdu(&hiding, {"SIMPLE  =                    T", "BITPIX  =                    8",
                      "NAXIS   =                    0", "EXTEND  =                    T"},
            0, 0);
    add_hdu(&hiding, {"XTENSION= 'IMAGE   '", "BITPIX  =                   16",
                      "NAXIS   =                    1"},
            0, 0);
    add_hdu(&hiding, {"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                      "NAXIS   =                    0"},
            0, 0);
    Bytes no_end(2880, ' ');
    std::memcpy(no_end.data(), "SIMPLE  =                    T", 30);
    Bytes cut = three_hdus();
    cut.resize(2880 + 4000 + 1000);  // ends inside the first data unit
    struct Case {
        const char *what;
        Bytes plain;
        size_t hdus;  // the walk finds
    } cases[] = {
        {"three HDUs", three_hdus(), 3},
        {"bytes after the last HDU", trailing, 3},
        {"a header that hides the next", hiding, 2},
        {"no END", no_end, 0},
        {"data cut short", cut, 1},
        {"no FITS file", Bytes(5000, 'x'), 0},
        {"an empty file", Bytes(), 0},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int plain_fd = file_with(dir, c.plain);
        byte_source plain{};
        ASSERT_EQ(byte_source_of_file_start(&plain, plain_fd, 2880, -1), 0);
        Walked expected = walk_of(&plain);
        EXPECT_EQ(expected.offsets.size(), c.hdus);
        byte_source_free(&plain);
        close(plain_fd);

        int gzip_fd = file_with(dir, gzipped(c.plain));
        gzip_view_request request{GZIP_VIEW_EVERY_HDU, 0, nullptr};
        gzip_view_facts facts;
        View view;
        ASSERT_EQ(open_view(gzip_fd, request, &facts, &view), 0) << facts.refusal;
        EXPECT_EQ(walk_of(&view.bytes), expected);
        close(gzip_fd);
    }
}

TEST(GzipView, KindsAreToldByTheirFirstBytes)
{
    struct Case {
        Bytes first;
        gzip_view_kind kind;
    } cases[] = {
        {{0x1f, 0x8b, 8, 0}, gzip_view_gzip},
        {{'B', 'Z', 'h', '9', 0x31, 0x41}, gzip_view_bzip2},
        {{0xfd, '7', 'z', 'X', 'Z', 0}, gzip_view_xz},
        {{0x1f, 0x9d, 0x90}, gzip_view_compress},
        {{0x28, 0xb5, 0x2f, 0xfd}, gzip_view_zstd},
        {{'P', 'K', 3, 4}, gzip_view_zip},
        {{'S', 'I', 'M', 'P', 'L', 'E'}, gzip_view_plain},
        {{0x1f}, gzip_view_plain},
        {{}, gzip_view_plain},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        int fd = file_with(dir, c.first);
        byte_source file{};
        byte_source_of_file(&file, fd);
        EXPECT_EQ(gzip_view_sniff(&file), c.kind) << c.first.size();
        close(fd);
    }
}

TEST(GzipView, TheWholeFileWithItsData)
{
    ScratchDir dir;
    Bytes plain = three_hdus();
    int fd = file_with(dir, gzipped(plain, 9));
    gzip_view_request request{GZIP_VIEW_EVERY_HDU, 1, nullptr};
    gzip_view_facts facts;
    View view;
    ASSERT_EQ(open_view(fd, request, &facts, &view), 0) << strerror(errno);
    EXPECT_EQ(contents(view.bytes), plain);
    EXPECT_EQ(facts.plain_length, static_cast<long long>(plain.size()));
    EXPECT_EQ(facts.mtime, 1700000000u);
    EXPECT_TRUE(facts.has_name);
    EXPECT_STREQ(facts.name, "night.fits");
    EXPECT_EQ(facts.level_hint, 9);
    EXPECT_EQ(facts.refusal, nullptr);
    close(fd);
}

// Headers only: each header at its offset, the data units holes (zeros),
// the view as long as the plain file, or through the data of the last HDU
// asked for; the stream read no further.
TEST(GzipView, HeadersOnlyStopAfterTheHduAskedFor)
{
    ScratchDir dir;
    Bytes plain = three_hdus();
    int fd = file_with(dir, gzipped(plain));
    // Where each HDU's header and data lie in the plain file.
    const size_t primary_data = 2880, second = 2880 + 5760, second_data = second + 2 * 2880,
                 third = second_data + (2000000 + 2879) / 2880 * 2880;
    ASSERT_EQ(plain.size(), third + 2880);
    struct Case {
        int through;
        size_t length;        // of the view
        bool stops_early;
    } cases[] = {
        {0, second, true},
        {1, third, true},
        {2, plain.size(), false},
        {GZIP_VIEW_EVERY_HDU, plain.size(), false},
    };
    for (const Case &c : cases) {
        gzip_view_request request{c.through, 0, nullptr};
        gzip_view_facts facts;
        View view;
        ASSERT_EQ(open_view(fd, request, &facts, &view), 0) << c.through;
        Bytes seen = contents(view.bytes);
        ASSERT_EQ(seen.size(), c.length) << c.through;
        Bytes expected(plain.begin(), plain.begin() + static_cast<long>(c.length));
        for (size_t i = primary_data; i < second && i < c.length; ++i)
            expected[i] = 0;
        for (size_t i = second_data; i < third && i < c.length; ++i)
            expected[i] = 0;
        EXPECT_EQ(seen, expected) << c.through;
        EXPECT_EQ(facts.plain_length == -1, c.stops_early) << c.through;
    }
    close(fd);
}

// An edit's view keeps the data units its checksum plan reads, chosen by
// their headers: here the second HDU's alone, the others' holes.
// A data unit a header asks for stands in the view as its sum alone: its
// first word the sum of the whole unit, zeros after it; a hole, so the
// view of a 2 MB data unit takes a page, not 2 MB.
TEST(GzipView, DataUnitsKeptWhereTheirHeadersAskForThem)
{
    ScratchDir dir;
    Bytes plain = three_hdus();
    int fd = file_with(dir, gzipped(plain));
    auto second_only = [](const unsigned char *header, size_t) {
        return std::memcmp(header + 80, "BITPIX  =                   16", 30) == 0 ? 1 : 0;
    };
    const size_t primary_data = 2880, second = 2880 + 5760;
    for (int through : {1, GZIP_VIEW_EVERY_HDU}) {
        gzip_view_request request{through, 0, second_only};
        gzip_view_facts facts;
        View view;
        ASSERT_EQ(open_view(fd, request, &facts, &view), 0);
        Bytes seen = contents(view.bytes);
        Bytes expected = plain;
        std::fill(expected.begin() + primary_data, expected.begin() + second, 0);
        size_t data = second + 2 * 2880, third = data + (2000000 + 2879) / 2880 * 2880;
        uint32_t sum = fits_sum_bytes(0, plain.data() + data, third - data);
        std::fill(expected.begin() + data, expected.begin() + third, 0);
        for (int b = 0; b < 4; ++b)
            expected[data + b] = static_cast<unsigned char>(sum >> (24 - 8 * b));
        expected.resize(through == 1 ? third : plain.size());
        EXPECT_EQ(seen, expected) << through;
        EXPECT_EQ(fits_sum_bytes(0, seen.data() + data, third - data), sum);
        EXPECT_LT(view.bytes.held_used, 1u << 20) << "the view holds the data unit";
    }
    close(fd);
}

// What is refused, and why: the view never stands for a file it does not
// hold whole.
TEST(GzipView, StreamsThatCannotBeViewedAreRefusedWithTheirReason)
{
    ScratchDir dir;
    Bytes plain = three_hdus();
    Bytes good = gzipped(plain);
    Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes damaged = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 8; ++i)
        damaged.at(i) ^= 0xa5;
    Bytes bad_crc = good;
    bad_crc[good.size() - 6] ^= 1;
    Bytes concatenated = good;
    concatenated.insert(concatenated.end(), good.begin(), good.end());
    Bytes trailing = good;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    struct Case {
        const char *name;
        Bytes bytes;
        const char *reason;  // a part of it
    } cases[] = {
        {"cut short", cut, "cut short"},
        {"damaged", damaged, "damaged"},
        // (said as a damaged gzip file's, not in zlib's words)
        {"a wrong CRC", bad_crc, "does not match the CRC-32 its trailer records"},
        {"two members", concatenated, "more than one gzip member"},
        {"bytes after the stream", trailing, "bytes follow"},
    };
    for (const Case &c : cases) {
        int fd = file_with(dir, c.bytes);
        gzip_view_request request{GZIP_VIEW_EVERY_HDU, 1, nullptr};
        gzip_view_facts facts;
        errno = 0;
        View view;
        EXPECT_EQ(open_view(fd, request, &facts, &view), -1) << c.name;
        EXPECT_EQ(errno, EBADMSG) << c.name;
        ASSERT_NE(facts.refusal, nullptr) << c.name;
        EXPECT_NE(std::string(facts.refusal).find(c.reason), std::string::npos)
            << c.name << ": " << facts.refusal;
        close(fd);
    }
}

// The stream, in small reads, gives the plain bytes in order.
TEST(GzipView, TheStreamGivesThePlainBytes)
{
    ScratchDir dir;
    Bytes plain = three_hdus();
    int fd = file_with(dir, gzipped(plain));
    gzip_view_facts facts;
    gzip_view_stream *stream = gzip_view_stream_open(fd, &facts);
    ASSERT_NE(stream, nullptr);
    Bytes seen;
    unsigned char piece[1000];
    long long n;
    while ((n = gzip_view_stream_read(stream, piece, sizeof piece)) > 0)
        seen.insert(seen.end(), piece, piece + n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seen, plain);
    gzip_view_stream_close(stream);
    close(fd);
}

// Plain bytes back from gzip bytes, through zlib alone.
Bytes gunzipped(const Bytes &packed)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
    Bytes out;
    unsigned char piece[65536];
    z.next_in = const_cast<Bytef *>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);  // one member, nothing after it
    inflateEnd(&z);
    return out;
}

// A rewrite decompresses to the plain file with the one header replaced
// (grown by a block, or kept in length), whatever the size: across many
// pieces and batches, each piece deflated apart with its dictionary.  The
// gzip header keeps its name, time and system, and says the level.
TEST(GzipRewrite, DecompressesToThePlainEdit)
{
    ScratchDir dir;
    // Five MB of mixed bytes after the three HDUs: runs, text and noise.
    Bytes plain = three_hdus();
    Bytes tail;
    uint32_t state = 12345;
    std::string text = "HISTORY the quick brown fox jumps over the lazy dog 0123456789 ";
    while (tail.size() < 5000000) {
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 3 == 0)
            tail.insert(tail.end(), text.begin(), text.end());
        else if ((state >> 16) % 3 == 1)
            tail.insert(tail.end(), 200, static_cast<unsigned char>(state >> 24));
        else
            for (int i = 0; i < 100; ++i, state = state * 1103515245u + 12345u)
                tail.push_back(static_cast<unsigned char>(state >> 23));
    }
    // (as the data of an extension, so that the file stays FITS)
    std::string big = card("XTENSION= 'IMAGE   '") + card("BITPIX  =                    8") +
                      card("NAXIS   =                    1") +
                      card("NAXIS1  =              " + std::to_string(tail.size())) +
                      card("PCOUNT  =                    0") + card("GCOUNT  =                    1") +
                      card("END");
    big.resize(2880, ' ');
    plain.insert(plain.end(), big.begin(), big.end());
    plain.insert(plain.end(), tail.begin(), tail.end());
    plain.resize((plain.size() + 2879) / 2880 * 2880, 0);
    const long long second = 2880 + 5760;  // HDU 1's header: two blocks
    struct Case {
        const char *name;
        int level;
        size_t new_length;
    } cases[] = {{"the same length, level 9", 9, 2 * 2880},
                 {"a block more, level 6", 6, 3 * 2880},
                 {"a block more, level 1", 1, 3 * 2880}};
    for (const Case &c : cases) {
        int in = file_with(dir, gzipped(plain, c.level));
        Bytes header(c.new_length, ' ');
        std::string first = card("XTENSION= 'IMAGE   '") + card("BITPIX  =                   16") +
                            card("NAXIS   =                    1") +
                            card("NAXIS1  =              1000000") +
                            card("PCOUNT  =                    0") +
                            card("GCOUNT  =                    1") + card("OBSERVER= 'E. Hubble'") +
                            card("END");
        std::copy(first.begin(), first.end(), header.begin());
        std::string out_path = (dir.path() / "out.gz").string();
        int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        gzip_view_facts facts;
        ASSERT_EQ(gzip_view_rewrite(in, out, second, 2 * 2880, header.data(), header.size(),
                                    &facts),
                  0)
            << c.name << ": " << strerror(errno);
        Bytes expected(plain.begin(), plain.begin() + second);
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), plain.begin() + second + 2 * 2880, plain.end());
        Bytes written = contents(out);
        EXPECT_EQ(gunzipped(written), expected) << c.name;
        // The member's header: FNAME and MTIME kept, XFL for the level.
        ASSERT_GT(written.size(), 20u);
        EXPECT_EQ(written[3], 0x08) << c.name;
        EXPECT_EQ(written[4] | written[5] << 8 | written[6] << 16 | uint32_t{written[7]} << 24,
                  1700000000u);
        EXPECT_EQ(written[8], c.level == 9 ? 2 : c.level == 1 ? 4 : 0) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&written[10])), "night.fits");
        // gzip itself finds the file sound.
        std::string command = "gzip -t " + out_path;
        EXPECT_EQ(system(command.c_str()), 0) << c.name;
        close(out);
        close(in);
    }
}

// A stream that does not inflate whole gives no rewrite.
TEST(GzipRewrite, ADamagedStreamIsRefused)
{
    ScratchDir dir;
    Bytes good = gzipped(three_hdus());
    Bytes cut(good.begin(), good.end() - 100);
    int in = file_with(dir, cut);
    std::string out_path = (dir.path() / "out.gz").string();
    int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    gzip_view_facts facts;
    Bytes header(2880, ' ');
    errno = 0;
    EXPECT_EQ(gzip_view_rewrite(in, out, 0, 2880, header.data(), header.size(), &facts), -1);
    EXPECT_EQ(errno, EBADMSG);
    ASSERT_NE(facts.refusal, nullptr);
    EXPECT_NE(std::string(facts.refusal).find("cut short"), std::string::npos);
    close(out);
    close(in);
}

} // namespace
