// The card grammar on its own (fits_card.h): a card's fields as FITS
// defines them, long strings' pieces, what FITS reads as a value, and what
// makes a card valid.
#include "fits_card.h"
#include "fits_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ParsedCard = fits_card_fields;
using fixture::card;
using fixture::rest_of_card;

// One card and the fields fits_card_parse is expected to give it. field_count counts up to the
// last field present: 0 for a blank keyword, 1 for a keyword alone, 2 with a value, 3 with a
// comment. string_form says whether the value was quoted.
struct ParseCase {
    std::string card_text;
    std::string keyword, value, comment;
    int field_count;
    bool string_form;
};

// Cases to note: an all-blank quoted string is expected to read as "-", while '' reads as empty.
// "UNDEF   =" with nothing after it counts only its keyword. A value indicator outside columns 9
// and 10 ("KEY=3") leaves the card commentary with no value.
TEST(ParseCard, Cases)
{
    const ParseCase cases[] = {
        {card("NAXIS   =                    2 / number of data axes"), "NAXIS", "2",
         rest_of_card("NAXIS   =                    2 / number of data axes", "number"), 3,
         false},
        {card("OBJECT  = 'M31     '           / target"), "OBJECT", "M31",
         rest_of_card("OBJECT  = 'M31     '           / target", "target"), 3, true},
        {card("OBJECT  = '        ' / blank"), "OBJECT", "-",
         rest_of_card("OBJECT  = '        ' / blank", "blank"), 3, true},
        {card("OBJECT  = '  NGC 224   '"), "OBJECT", "  NGC 224", "", 2, true},
        // a doubled quote is one quote of the value, and the string goes on
        {card("OBJECT  = 'it''s' / x"), "OBJECT", "it's", rest_of_card("OBJECT  = 'it''s' / x", "x"),
         3, true},
        {card("OBJECT  = 'A/B''s field' / name"), "OBJECT", "A/B's field",
         rest_of_card("OBJECT  = 'A/B''s field' / name", "name"), 3, true},
        {card("QUOTES  = ''''''"), "QUOTES", "''", "", 2, true},
        {card("OBJECT  = 'no end quote"), "OBJECT", "no end quote", "", 2, true},
        {card("OBJECT  = 'no end ''quote"), "OBJECT", "no end 'quote", "", 2, true},
        // an empty string is a string
        {card("EMPTY   = '' / empty string"), "EMPTY", "",
         rest_of_card("EMPTY   = '' / empty string", "empty string"), 3, true},
        {card("EMPTY   = ''"), "EMPTY", "", "", 2, true},
        // a plain value ends at a blank or "/"; a complex one at its ")"
        {card("EXPTIME = 5/ comment"), "EXPTIME", "5", rest_of_card("EXPTIME = 5/ comment", "comment"),
         3, false},
        {card("CPLX    = (1.5, -2.0) / complex"), "CPLX", "(1.5, -2.0)",
         rest_of_card("CPLX    = (1.5, -2.0) / complex", "complex"), 3, false},
        {card("CPLX    = (1.5, -2.0"), "CPLX", "(1.5, -2.0", "", 2, false},
        {card("UNDEF   =                      / no value"), "UNDEF", "",
         rest_of_card("UNDEF   =                      / no value", "no value"), 3, false},
        {card("UNDEF   ="), "UNDEF", "", "", 1, false},
        {card("COMMENT   some words"), "COMMENT", "", "", 1, false},
        // text between a plain value and the comment is part of the value
        {card("HISTORY = not a value / really"), "HISTORY", "not a value",
         rest_of_card("HISTORY = not a value / really", "really"), 3, false},
        {card("SKEW    = -1.3869888376036E+00, -1.6912592180432E+00 /Measure of skew"), "SKEW",
         "-1.3869888376036E+00, -1.6912592180432E+00",
         rest_of_card("SKEW    = -1.3869888376036E+00, -1.6912592180432E+00 /Measure of skew",
                      "Measure"),
         3, false},
        {card("NUM     = 5 five"), "NUM", "5 five", "", 2, false},
        {card("  leading blank"), "", "", "", 0, false},
        {card("KEY     = 'value' /     "), "KEY", "value", "", 2, true},  // blank comment
        // "= " in columns 9 and 10 alone makes a value card: these are commentary
        {card("KEY=3"), "KEY", "", "", 1, false},
        {card("HISTO       =   (1, 2)"), "HISTO", "", "", 1, false},
        {"", "", "", "", 0, false},
        // HIERARCH: the keyword is the text before "="
        {card("HIERARCH ESO DET CHIP NAME = 'CCD1    ' / chip name"), "HIERARCH ESO DET CHIP NAME",
         "CCD1", rest_of_card("HIERARCH ESO DET CHIP NAME = 'CCD1    ' / chip name", "chip"), 3, true},
        {card("HIERARCH ESO TEL  AIRM= 1.2"), "HIERARCH ESO TEL  AIRM", "1.2", "", 2, false},
        {card("HIERARCH without equals"), "HIERARCH", "", "", 1, false},
    };
    // Each expectation streams the card text, so a failure names the case it came from.
    for (const ParseCase &c : cases) {
        ParsedCard parsed;
        fits_card_parse(c.card_text.c_str(), &parsed);
        EXPECT_EQ(parsed.keyword, c.keyword) << c.card_text;
        EXPECT_EQ(parsed.value, c.value) << c.card_text;
        EXPECT_EQ(parsed.comment, c.comment) << c.card_text;
        EXPECT_EQ(parsed.field_count, c.field_count) << c.card_text;
        EXPECT_EQ(parsed.string_form, c.string_form) << c.card_text;
    }
}

// A run of 32 keyword characters is flagged and one of 31 is not, so the limit lies between the
// two. Neither card has "= " in columns 9 and 10.
TEST(ParseCard, OverlongKeywordRunIsFlagged)
{
    ParsedCard parsed;
    fits_card_parse(card("ABCDEFGHIJABCDEFGHIJABCDEFGHIJAB = 1").c_str(), &parsed);
    EXPECT_TRUE(parsed.keyword_too_long);
    fits_card_parse(card("ABCDEFGHIJABCDEFGHIJABCDEFGHIJA = 1").c_str(), &parsed);
    EXPECT_FALSE(parsed.keyword_too_long);
    EXPECT_STREQ(parsed.value, "");  // no "= " in columns 9 and 10: commentary
}

// Only a quoted value ending in "&" continues; a plain value ending in "&" does not.
TEST(LongString, ContinuesOnlyOnATrailingAmpersand)
{
    ParsedCard parsed;
    fits_card_parse(card("LONG    = 'first part &' / c").c_str(), &parsed);
    EXPECT_TRUE(fits_card_string_continues(&parsed));
    fits_card_parse(card("LONG    = 'no & here' / c").c_str(), &parsed);
    EXPECT_FALSE(fits_card_string_continues(&parsed));
    fits_card_parse(card("LONG    = 5&").c_str(), &parsed);  // plain: never continued
    EXPECT_FALSE(fits_card_string_continues(&parsed));

    ParsedCard piece;
    // The piece keeps its "&" here, and its doubled quote becomes one. A "CONTINUE=" value
    // indicator, an unquoted value, or another keyword is refused.
    ASSERT_TRUE(fits_card_parse_continue(card("CONTINUE  'second ''part&'  / last comment").c_str(), &piece));
    EXPECT_STREQ(piece.value, "second 'part&");
    EXPECT_EQ(std::string(piece.comment), rest_of_card("CONTINUE  'second ''part&'  / last comment", "last"));
    EXPECT_FALSE(fits_card_parse_continue(card("CONTINUE= 'x'").c_str(), &piece));
    EXPECT_FALSE(fits_card_parse_continue(card("CONTINUE  12").c_str(), &piece));
    EXPECT_FALSE(fits_card_parse_continue(card("COMMENT   'x'").c_str(), &piece));
}

// fits_card_is_value checks the bare value field. Unlike fits_value_read, which raises e and d
// before typing, it rejects "1e5" and a lower-case "t". A string must close its quote with any
// inner quote doubled, and a complex value needs its comma and closing parenthesis.
TEST(FitsValue, WhatFitsReadsAsAValue)
{
    struct Case { const char *text; bool valid; };
    const Case cases[] = {
        {"", true}, {"   ", true}, {"T", true}, {"F", true}, {" 42 ", true}, {"-7", true},
        {"+3.", true}, {".5", true}, {"1.5E-3", true}, {"2D+10", true}, {"6.02E23", true},
        {"(1.5, -2)", true}, {"( 1 ,2 )", true}, {"'text'", true}, {"'it''s'", true},
        {"''", true}, {"'a/b'", true},
        {"abc", false}, {"TRUE", false}, {"1e5", false}, {"1.5E", false}, {"'it's'", false},
        {"'open", false}, {"(1, 2", false}, {"(1 2)", false}, {"5 6", false}, {"0x10", false},
        {"5/", false}, {"t", false}, {"E5", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fits_card_is_value(c.text), c.valid) << "[" << c.text << "]";
}

// Commentary cards may hold any printable text. Invalid cards include a lower-case keyword, an
// unquoted word as a value, text after a closing quote without "/", and a card one character short
// of 80.
TEST(ValidCard, FitsCardRules)
{
    struct Case { std::string card_text; bool valid; };
    const Case cases[] = {
        {card("NAXIS   =                    2 / number of data axes"), true},
        {card("OBJECT  = 'O''Brien' / name"), true},
        {card("OBJECT  = 'O'Brien' / name"), false},
        {card("EXPTIME =                  abc / s"), false},
        {card("COMMENT   anything at all ' / ="), true},
        {card("HIERARCH ESO DET CHIP NAME = 'CCD1' / chip name"), true},
        {card("lower   = 1"), false},
        {card("UNDEF   =                      / no value"), true},
        {card("KEY     = 'x' junk"), false},
        {card("KEY     = 1") .substr(0, 79), false},  // not 80 characters
    };
    for (const Case &c : cases)
        EXPECT_EQ(fits_card_is_valid(c.card_text.c_str()), c.valid) << c.card_text;
}

// A long string read whole: each piece without its "&", the last comment
// given, and how many CONTINUE cards carried it.
TEST(LongString, ReadWhole)
{
    // Each case lists cards read from the first, with the joined value, the comment expected and
    // the number of CONTINUE cards used. With no comment on the last piece, the first card's
    // comment stays. A "&" followed by a card that is not CONTINUE is kept in the value. A piece
    // of only "&" adds nothing.
    struct Case {
        std::vector<std::string> cards;
        std::string value, comment;
        int continuations;
    } cases[] = {
        {{"LONG    = 'one &' / first", "CONTINUE  'two''s &'", "CONTINUE  'three' / last"},
         "one two's three", "last", 2},
        {{"LONG    = 'one &' / first", "CONTINUE  'two'"}, "one two", "first", 1},
        {{"LONG    = 'alone' / only"}, "alone", "only", 0},
        {{"LONG    = 'cut &'", "COMMENT   not a piece"}, "cut &", "", 0},
        {{"LONG    = '    '"}, "", "", 0},
        {{"LONG    = 'a&'", "CONTINUE  '&'", "CONTINUE  'b'"}, "ab", "", 2},
    };
    for (const Case &c : cases) {
        std::string cards;
        for (const std::string &text : c.cards)
            cards += card(text);
        std::string value;
        char comment[FITS_CARD_COMMENT_CAPACITY];
        // The callback receives each piece and appends it to the std::string passed as `context`.
        // The return is compared with the count of CONTINUE cards.
        int read = fits_card_read_long_string(
            cards.data(), static_cast<int>(c.cards.size()), 0,
            [](void *context, const char *piece, size_t length) {
                static_cast<std::string *>(context)->append(piece, length);
            },
            &value, comment);
        // Trailing blanks are cut before comparing. For an empty or all-blank comment,
        // find_last_not_of gives npos, and npos + 1 wraps to 0, erasing everything.
        std::string trimmed = comment;
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        EXPECT_EQ(value, c.value) << c.cards[0];
        EXPECT_EQ(trimmed, c.comment) << c.cards[0];
        EXPECT_EQ(read, c.continuations) << c.cards[0];
    }
}

// The text runs from column 9 with trailing blanks dropped but leading ones kept. "HISTORY x" is
// passed without card(), so a card shorter than 80 characters is read up to its end.
TEST(Commentary, TextFromColumnNine)
{
    struct Case {
        std::string card_text, text;
    } cases[] = {
        {card("HISTORY flat-fielded  "), "flat-fielded"},
        {card("COMMENT   two leading blanks"), "  two leading blanks"},
        {card("HISTORY"), ""},
        {card("        blank keyword"), "blank keyword"},
        {"HISTORY x", "x"},  // a short (damaged) card ends early
    };
    for (const Case &c : cases) {
        size_t length = 0;
        const char *text = fits_card_commentary_text(c.card_text.c_str(), &length);
        EXPECT_EQ(std::string(text, length), c.text) << c.card_text;
    }
}

// The capacity counts the terminator: "abc" needs 4 and fails in 3. "a'" doubles to "a''" and
// needs 4. An empty text fits in 1.
TEST(QuotedString, QuotesDoubledAndRoomChecked)
{
    struct Case {
        const char *text;
        size_t capacity;
        const char *written;  // nullptr: does not fit
    } cases[] = {
        {"O'Brien", 16, "O''Brien"}, {"''", 16, "''''"}, {"", 1, ""},
        {"abc", 4, "abc"},           {"abc", 3, nullptr}, {"a'", 4, "a''"},
        {"a'", 3, nullptr},
    };
    for (const Case &c : cases) {
        char out[32];
        // On success the return is the written length, without the terminator.
        int length = fits_card_double_quotes(c.text, out, c.capacity);
        if (c.written == nullptr) {
            EXPECT_EQ(length, -1) << c.text << " in " << c.capacity;
            continue;
        }
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.written))) << c.text;
        EXPECT_STREQ(out, c.written) << c.text;
    }
}

} // namespace
