// The gzip view against the plain file it holds: the headers asked for
// stand at their offsets, the data units are holes unless asked for, the
// stream is read no further than needed, and what cannot be a faithful
// view is refused with its reason.
#include "fits_header.h"
#include "gzip_view.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        EXPECT_EQ(gzip_view_sniff(fd), c.kind) << c.first.size();
        close(fd);
    }
}

TEST(GzipView, TheWholeFileWithItsData)
{
    ScratchDir dir;
    Bytes plain = three_hdus();
    int fd = file_with(dir, gzipped(plain, 9));
    gzip_view_request request{GZIP_VIEW_EVERY_HDU, 1};
    gzip_view_facts facts;
    int view = gzip_view_open(fd, &request, &facts);
    ASSERT_GE(view, 0) << strerror(errno);
    EXPECT_EQ(contents(view), plain);
    EXPECT_EQ(facts.plain_length, static_cast<long long>(plain.size()));
    EXPECT_EQ(facts.mtime, 1700000000u);
    EXPECT_TRUE(facts.has_name);
    EXPECT_STREQ(facts.name, "night.fits");
    EXPECT_EQ(facts.level_hint, 9);
    EXPECT_EQ(facts.refusal, nullptr);
    close(view);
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
        gzip_view_request request{c.through, 0};
        gzip_view_facts facts;
        int view = gzip_view_open(fd, &request, &facts);
        ASSERT_GE(view, 0) << c.through;
        Bytes seen = contents(view);
        ASSERT_EQ(seen.size(), c.length) << c.through;
        Bytes expected(plain.begin(), plain.begin() + static_cast<long>(c.length));
        for (size_t i = primary_data; i < second && i < c.length; ++i)
            expected[i] = 0;
        for (size_t i = second_data; i < third && i < c.length; ++i)
            expected[i] = 0;
        EXPECT_EQ(seen, expected) << c.through;
        EXPECT_EQ(facts.plain_length == -1, c.stops_early) << c.through;
        close(view);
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
        {"damaged", damaged, ""},
        {"a wrong CRC", bad_crc, "incorrect data check"},
        {"two members", concatenated, "more than one gzip member"},
        {"bytes after the stream", trailing, "bytes follow"},
    };
    for (const Case &c : cases) {
        int fd = file_with(dir, c.bytes);
        gzip_view_request request{GZIP_VIEW_EVERY_HDU, 1};
        gzip_view_facts facts;
        errno = 0;
        EXPECT_EQ(gzip_view_open(fd, &request, &facts), -1) << c.name;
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

} // namespace
