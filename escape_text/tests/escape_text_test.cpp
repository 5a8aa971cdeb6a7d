// Control bytes escaped as GNU ls shows them, everything else as it is; a
// capacity never overrun and an escape never cut in half.
#include "escape_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(EscapeText, ControlBytesAndC1AsUtf8)
{
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"plain name.fits", "plain name.fits"},
        {"tab\there", "tab\\there"},
        {"line\nend\r", "line\\nend\\r"},
        {"\x1b[2J", "\\e[2J"},
        {"bell\a", "bell\\a"},
        {"\x01\x7f", "\\001\\177"},
        {"M\xc3\xa4" "dler", "M\xc3\xa4" "dler"},  // UTF-8 stays
        {"\xc2\x85", "\\u0085"},                  // a C1 control as UTF-8
        {"\xc2\x9b" "2J", "\\u009b2J"},
        {"\xff\xfe", "\xff\xfe"},                 // not UTF-8, not a control: as it is
        {"back\\slash", "back\\slash"},
    };
    for (const Case &c : cases) {
        char out[256];
        EXPECT_EQ(std::string(escape_into(out, sizeof out, c.text.c_str(), 1)), c.escaped)
            << c.text;
        EXPECT_EQ(std::string(escape_into(out, sizeof out, c.text.c_str(), 0)), c.text)
            << c.text << " unescaped";
    }
}

TEST(EscapeText, ACapacityIsNeverOverrunNorAnEscapeCut)
{
    struct Case {
        const char *text;
        size_t capacity;
        const char *escaped;
    } cases[] = {
        {"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"a\x1b", 3, "a"},   // "\e" needs 2
        {"a\x1b", 4, "a\\e"}, {"\x01x", 4, ""},                  // never half of \001
        {"\x01x", 5, "\\001"}, {"", 1, ""},
    };
    for (const Case &c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        escape_into(out, c.capacity, c.text, 1);
        EXPECT_EQ(std::string(out), c.escaped) << c.text << " in " << c.capacity;
        EXPECT_EQ(out[c.capacity], '#') << "nothing past the capacity";
    }
}

TEST(EscapeText, WriteGivesTheSameBytesAsInto)
{
    const std::string text = std::string("n\x1b[0m\0x", 7) + "\xc2\x85";
    char *bytes = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&bytes, &length);
    ASSERT_NE(stream, nullptr);
    escape_write(text.data(), text.size(), 1, stream);
    escape_write(text.data(), text.size(), 0, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(bytes, length), "n\\e[0m\\000x\\u0085" + text);
    std::free(bytes);
}

} // namespace
