// Growable text and the UTF-8 rule: the edges the programs' tests cannot
// aim at (sequences cut short, overlong forms, surrogates, bytes that hold
// NULs).
#include "text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TextUtf8, SequencesByRfc3629)
{
    struct Case {
        std::string bytes;
        size_t length;  // of the valid sequence at the start; 0: none
    } cases[] = {
        {"\xc3\xa4", 2},              // ä
        {"\xe2\x82\xac", 3},          // €
        {"\xf0\x9f\x94\xad", 4},      // a telescope
        {"\xf4\x8f\xbf\xbf", 4},      // U+10FFFF, the last code point
        {"a", 0},                     // ASCII is no multi-byte sequence
        {"\xc3", 0},                  // cut short
        {"\xe2\x82", 0},
        {"\xc0\xaf", 0},              // overlong '/'
        {"\xc1\xbf", 0},
        {"\xe0\x80\xaf", 0},          // overlong, three bytes
        {"\xf0\x80\x80\xaf", 0},      // overlong, four bytes
        {"\xed\xa0\x80", 0},          // a surrogate
        {"\xf4\x90\x80\x80", 0},      // past U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\xc3\x28", 0},              // a continuation byte missing
        {"\x80", 0},                  // a continuation byte alone
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_utf8_sequence(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                     c.bytes.size()),
                  c.length)
            << c.bytes.size() << " bytes";
    // Only the bytes available count.
    EXPECT_EQ(text_utf8_sequence(reinterpret_cast<const unsigned char *>("\xe2\x82\xac"), 2), 0u);
}

TEST(TextBuffer, GrowsKeepingEveryByte)
{
    text_buffer text{};
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        std::string piece = std::to_string(i) + std::string(1, '\0') + ",";
        text_buffer_add(&text, piece.data(), piece.size());
        expected += piece;
    }
    text_buffer_append(&text, "end");
    expected += "end";
    ASSERT_FALSE(text.failed);
    EXPECT_EQ(std::string(text.bytes, text.length), expected);
    EXPECT_EQ(text.bytes[text.length], '\0');
    EXPECT_GE(text.capacity, text.length + 1);
    std::free(text.bytes);
}

TEST(TextBuffer, AFailedBufferKeepsWhatItHad)
{
    text_buffer text{};
    text_buffer_append(&text, "kept");
    text.failed = 1;  // as after a realloc that failed
    text_buffer_append(&text, " and more");
    EXPECT_EQ(std::string(text.bytes, text.length), "kept");
    std::free(text.bytes);
}

} // namespace
