// The byte source gives what a plain file of the same bytes gives, at any
// offset and length: held bytes, the file, and holes that read as zeros.
#include "byte_source.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using testsupport::ScratchDir;
using testsupport::spit;

// Byte i is i * 7 mod 251 plus 1, so every byte is 1 to 251 and never zero: a hole read as zeros
// where the file or held bytes belong cannot pass unseen.
std::string pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i * 7 % 251 + 1);
    return bytes;
}

// The buffer starts as '?' and got as 99, so a read that leaves either untouched shows; cutting to
// got compares only the bytes the source gave.
std::string read_source(const byte_source &source, long long offset, size_t length)
{
    std::string out(length, '?');
    size_t got = 99;
    EXPECT_EQ(byte_source_read_at(&source, out.data(), length, offset, &got), 0);
    out.resize(got);
    return out;
}

struct Range {
    long long offset;
    size_t length;
};

// Ranges that begin and end before, inside and after the held bytes and
// the file's end.
constexpr Range ranges[] = {{0, 6},     {0, 2880}, {0, 5000},   {100, 3000}, {2879, 2},
                            {2880, 10}, {4990, 20}, {5000, 1},  {6000, 10},  {0, 0}};

// Held lengths of 0, 6, 2880 and 8000 (past the 5000-byte file), each with the size given or not,
// must all report 5000: for 8000 the start read finds the end and sets the size, and otherwise the
// size stays -1 and comes from fstat.
TEST(ByteSource, AFileWithItsStartHeldReadsAsTheFile)
{
    ScratchDir dir;
    std::string bytes = pattern(5000);
    spit(dir / "in", bytes);
    int fd = open((dir / "in").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (size_t held : {size_t{0}, size_t{6}, size_t{2880}, size_t{8000}})
        for (long long size_known : {-1LL, 5000LL}) {
            byte_source source{};
            ASSERT_EQ(byte_source_of_file_start(&source, fd, held, size_known), 0);
            EXPECT_EQ(byte_source_size(&source), 5000);
            for (const Range &r : ranges) {
                // Reads at or past 5000 give nothing, and substr stops at the end: {4990, 20}
                // expects 10 bytes.
                std::string expected =
                    r.offset >= 5000 ? "" : bytes.substr(static_cast<size_t>(r.offset), r.length);
                EXPECT_EQ(read_source(source, r.offset, r.length), expected)
                    << "held " << held << " (size given " << size_known << "), read "
                    << r.length << " at " << r.offset;
            }
            byte_source_free(&source);
        }
    close(fd);
}

// The start read of 2880 bytes finds only 9, so the source holds them and records size 9.
TEST(ByteSource, HeldBytesServeReadsUntilForgotten)
{
    ScratchDir dir;
    spit(dir / "in", "SIMPLE  =");
    int fd = open((dir / "in").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    byte_source source{};
    ASSERT_EQ(byte_source_of_file_start(&source, fd, 2880, -1), 0);
    // These writes change the file behind the held bytes: byte 0 becomes X and five bytes are
    // added at 9, making it 14 long.
    ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
    ASSERT_EQ(pwrite(fd, "+more", 5, 9), 5);
    // What the file held when read, to the end it had then.
    EXPECT_EQ(read_source(source, 0, 20), "SIMPLE  =");
    EXPECT_EQ(byte_source_size(&source), 9);
    byte_source_forget(&source);
    // After forget, reads and the size go to the file again, so both writes show.
    EXPECT_EQ(read_source(source, 0, 20), "XIMPLE  =+more");
    EXPECT_EQ(byte_source_size(&source), 14);
    byte_source_free(&source);
    close(fd);
}

TEST(ByteSource, AMemoryImageReadsItsHolesAsZerosUpToItsSize)
{
    byte_source source{};
    byte_source_of_memory(&source);
    ASSERT_EQ(byte_source_hold(&source, 0, "abc", 3), 0);
    // Offset 3 is where "abc" ends, so this joins the first extent; "XY" at 10 makes a second, for
    // two in all and a size of 12.
    ASSERT_EQ(byte_source_hold(&source, 3, "de", 2), 0);  // joins the bytes before
    ASSERT_EQ(byte_source_hold(&source, 10, "XY", 2), 0);
    EXPECT_EQ(source.extent_count, 2u);
    EXPECT_EQ(byte_source_size(&source), 12);
    byte_source_set_size(&source, 15);
    EXPECT_EQ(byte_source_size(&source), 15);
    const std::string image = std::string("abcde") + std::string(5, '\0') + "XY" +
                              std::string(3, '\0');
    // Every offset from 0 to 16 with every length from 0 to 17 covers reads that start and end in
    // held bytes, in the hole at 5 to 9, in the zeros from 12 to 15, and past the size.
    for (long long offset = 0; offset <= 16; ++offset)
        for (size_t length = 0; length <= 17; ++length) {
            std::string expected =
                offset >= 15 ? "" : image.substr(static_cast<size_t>(offset), length);
            ASSERT_EQ(read_source(source, offset, length), expected)
                << "read " << length << " at " << offset;
        }
    byte_source_set_size(&source, 4);  // never below the held bytes
    EXPECT_EQ(byte_source_size(&source), 12);
    byte_source_free(&source);
}

TEST(ByteSource, RefusesHeldBytesOutOfOrderAndNegativeOffsets)
{
    byte_source source{};
    byte_source_of_memory(&source);
    ASSERT_EQ(byte_source_hold(&source, 100, "abc", 3), 0);
    errno = 0;
    // Offset 101 falls before 103, where the held bytes end, so it is refused.
    EXPECT_EQ(byte_source_hold(&source, 101, "z", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(byte_source_hold(&source, -1, "z", 1), -1);
    char byte;
    size_t got = 7;
    errno = 0;
    EXPECT_EQ(byte_source_read_at(&source, &byte, 1, -5, &got), -1);
    EXPECT_EQ(errno, EINVAL);
    // The refused calls leave the earlier held bytes as they were.
    EXPECT_EQ(read_source(source, 100, 3), "abc");
    byte_source_free(&source);
}

} // namespace
