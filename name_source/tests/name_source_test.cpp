// The two grammars of name lists, the count, a FIFO read once, and a read
// that fails: the edges the programs' own tests cannot reach.
#include "name_source.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testsupport::ScratchDir;
using testsupport::spit;

// Every read of the list, as "name", "long:begin", "nul:begin", "error".
std::vector<std::string> reads(const std::string &path, name_grammar grammar)
{
    std::vector<std::string> seen;
    // Opened with count 0, so the list is read once, with no counting pass first.
    name_source *source = name_source_open(path.c_str(), grammar, 0);
    if (source == nullptr)
        return {"open failed"};
    for (;;) {
        const char *name = nullptr;
        size_t length = 0;
        name_source_read read = name_source_next(source, &name, &length);
        if (read == NAME_SOURCE_END)
            break;
        if (read == NAME_SOURCE_ERROR) {
            seen.push_back("error");
            break;
        }
        // Taken by the reported length, which for a HAS_NUL read stops at the NUL, so "x\0y" shows
        // as "nul:x".
        std::string text(name, length);
        // A too-long name shows only its first four bytes, enough to tell which name was cut.
        seen.push_back(read == NAME_SOURCE_TOO_LONG ? "long:" + text.substr(0, 4)
                       : read == NAME_SOURCE_HAS_NUL ? "nul:" + text
                                                     : text);
    }
    name_source_close(source);
    return seen;
}

long total(const std::string &path, name_grammar grammar)
{
    name_source *source = name_source_open(path.c_str(), grammar, 1);
    // -2 marks a failed open, apart from -1, the total of a list that was not counted; closing a
    // null source does nothing.
    long counted = source != nullptr ? name_source_total(source) : -2;
    name_source_close(source);
    return counted;
}

using Names = std::vector<std::string>;

TEST(NameSource, TheTwoGrammars)
{
    // In "my image.fits\r\r\n\r\nlast" words split at the blank and at each CR and LF, giving
    // three names. Lines drop the first line's trailing CRs, skip the line of a lone CR, and take
    // "last" without a final line end. A 199-byte word fits the 200-byte capacity and a 200-byte
    // one is too long; 5000 bytes are too long for either grammar.
    struct Case {
        std::string bytes;
        Names words;
        Names lines;
        long words_total, lines_total;
    } cases[] = {
        {"", {}, {}, 0, 0},
        {"a.fits\nb.fits\n", {"a.fits", "b.fits"}, {"a.fits", "b.fits"}, 2, 2},
        {"  a.fits\tb.fits\r\n\n", {"a.fits", "b.fits"}, {"  a.fits\tb.fits"}, 2, 1},
        {"my image.fits\r\r\n\r\nlast", {"my", "image.fits", "last"}, {"my image.fits", "last"}, 3, 2},
        {std::string("x\0y z\n", 6), {"nul:x", "z"}, {"nul:x"}, 2, 1},
        {std::string(199, 'w') + " ok", {std::string(199, 'w'), "ok"}, {std::string(199, 'w') + " ok"}, 2, 1},
        {std::string(200, 'w') + " ok", {"long:wwww", "ok"}, {std::string(200, 'w') + " ok"}, 2, 1},
        {std::string(5000, 'v') + "\nok\n", {"long:vvvv", "ok"}, {"long:vvvv", "ok"}, 2, 2},
    };
    // Each case gets a fresh directory, written once and read four ways: both grammars, read and
    // counted.
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string path = (dir / "list").string();
        spit(path, c.bytes);
        EXPECT_EQ(reads(path, NAME_GRAMMAR_WORDS), c.words) << c.bytes.substr(0, 20);
        EXPECT_EQ(reads(path, NAME_GRAMMAR_LINES), c.lines) << c.bytes.substr(0, 20);
        EXPECT_EQ(total(path, NAME_GRAMMAR_WORDS), c.words_total) << c.bytes.substr(0, 20);
        EXPECT_EQ(total(path, NAME_GRAMMAR_LINES), c.lines_total) << c.bytes.substr(0, 20);
    }
}

// A FIFO is opened once and read as it comes: every name its writer sends
// arrives, and it shows no total.
TEST(NameSource, AFifoIsReadOnceAndNotCounted)
{
    ScratchDir dir;
    std::string path = (dir / "names.fifo").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The writer must be another process, since opening a FIFO blocks until the other end opens
    // too, and the test itself is the reader.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = open(path.c_str(), O_WRONLY);
        const char names[] = "a.fits\nb.fits\nc.fits\n";
        // _exit leaves the child's copy of the test process without running atexit handlers or
        // stdio flushes.
        _exit(fd >= 0 && write(fd, names, sizeof names - 1) == sizeof names - 1 ? 0 : 1);
    }
    name_source *source = name_source_open(path.c_str(), NAME_GRAMMAR_LINES, 1);
    ASSERT_NE(source, nullptr);
    // Asked to count, but a FIFO is not a regular file, so no counting pass takes the names away.
    EXPECT_EQ(name_source_total(source), -1);
    Names seen;
    const char *name = nullptr;
    size_t length = 0;
    while (name_source_next(source, &name, &length) == NAME_SOURCE_NAME)
        seen.emplace_back(name, length);
    name_source_close(source);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    // A writer that did not exit with 0, for one stopped because the reader closed early, fails
    // here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was cut off";
    EXPECT_EQ(seen, (Names{"a.fits", "b.fits", "c.fits"}));
}

// A read that fails is an error, never the end of the list; a directory is
// refused as it is opened.
TEST(NameSource, AFailedReadIsAnError)
{
    // On Linux /proc/self/mem opens and stats as a regular file, but reading at offset 0, an
    // unmapped address, fails, so the failure must come out of name_source_next as an error and
    // not as the end.
    EXPECT_EQ(reads("/proc/self/mem", NAME_GRAMMAR_LINES), (Names{"error"}));
    EXPECT_EQ(reads("/proc/self/mem", NAME_GRAMMAR_WORDS), (Names{"error"}));
    ScratchDir dir;
    errno = 0;
    // A directory opens read-only without error, so the refusal comes from the fstat check.
    EXPECT_EQ(name_source_open(dir.path().c_str(), NAME_GRAMMAR_LINES, 0), nullptr);
    EXPECT_EQ(errno, EISDIR);
    // The errno of the failed open passes through unchanged.
    EXPECT_EQ(name_source_open((dir / "none").c_str(), NAME_GRAMMAR_LINES, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
