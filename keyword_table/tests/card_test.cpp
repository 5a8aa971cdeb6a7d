/*
 * Tests card.h through cards that fixture::card builds: the show line of a parsed card, HIERARCH
 * lookup by words, rewriting a card's value, making a new card, and the search key.
 * format_show_line and rebuild_card both work from a ParsedCard, so the helpers show() and
 * rebuilt() parse the text first. rebuilt() turns any result but ok into the text "refused", so a
 * refusal compares like any card. The layout tests count columns from 1 and string indexes from 0.
 */
#include "card.h"

#include "fits_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace fitstools;
using fixture::card;
using fixture::rest_of_card;

// Parses the card and returns its show line. The EXPECT_GT checks that format_show_line reports a
// positive length for every case.
std::string show(const std::string &card_text)
{
    ParsedCard parsed;
    fits_card_parse(card_text.c_str(), &parsed);
    char line[400];
    EXPECT_GT(format_show_line(&parsed, line, sizeof line), 0);
    return line;
}

TEST(ShowLine, Cases)
{
    const std::string naxis = "NAXIS   =                    2 / number of data axes";
    EXPECT_EQ(show(card(naxis)), "NAXIS = 2 / " + rest_of_card(naxis, "number") + "\n");
    // A string of blanks alone shows as "-", while the empty string below keeps its quotes, so the
    // two stay apart.
    EXPECT_EQ(show(card("OBJECT  = '        '")), "OBJECT = -\n");
    EXPECT_EQ(show(card("EXPTIME =                   30")), "EXPTIME = 30\n");
    // A commentary card shows with nothing after " = ".
    EXPECT_EQ(show(card("COMMENT   hello")), "COMMENT = \n");
    EXPECT_EQ(show(card("EMPTY   = ''")), "EMPTY = ''\n");
    // The doubled quote shows as one, and the slash inside the quotes is not taken for the
    // comment's slash.
    EXPECT_EQ(show(card("OBJECT  = 'A/B''s field' / name")),
              "OBJECT = A/B's field / " + rest_of_card("OBJECT  = 'A/B''s field' / name", "name") + "\n");
    EXPECT_EQ(show(card("HIERARCH ESO DET CHIP NAME = 'CCD1' / chip name")),
              "HIERARCH ESO DET CHIP NAME = CCD1 / " +
                  rest_of_card("HIERARCH ESO DET CHIP NAME = 'CCD1' / chip name", "chip") + "\n");
}

TEST(Hierarch, LookupByWholeKeyword)
{
    char key[key_capacity], words[key_capacity];
    // The lower case and the double blank of the field come back as upper-case words with single
    // blanks between them.
    make_search_key("hierarch eso  det chip name", key);
    ASSERT_TRUE(hierarch_words(key, words));
    EXPECT_STREQ(words, "ESO DET CHIP NAME");
    struct Case { const char *card_text; bool matches; };
    const Case cases[] = {
        {"HIERARCH ESO DET CHIP NAME = 'CCD1'", true},
        {"HIERARCH ESO  DET CHIP   NAME= 'CCD1'", true},   // runs of blanks are one
        {"HIERARCH ESO DET CHIP NAMES = 'CCD1'", false},
        {"HIERARCH ESO DET CHIP = 1", false},
        {"HIERARCH ESO DET CHIP NAME", false},              // no "="
        {"hierarch ESO DET CHIP NAME = 1", false},         // as it stands
        {"COMMENT ESO DET CHIP NAME = 1", false},
    };
    // The cases show that words are matched whole, runs of blanks count as one, an "=" is
    // required, and the card's own HIERARCH must be upper case.
    for (const Case &c : cases)
        EXPECT_EQ(fits_card_hierarch_matches(card(c.card_text).c_str(), words), c.matches) << c.card_text;
    // a prefix names no card
    make_search_key("HIERARCH ESO DET", key);
    ASSERT_TRUE(hierarch_words(key, words));
    EXPECT_FALSE(fits_card_hierarch_matches(card("HIERARCH ESO DET CHIP NAME = 1").c_str(), words));
    // HIERARCH alone (no words) is an ordinary eight-column key
    for (const char *field : {"hierarch", "HIERARCH ", "hierarchy x"}) {
        make_search_key(field, key);
        // Neither bare HIERARCH, with or without a trailing blank, nor a word that only begins
        // with it yields words.
        EXPECT_FALSE(hierarch_words(key, words)) << field;
    }
}

std::string rebuilt(const std::string &card_text, const char *new_value)
{
    ParsedCard parsed;
    fits_card_parse(card_text.c_str(), &parsed);
    char out[81];
    if (rebuild_card(&parsed, new_value, out) != CardBuild::ok)
        return "refused";
    return out;
}

TEST(RebuildCard, ColumnLayout)
{
    const std::string exptime = card("EXPTIME =                   30 / exposure time");
    // plain form: value right-justified to end in column 30, slash in 32
    std::string c = rebuilt(exptime, "2048");
    EXPECT_EQ(c, card("EXPTIME =                 2048 / exposure time"));
    // substr(26, 4) covers columns 27 to 30, so the four digits end in column 30; index 31 is
    // column 32.
    EXPECT_EQ(c.substr(26, 4), "2048");
    EXPECT_EQ(c[31], '/');

    // string form: closing quote in column 20, slash in 22, comment from 24
    c = rebuilt(card("OBJECT  = 'M31     '           / target name"), "M33");
    EXPECT_EQ(c, card("OBJECT  = 'M33     ' / target name"));
    // The opening quote sits in column 11, and "M33" padded to eight characters fills columns 12
    // to 19, which closes the string in column 20.
    EXPECT_EQ(c[19], '\'');
    EXPECT_EQ(c[21], '/');
    EXPECT_EQ(c.substr(23, 6), "target");

    // wider values push the comment right; the comment is cut at column 80
    c = rebuilt(exptime, "123456789012345678901234567890");
    // Thirty digits start right after "= ", so they no longer end in column 30, and the comment
    // follows them.
    EXPECT_EQ(c, card("EXPTIME = 123456789012345678901234567890 / exposure time"));
    // A card without a comment gets an empty " / " after its new value.
    EXPECT_EQ(rebuilt(card("NOCOM   =                    1"), "7"),
              card("NOCOM   =                    7 / "));
    EXPECT_EQ(rebuilt(card("EMPTY   = '' / was empty"), "abc"),
              card("EMPTY   = 'abc     ' / was empty"));
    // An empty new value becomes eight blanks in string form; in plain form it becomes blanks up
    // to column 30.
    EXPECT_EQ(rebuilt(card("OBJECT  = 'M31'"), ""), card("OBJECT  = '        ' / "));
    EXPECT_EQ(rebuilt(exptime, ""), card("EXPTIME =                      / exposure time"));
    // a quote inside a new string value is written doubled
    EXPECT_EQ(rebuilt(card("OBJECT  = 'M31'"), "a'b"), card("OBJECT  = 'a''b    ' / "));
    // O'Brien doubles to exactly eight characters, so no padding follows it.
    EXPECT_EQ(rebuilt(card("OBJECT  = 'A/B''s field' / name"), "O'Brien"),
              card("OBJECT  = 'O''Brien' / name"));
    // a plain value written against its slash keeps its comment
    EXPECT_EQ(rebuilt(card("NUM     = 5/ five"), "6"), card("NUM     =                    6 / five"));
    // HIERARCH: keyword text and form kept, value after " = "
    EXPECT_EQ(rebuilt(card("HIERARCH ESO DET CHIP NAME = 'CCD1    ' / chip name"), "CCD2"),
              card("HIERARCH ESO DET CHIP NAME = 'CCD2    ' / chip name"));
    // The blanks inside the keyword text stay, and the missing blank before "=" is written as " =
    // ".
    EXPECT_EQ(rebuilt(card("HIERARCH ESO TEL  AIRM= 1.2 / airmass"), "1.35"),
              card("HIERARCH ESO TEL  AIRM = 1.35 / airmass"));
}

TEST(RebuildCard, DoubledQuotesAndHierarchMustFitToo)
{
    const std::string object = card("OBJECT  = 'M31' / target");
    // 34 quotes double to 68 characters: the closing quote in column 80
    EXPECT_EQ(rebuilt(object, std::string(34, '\'').c_str()),
              "OBJECT  = '" + std::string(68, '\'') + "'");
    // With the x added, 69 characters stand inside the quotes, which would put the closing quote
    // in column 81.
    EXPECT_EQ(rebuilt(object, (std::string(34, '\'') + "x").c_str()), "refused");
    const std::string hierarch = card("HIERARCH ESO DET CHIP NAME = 'CCD1' / chip name");
    // keyword 26 + " = " puts the opening quote in column 30: 49 characters fit
    EXPECT_EQ(rebuilt(hierarch, std::string(49, 'c').c_str()),
              "HIERARCH ESO DET CHIP NAME = '" + std::string(49, 'c') + "'");
    // Keyword and " = " take columns 1 to 29, with the quote in 30; 49 characters end in column 79
    // and close in 80, so 50 cannot fit.
    EXPECT_EQ(rebuilt(hierarch, std::string(50, 'c').c_str()), "refused");
}

TEST(RebuildCard, ValueMustFitWhole)
{
    const std::string object = card("OBJECT  = 'M31' / target");
    const std::string exptime = card("EXPTIME =                   30 / exposure time");
    // string form: the closing quote may stand in column 80, no further
    std::string longest_string(68, 'x');
    std::string c = rebuilt(object, longest_string.c_str());
    EXPECT_EQ(c, "OBJECT  = '" + longest_string + "'");
    EXPECT_EQ(rebuilt(object, std::string(69, 'x').c_str()), "refused");
    // plain form: the value may end in column 80, no further
    EXPECT_EQ(rebuilt(exptime, std::string(70, '9').c_str()), "EXPTIME = " + std::string(70, '9'));
    // Seventy digits fill columns 11 to 80 and leave no room for the comment, which is dropped. A
    // longer value is refused, not cut.
    EXPECT_EQ(rebuilt(exptime, std::string(71, '9').c_str()), "refused");
    EXPECT_EQ(rebuilt(exptime, std::string(200, '9').c_str()), "refused");
}

TEST(NewCard, LayoutAndLimit)
{
    char key[key_capacity];
    make_search_key("exptime", key);
    EXPECT_STREQ(key, "EXPTIME        ");
    char out[81];
    ASSERT_EQ(new_card(key, "30", out), CardBuild::ok);
    // Unlike a rebuilt card, a new card puts the value straight after "= " without
    // right-justifying it.
    EXPECT_EQ(std::string(out), card("EXPTIME = 30"));

    make_search_key("verylongfieldname", key);
    ASSERT_EQ(new_card(key, std::string(70, 'v').c_str(), out), CardBuild::ok);
    // Only the first eight letters become the keyword. Seventy characters end in column 80; 71
    // give value_too_long.
    EXPECT_EQ(std::string(out), "VERYLONG= " + std::string(70, 'v'));
    EXPECT_EQ(new_card(key, std::string(71, 'v').c_str(), out), CardBuild::value_too_long);

    // HIERARCH: the words as one keyword, the value as given
    make_search_key("hierarch eso  det chip name", key);
    ASSERT_EQ(new_card(key, "'CCD1'", out), CardBuild::ok);
    EXPECT_EQ(std::string(out), card("HIERARCH ESO DET CHIP NAME = 'CCD1'"));
    // "HIERARCH ESO DET CHIP NAME = " takes 29 columns, so 51 characters end in column 80 and 52
    // would not fit.
    ASSERT_EQ(new_card(key, std::string(51, 'v').c_str(), out), CardBuild::ok);
    EXPECT_EQ(new_card(key, std::string(52, 'v').c_str(), out), CardBuild::value_too_long);
}

TEST(SearchKey, UpperCasesLettersOnlyAndSpotsEnd)
{
    char key[key_capacity];
    make_search_key("date-obs_x9", key);
    // The expectations show the name followed by eight blanks: seven letters give 15 characters,
    // and the empty field gives eight blanks.
    EXPECT_STREQ(key, "DATE-OBS_X9        ");
    make_search_key("", key);
    EXPECT_STREQ(key, "        ");
    for (const char *field : {"END", "end", "End"}) {
        make_search_key(field, key);
        EXPECT_TRUE(is_end_key(key)) << field;
    }
    for (const char *field : {"ENDX", "EN", "ENDTIME"}) {
        make_search_key(field, key);
        // Only the exact word END, in any case, is the end key; a shorter or longer field is not.
        EXPECT_FALSE(is_end_key(key)) << field;
    }
}

} // namespace
