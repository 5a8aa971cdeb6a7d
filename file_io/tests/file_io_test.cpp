// The ground floor's reads, writes and copies on real files: whole work,
// a short read only at the end, a missing input named as EIO.
#include "file_io.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

// A file of `length` bytes whose byte i is i * 7 mod 251 (no period that
// a misplaced offset could hide behind).
std::string pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

TEST(FileIo, ReadAtGivesWhatThereIsBeforeTheEnd)
{
    ScratchDir dir;
    spit(dir / "in", pattern(5000));
    int fd = open((dir / "in").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        size_t length;
        long long offset;
        size_t got;
    } cases[] = {{2880, 0, 2880}, {2880, 2880, 2120}, {100, 5000, 0}, {10, 9999, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        std::string bytes(c.length, 'x');
        size_t got = 12345;
        EXPECT_EQ(file_io_read_at(fd, bytes.data(), c.length, c.offset, &got), 0);
        EXPECT_EQ(got, c.got) << c.offset;
        // The offset is clamped to 5000 so that substr does not throw for the read at 9999, whose
        // expected bytes are empty.
        EXPECT_EQ(bytes.substr(0, got), pattern(5000).substr(std::min<size_t>(c.offset, 5000), got));
    }
    size_t got = 0;
    char byte;
    // A bad descriptor makes pread fail, and that error comes back as -1 with errno left as EBADF.
    EXPECT_EQ(file_io_read_at(-1, &byte, 1, 0, &got), -1);
    EXPECT_EQ(errno, EBADF);
    close(fd);
}

TEST(FileIo, CopiesRangesWholeAndNamesAMissingInput)
{
    ScratchDir dir;
    const std::string in = pattern(200000);
    spit(dir / "in", in);
    int from = open((dir / "in").c_str(), O_RDONLY);
    ASSERT_GE(from, 0);
    struct Case {
        off_t in_offset;
        off_t out_offset;
        long long length;  // -1: to the end
        int result;
        std::string expected;
    } cases[] = {
        {0, 0, -1, 0, in},
        {1000, 0, 5000, 0, in.substr(1000, 5000)},
        {199990, 3, -1, 0, std::string(3, '\0') + in.substr(199990)},
        {199990, 0, 20, -1, in.substr(199990)},  // 10 bytes missing: EIO
        {200000, 0, -1, 0, ""},
    };
    for (const Case &c : cases) {
        // O_TRUNC empties the output, so each case sees only its own copy.
        int to = open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(to, 0);
        errno = 0;
        EXPECT_EQ(file_io_copy_range(from, c.in_offset, to, c.out_offset, c.length), c.result)
            << c.in_offset << "+" << c.length;
        if (c.result != 0) {
            EXPECT_EQ(errno, EIO);
        }
        close(to);
        EXPECT_EQ(slurp(dir / "out"), c.expected) << c.in_offset << "+" << c.length;
    }
    // No O_CREAT is needed: the loop has left the file in place.
    int to = open((dir / "out").c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(to, 0);
    EXPECT_EQ(file_io_copy_to_end(from, 7, to, 0), 0);
    close(to);
    EXPECT_EQ(slurp(dir / "out"), in.substr(7));
    close(from);
}

TEST(FileIo, WritesAllAtTheOffset)
{
    ScratchDir dir;
    int fd = open((dir / "out").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes = pattern(300000);
    EXPECT_EQ(file_io_write_all(fd, bytes.data(), bytes.size(), 10), 0);
    close(fd);
    // The write began at offset 10, so the 10 bytes before it read as zeros.
    EXPECT_EQ(slurp(dir / "out"), std::string(10, '\0') + bytes);
    fd = open((dir / "out").c_str(), O_RDONLY);
    // A read-only descriptor makes pwrite fail with EBADF.
    EXPECT_EQ(file_io_write_all(fd, "x", 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    close(fd);
}

TEST(FileIo, TheDirectoryOfAPath)
{
    struct Case {
        std::string path;
        int result;
        std::string directory;
    } cases[] = {
        {"a.fits", 0, "."},     {"/a.fits", 0, "/"},        {"d/a.fits", 0, "d"},
        {"/d/e/a", 0, "/d/e"},  {"d/", 0, "d"},             {std::string(PATH_MAX, 'x') + "/a", -1, ""},
    };
    for (const Case &c : cases) {
        char directory[PATH_MAX];
        errno = 0;
        EXPECT_EQ(file_io_directory_of(c.path.c_str(), directory), c.result) << c.path.size();
        if (c.result == 0) {
            EXPECT_EQ(std::string(directory), c.directory);
        } else {
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
    }
    ScratchDir dir;
    spit(dir / "a.fits", "x");
    EXPECT_EQ(file_io_sync_directory_of((dir / "a.fits").c_str()), 0);
    // The directory "gone" does not exist, so open fails and its ENOENT is what the caller sees.
    EXPECT_EQ(file_io_sync_directory_of((dir / "gone" / "a.fits").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
