// End-to-end runs of the built hdrtweak on files written byte by byte.
#include "fits_fixture.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::card;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

// The exact usage text: it is the whole of stderr when no argument is given, and the first line of
// stdout for --help, so a change of wording must change both expectations.
const std::string usage_line = "usage: hdrtweak file [ field [ value ] ]\n";

// Most refusals are this message followed by "\nExiting ...\n" on stderr; for example
// error_text("Not a fits file: ext.fits") is "Not a fits file: ext.fits\nExiting ...\n", compared
// whole.
std::string error_text(const std::string &message)
{
    return message + "\nExiting ...\n";
}

// Each test gets a fresh ScratchDir, and every run starts the built binary with that directory as
// its working directory, so relative names such as "img.fits" resolve inside it.
class HdrtweakRun : public ::testing::Test {
protected:
    ScratchDir dir;

    // With `input` absent no stdin text is set in the options; an empty string is different, and
    // the prompt tests use it to reach the "standard input ended" refusal.
    ProgramResult run(const std::vector<std::string> &args,
                      std::optional<std::string> input = std::nullopt)
    {
        testsupport::RunOptions options;
        options.cwd = dir.path();
        options.stdin_text = std::move(input);
        return testsupport::run_program(HDRTWEAK_BINARY, args, options);
    }
    void write(const std::string &name, const std::string &bytes) { spit(dir / name, bytes); }
    std::string read(const std::string &name) { return slurp(dir / name); }
};

// Positions matter: comment_of indexes this list (1 NAXIS, 2 OBJECT, 3 BLANKSTR, 6 DATE), and the
// second OBJECT card, placed after the first, proves that only the first match is shown.
const std::vector<std::string> sample_cards = {
    "BITPIX  =                   16 / number of bits per data pixel",
    "NAXIS   =                    2 / number of data axes",
    "OBJECT  = 'M31     '           / target name",
    "BLANKSTR= '        '           / blank string",
    "EXPTIME =                   30 / exposure time",
    "DATE-OBS= '2015-01-10T00:08:48'",
    "DATE    = '2015-01-10T00:10:00' / file written",
    "COMMENT   a comment card",
    "lower   =                    1 / lower-case keyword",
    "        = 'blank keyword'",
    "OBJECT  = 'second'             / not reached",
};

// With no arguments the usage line goes to stderr alone, stdout stays empty, and the status is 1.
TEST_F(HdrtweakRun, NoArgumentsGivesUsage)
{
    ProgramResult r = run({});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, usage_line);
    EXPECT_EQ(r.out, "");
}

// rfind(x, 0) == 0 is a prefix test: the version text only has to start with "hdrtweak ".
TEST_F(HdrtweakRun, HelpAndVersion)
{
    ProgramResult help = run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.substr(0, usage_line.size()), usage_line);
    EXPECT_NE(help.out.find("hdrtweak(1)"), std::string::npos);
    ProgramResult version = run({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("hdrtweak ", 0), 0u);
}

// With only a file name every card the list gave is printed, padded to 80 columns, one per line;
// the first card the fixture writes and the END card are not printed.
TEST_F(HdrtweakRun, ListsCardsTwoToBeforeEnd)
{
    write("img.fits", fixture::fits(sample_cards, fixture::data_pattern(100)));
    ProgramResult r = run({"img.fits"});
    EXPECT_EQ(r.exit_status, 0);
    std::string expected;
    for (const std::string &c : sample_cards)
        expected += card(c) + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(HdrtweakRun, HeaderWithoutEnd)
{
    // The three bytes cut kept by substr are the first card, A and B (3 × 80 = 240 bytes);
    // "PARTIAL" is seven bytes, too short to be a card, so the header has no END.
    std::string bytes = fixture::fits({"A       = 1", "B       = 2"}, "", false);
    bytes = bytes.substr(0, 3 * 80) + "PARTIAL";  // a trailing piece shorter than a card
    write("noend.fits", bytes);
    // What there is is listed or shown; the damage is said, with status 1.
    const std::string damaged =
        "Header has no END card (the file ends before it): noend.fits\nExiting ...\n";
    // Listing and showing still print what was read, but each run exits 1 with the damage on
    // stderr; an absent card ("C") prints nothing.
    ProgramResult list = run({"noend.fits"});
    EXPECT_EQ(list.exit_status, 1);
    EXPECT_EQ(list.out, card("A       = 1") + "\n" + card("B       = 2") + "\n");
    EXPECT_EQ(list.err, damaged);
    ProgramResult show = run({"noend.fits", "C"});
    EXPECT_EQ(show.exit_status, 1);
    EXPECT_EQ(show.out, "");
    EXPECT_EQ(show.err, damaged);
    ProgramResult shown = run({"noend.fits", "B"});
    EXPECT_EQ(shown.exit_status, 1);
    EXPECT_EQ(shown.out, "B = 2\n");
    EXPECT_EQ(shown.err, damaged);
    // Appending to such a header is refused with its own message, and editing a card that is
    // present fails as a read error; in both the file bytes stay identical.
    ProgramResult edit = run({"noend.fits", "C", "3"});
    EXPECT_EQ(edit.exit_status, 1);
    EXPECT_EQ(edit.err, "Header has no END card (the file ends before it), so nothing was "
                        "written: noend.fits\nExiting ...\n");
    EXPECT_EQ(read("noend.fits"), bytes);
    // A card that is there, in a header that never ends: no edit either.
    ProgramResult edit_present = run({"noend.fits", "A", "5"});
    EXPECT_EQ(edit_present.exit_status, 1);
    EXPECT_EQ(edit_present.err, "Error reading header file: noend.fits\nExiting ...\n");
    EXPECT_EQ(read("noend.fits"), bytes);
}

// The text of a sample card from `start` on, as the fixture cuts it, which is how a card's comment
// is expected to appear after " / ".
std::string comment_of(size_t index, const std::string &start)
{
    return fixture::rest_of_card(sample_cards[index], start);
}

// Each case is a separate run on the same file; status 0 with empty output means nothing matched,
// and the field is matched as upper case, so "naxis" finds NAXIS while the card written as "lower"
// is never found.
TEST_F(HdrtweakRun, ShowMode)
{
    write("img.fits", fixture::fits(sample_cards));
    struct Case { const char *field; std::string expected; };
    // A string is shown without quotes or trailing blanks, a blank string as "-", and a card
    // without a comment without " / "; "DATE-OBSERVED" matches DATE-OBS because only eight
    // characters are compared.
    const Case cases[] = {
        {"naxis", "NAXIS = 2 / " + comment_of(1, "number") + "\n"},
        {"blankstr", "BLANKSTR = - / " + comment_of(3, "blank string") + "\n"},
        {"date-obs", "DATE-OBS = 2015-01-10T00:08:48\n"},
        {"date", "DATE = 2015-01-10T00:10:00 / " + comment_of(6, "file written") + "\n"},
        {"DATE-OBSERVED", "DATE-OBS = 2015-01-10T00:08:48\n"},  // first eight characters
        {"comment", "COMMENT   a comment card\n"},
        {"object", "OBJECT = M31 / " + comment_of(2, "target name") + "\n"},  // first match
        {"", "        = 'blank keyword'\n"},  // a blank keyword is commentary: its text is shown
        {"lower", ""},                // keys are upper case; the card is not
        {"simple", ""},               // card 1 is never matched
        {"end", ""},                  // nor the END card
        {"absent", ""},
    };
    for (const Case &c : cases) {
        ProgramResult r = run({"img.fits", c.field});
        EXPECT_EQ(r.exit_status, 0) << c.field;
        EXPECT_EQ(r.out, c.expected) << c.field;
    }
}

// Real archive headers: quotes inside strings, HIERARCH keywords, long
// strings on CONTINUE cards.
const std::vector<std::string> archive_cards = {
    "OBJECT  = 'A/B''s field' / name",
    "HIERARCH ESO DET CHIP NAME = 'CCD1    ' / chip name",
    "HIERARCH ESO DET CHIP NAMES = 'other'",
    "HIERARCH ESO TEL AIRM START = 1.234 / airmass at start",
    "LONGSTR = 'This is a long string value &' / first comment",
    "CONTINUE  'that goes on over &'",
    "CONTINUE  'three cards.' / last comment",
    "AMPERS  = 'ends in &' / no CONTINUE after it",
    "NUM     = 5/ five",
    "EMPTY   = '' / c",
};

// Doubled quotes are shown single, a HIERARCH field matches with case folded and runs of blanks
// taken as one, and a prefix of a HIERARCH name matches nothing.
TEST_F(HdrtweakRun, ShowArchiveCards)
{
    write("img.fits", fixture::fits(archive_cards));
    struct Case { const char *field; std::string expected; };
    auto comment = [](size_t index, const std::string &start) {
        return fixture::rest_of_card(archive_cards[index], start);
    };
    const Case cases[] = {
        {"object", "OBJECT = A/B's field / " + comment(0, "name") + "\n"},
        {"HIERARCH ESO DET CHIP NAME", "HIERARCH ESO DET CHIP NAME = CCD1 / " + comment(1, "chip") + "\n"},
        {"hierarch eso   det chip name", "HIERARCH ESO DET CHIP NAME = CCD1 / " + comment(1, "chip") + "\n"},
        {"HIERARCH ESO DET CHIP", ""},  // a prefix names no keyword
        {"HIERARCH ESO TEL AIRM START",
         "HIERARCH ESO TEL AIRM START = 1.234 / " + comment(3, "airmass") + "\n"},
        {"longstr", "LONGSTR = This is a long string value that goes on over three cards. / " +
                        comment(6, "last comment") + "\n"},
        {"ampers", "AMPERS = ends in & / " + comment(7, "no CONTINUE") + "\n"},
        {"num", "NUM = 5 / " + comment(8, "five") + "\n"},
        {"empty", "EMPTY = '' / " + comment(9, "c") + "\n"},
    };
    for (const Case &c : cases) {
        ProgramResult r = run({"img.fits", c.field});
        EXPECT_EQ(r.exit_status, 0) << c.field;
        EXPECT_EQ(r.out, c.expected) << c.field;
    }
}

// One file is edited by every step in order, so later expectations depend on earlier edits.
TEST_F(HdrtweakRun, ArchiveCardsRefusedOrWarned)
{
    const std::string before = fixture::fits(archive_cards);
    write("img.fits", before);
    // a long string is never half rewritten
    ProgramResult r = run({"img.fits", "longstr", "short"});
    EXPECT_EQ(r.exit_status, 1);
    // LONGSTR spans three cards; it is refused whole and the file is compared byte for byte.
    EXPECT_EQ(r.err, error_text("Refusing to rewrite a long string continued on CONTINUE cards: LONGSTR"));
    EXPECT_EQ(read("img.fits"), before);
    // a string ending in & without CONTINUE is an ordinary value
    r = run({"img.fits", "ampers", "plain"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Offset 8 × 80 is AMPERS: archive index 7 plus the fixture's first card. The new string is
    // padded to eight characters inside its quotes.
    EXPECT_EQ(read("img.fits").substr(8 * 80, 80), card("AMPERS  = 'plain   ' / no CONTINUE after it"));

    // a value that is not a FITS value is a string: a plain card is
    // rebuilt to hold it quoted, with a warning; an appended card takes it
    // quoted too
    struct Case { std::vector<std::string> args; bool warned; };
    // "abc" turns the numeric NUM card into a string card with one warning line; the following "6"
    // then goes into that string card quoted and without a warning, which is why NUM is later read
    // back as '6       '. Appended keys are never warned about.
    const Case cases[] = {
        {{"img.fits", "num", "abc"}, true},
        {{"img.fits", "num", "6"}, false},
        {{"img.fits", "newkey", "not a value"}, false},
        {{"img.fits", "newkey2", "'it''s'"}, false},
        {{"img.fits", "newkey3", "(1, 2)"}, false},
        {{"img.fits", "object", "it's"}, false},  // a string card: quoted for the user
    };
    for (const Case &c : cases) {
        r = run(c.args);
        EXPECT_EQ(r.exit_status, 0) << c.args[2];
        if (c.warned) {
            EXPECT_NE(r.err.find("is not a FITS value"), std::string::npos) << c.args[2];
            EXPECT_NE(r.err.find("written as a quoted string"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.args[2];
        }
    }
    EXPECT_EQ(run({"img.fits", "num"}).out,
              "NUM = 6 / " + fixture::rest_of_card("NUM     = '6       ' / five", "five") + "\n");
}

// Offset 4 × 80 is the airmass card (archive index 3 plus the first card); the new number follows
// "= " directly with the comment kept.
TEST_F(HdrtweakRun, HierarchEditAndAppend)
{
    write("img.fits", fixture::fits(archive_cards));
    ProgramResult r = run({"img.fits", "HIERARCH ESO TEL AIRM START", "1.5"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read("img.fits").substr(4 * 80, 80),
              card("HIERARCH ESO TEL AIRM START = 1.5 / airmass at start"));
    // The appended card lands at 11 × 80, where END was after the ten archive cards and the first
    // card; the doubled blank and lower case are normalised, and the given quotes make it a
    // string.
    r = run({"img.fits", "hierarch eso  obs prog id", "'0101.A-0001'"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read("img.fits").substr(11 * 80, 80), card("HIERARCH ESO OBS PROG ID = '0101.A-0001'"));
    EXPECT_EQ(run({"img.fits", "HIERARCH ESO OBS PROG ID"}).out, "HIERARCH ESO OBS PROG ID = 0101.A-0001\n");
    // the field may be as long as a card allows, no longer
    std::string longest = "HIERARCH " + std::string(67, 'K');
    EXPECT_EQ(run({"img.fits", longest}).exit_status, 0);
    ProgramResult too_long = run({"img.fits", longest + "K"});
    EXPECT_EQ(too_long.exit_status, 1);
    EXPECT_EQ(too_long.err, error_text("Field name too long (more than 76 characters): " + longest + "K"));
    std::string far_too_long = longest + std::string(100, 'K');
    EXPECT_EQ(run({"img.fits", far_too_long}).err,
              error_text("Field name too long (more than 76 characters): " + far_too_long));
}

// Each file's OBJECT holds its own name, so the shown value tells which candidate was opened: the
// name as given first, then .fts, .fth and .fits. All four are removed before each case.
TEST_F(HdrtweakRun, FileLookupOrder)
{
    auto image = [](const std::string &object) {
        return fixture::fits({"OBJECT  = '" + object + "'"});
    };
    struct Case { std::vector<std::string> present; std::string expected_object; };
    const Case cases[] = {
        {{"img", "img.fts", "img.fth", "img.fits"}, "img"},
        {{"img.fts", "img.fth", "img.fits"}, "img.fts"},
        {{"img.fth", "img.fits"}, "img.fth"},
        {{"img.fits"}, "img.fits"},
    };
    for (const Case &c : cases) {
        for (const char *name : {"img", "img.fts", "img.fth", "img.fits"})
            fs::remove(dir / name);
        for (const std::string &name : c.present)
            write(name, image(name));
        ProgramResult r = run({"img", "object"});
        EXPECT_EQ(r.out, "OBJECT = " + c.expected_object + "\n");
        // edit mode finds the same file
        EXPECT_EQ(run({"img", "object", "changed"}).exit_status, 0);
        // OBJECT is card 1 (offset 80); the rewritten card gets the value padded to eight inside
        // quotes and an empty comment after " / ".
        EXPECT_EQ(read(c.expected_object).substr(80, 80), card("OBJECT  = 'changed ' / "));
    }
    for (const char *name : {"img", "img.fts", "img.fth", "img.fits"})
        fs::remove(dir / name);
    ProgramResult missing = run({"img"});
    EXPECT_EQ(missing.exit_status, 1);
    // With no candidate present the error names the argument as given, followed by the system
    // error text.
    EXPECT_EQ(missing.err, error_text("Error opening file: img: No such file or directory"));
}

// "short" has no extension on disk and is found as short.fits, as the message shows; empty and
// 12-byte files are read errors, an XTENSION first card is "Not a fits file", and a first keyword
// of SIMPLEX is accepted.
TEST_F(HdrtweakRun, FirstCardErrors)
{
    write("empty.fits", "");
    write("short.fits", "SIMPLE  =  T");
    write("ext.fits", fixture::fits({}).replace(0, 8, "XTENSION"));
    write("simplex.fits", fixture::fits({"OBJECT  = 'ok'"}).replace(0, 8, "SIMPLEX "));
    struct Case { const char *file; int status; std::string err; };
    const Case cases[] = {
        {"empty.fits", 1, error_text("Error reading header file: empty.fits")},
        {"short", 1, error_text("Error reading header file: short.fits")},
        {"ext.fits", 1, error_text("Not a fits file: ext.fits")},
        {"simplex.fits", 0, ""},
    };
    for (const Case &c : cases) {
        ProgramResult r = run({c.file});
        EXPECT_EQ(r.exit_status, c.status) << c.file;
        EXPECT_EQ(r.err, c.err) << c.file;
    }
}

// old_card becomes file card 2 after the first card and BITPIX; a value_argument starting with a
// blank opens a prompt whose default is the rest of the argument, or the card's current value when
// nothing follows; answer is the stdin text, with no stdin text set when absent.
struct EditCase {
    std::string old_card;
    std::string value_argument;
    std::optional<std::string> answer;
    std::string expected_card;
    std::string expected_prompt;
};

TEST_F(HdrtweakRun, EditRewritesTheCardInPlace)
{
    const std::string data = fixture::data_pattern(3000);
    // Enter on the prompt takes the shown default: " NGC 224" with "\n" writes NGC 224, while " "
    // with "\n" keeps M31 and writes nothing. An empty value argument blanks the value, inside
    // quotes for a string.
    const EditCase cases[] = {
        {"EXPTIME =                   30 / exposure time", "2048", {},
         "EXPTIME =                 2048 / exposure time", ""},
        // Enter keeps the card as it is: nothing is written
        {"OBJECT  = 'M31'            / target", " ", "\n", "OBJECT  = 'M31'            / target",
         "Enter new value for OBJECT         [M31]: "},
        {"OBJECT  = 'M31'            / target", " NGC 224", "\n",
         "OBJECT  = 'NGC 224 ' / target", "Enter new value for OBJECT         [NGC 224]: "},
        {"OBJECT  = 'M31'            / target", " ", "Andromeda galaxy\n",
         "OBJECT  = 'Andromeda galaxy' / target", "Enter new value for OBJECT         [M31]: "},
        {"OBJECT  = 'M31'            / target", " ", "", "OBJECT  = 'M31'            / target",
         "Enter new value for OBJECT         [M31]: "},  // no line end: still an empty answer?
        {"OBJECT  = 'M31' / target", "", {}, "OBJECT  = '        ' / target", ""},
        {"EXPTIME =                   30 / exposure time", "", {},
         "EXPTIME =                      / exposure time", ""},
        // a blank string is offered as "-"; an empty answer keeps it blank
        {"OBJECT  = '    '           / blank", " ", "\n", "OBJECT  = '    '           / blank",
         "Enter new value for OBJECT         [-]: "},
        {"OBJECT  = '    '           / blank", " ", "-\n", "OBJECT  = '-       ' / blank",
         "Enter new value for OBJECT         [-]: "},
        {"NOCOM   =                    1", "2", {}, "NOCOM   =                    2 / ", ""},
        // an empty string is a string: the new value goes between quotes
        {"EMPTY   = ''", "abc", {}, "EMPTY   = 'abc     ' / ", ""},
        {"EMPTY   = '' / c", " ", "\n", "EMPTY   = '' / c",
         "Enter new value for EMPTY         ['']: "},
        // quotes of the value are doubled; the comment after "''" is kept
        {"OBJECT  = 'A/B''s field' / name", "O'Brien", {}, "OBJECT  = 'O''Brien' / name", ""},
        {"OBJECT  = 'A/B''s field' / name", " ", "\n", "OBJECT  = 'A/B''s field' / name",
         "Enter new value for OBJECT         [A/B's field]: "},
        {"NUM     = 5/ five", "6", {}, "NUM     =                    6 / five", ""},
        {"HIERARCH ESO DET CHIP NAME = 'CCD1    ' / chip name", "CCD2", {},
         "HIERARCH ESO DET CHIP NAME = 'CCD2    ' / chip name", ""},
        {"EXPTIME =                   30 / exposure time",
         "1234567890123456789012345678901234567890", {},
         "EXPTIME = 1234567890123456789012345678901234567890 / exposure time", ""},
        {"EXPTIME =                   30 / exposure time plus a long comment to the end",
         "123456789012345678901234567890", {},
         "EXPTIME = 123456789012345678901234567890 / exposure time plus a long comment to t",
         ""},
    };
    for (const EditCase &c : cases) {
        std::vector<std::string> cards = {"BITPIX  =                    8", c.old_card,
                                          "AFTER   = 'unchanged'"};
        std::string before = fixture::fits(cards, data);
        write("edit.fits", before);
        // The field is cut from the card: up to " =" for HIERARCH, otherwise up to the first blank
        // or "=", so "NUM     = 5/ five" gives "NUM" and "EMPTY   = ''" gives "EMPTY".
        std::string field = c.old_card.rfind("HIERARCH ", 0) == 0
                                ? c.old_card.substr(0, c.old_card.find(" ="))
                                : c.old_card.substr(0, c.old_card.find_first_of(" ="));
        ProgramResult r = run({"edit.fits", field, c.value_argument}, c.answer);
        // An empty answer means stdin ended before any line; that case is refused and the file
        // compared unchanged, and the loop moves on.
        if (c.answer && c.answer->empty()) {
            // end of input with nothing read: refused, nothing written
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.err, error_text("No new value given: standard input ended"));
            EXPECT_EQ(read("edit.fits"), before);
            continue;
        }
        EXPECT_EQ(r.exit_status, 0) << c.old_card << r.err;
        EXPECT_EQ(r.out, c.expected_prompt);
        std::string after = read("edit.fits");
        std::string expected = before;
        // Only bytes 160 to 239 (card 2) may differ: other cards, data and file size must stay
        // byte-identical.
        expected.replace(160, 80, card(c.expected_card));
        EXPECT_EQ(after.substr(160, 80), card(c.expected_card)) << c.old_card;
        EXPECT_TRUE(after == expected) << c.old_card;
    }
}

// The limits are one past what fits: "OBJECT  = '" is 11 columns, 68 characters and a closing
// quote make 80, so 69 is refused; a new card has 70 columns after "NEWKEY  = ", so 71 is refused.
TEST_F(HdrtweakRun, RefusedArgumentsLeaveTheFileAlone)
{
    const std::string before =
        fixture::fits({"OBJECT  = 'M31' / target", "EXPTIME =                   30 / s"});
    write("img.fits", before);
    struct Case { std::vector<std::string> args; std::optional<std::string> input; std::string err; };
    // One character past the 4090-character file-name limit.
    const std::string long_file(4091, 'f');
    const Case cases[] = {
        {{long_file}, {}, error_text("File name too long (more than 4090 characters): " + long_file)},
        {{"img.fits", std::string(24, 'K')}, {},
         error_text("Field name too long (more than 23 characters): " + std::string(24, 'K'))},
        {{"img.fits", "object", std::string(128, 'v')}, {},
         error_text("Value too long (more than 127 characters): " + std::string(128, 'v'))},
        {{"img.fits", "object", " "}, std::string(128, 'v') + "\n",
         error_text("Value too long (more than 127 characters)")},
        {{"img.fits", "object", std::string(69, 'v')}, {},
         error_text("New value does not fit in the card: " + std::string(69, 'v'))},
        {{"img.fits", "exptime", std::string(71, '9')}, {},
         error_text("New value does not fit in the card: " + std::string(71, '9'))},
        {{"img.fits", "newkey", std::string(71, 'n')}, {},
         error_text("New value does not fit in the card (more than 70 characters): " +
                    std::string(71, 'n'))},
        {{"img.fits", "end", "1"}, {},
         error_text("Refusing to write a keyword that reads as the END card: end")},
        // cards that hold no value of their own
        {{"img.fits", "comment", "5"}, {},
         error_text("Refusing to write a value to a card that holds none: comment")},
        {{"img.fits", "HISTORY", "x"}, {},
         error_text("Refusing to write a value to a card that holds none: HISTORY")},
        {{"img.fits", "continue", "'abc'"}, {},
         error_text("Refusing to write a value to a card that holds none: continue")},
        {{"img.fits", "", "5"}, {},
         error_text("Refusing to write a value to a card that holds none: ")},
        {{"img.fits", "HIERARCH", "5"}, {},
         error_text("Refusing to write a value to a card that holds none: HIERARCH")},
        // bytes that are not FITS text, given or typed
        {{"img.fits", "object", "M31\tfield\r"}, {},
         error_text("Refusing a value with a character that FITS does not allow (printable "
                    "ASCII only) for: object")},
        {{"img.fits", "object", "M\xc3\xa4" "dler"}, {},
         error_text("Refusing a value with a character that FITS does not allow (printable "
                    "ASCII only) for: object")},
        {{"img.fits", "object", " "}, "M31\tfield\n",
         error_text("Refusing a value with a character that FITS does not allow (printable "
                    "ASCII only) for: object")},
        {{"img.fits", "object", " "}, "",
         error_text("No new value given: standard input ended")},
    };
    for (const Case &c : cases) {
        ProgramResult r = run(c.args, c.input);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        // Every refusal exits 1 with its exact message and leaves the file's bytes as they were.
        EXPECT_EQ(read("img.fits"), before) << c.err;
    }
    // the limits themselves are accepted
    EXPECT_EQ(run({"img.fits", std::string(23, 'K')}).exit_status, 0);
    EXPECT_EQ(run({"img.fits", "object", std::string(68, 'v')}).exit_status, 0);
    // 11 + 68 + 1 is exactly 80 columns, so the card has no room left for " / " or a comment.
    EXPECT_EQ(read("img.fits").substr(80, 80), "OBJECT  = '" + std::string(68, 'v') + "'");
}

TEST_F(HdrtweakRun, AppendInPlaceWhenTheBlockHasRoom)
{
    // END at card 35: the new card becomes card 35, END card 36
    const std::string data = fixture::data_pattern(2880);
    // END is card 35 of 36 in the first 2880-byte block, so one new card fits before it and the
    // file keeps its size.
    std::string before = fixture::fits(fixture::filler_until_end_at(35), data);
    write("img.fits", before);
    ProgramResult r = run({"img.fits", "exptime", "30"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string after = read("img.fits");
    ASSERT_EQ(after.size(), before.size());
    // The new card sits at index 34 where END was, written "EXPTIME = 30" without right-aligning,
    // and END moves to index 35; the cards before and the data from byte 2880 are unchanged.
    EXPECT_EQ(after.substr(34 * 80, 80), card("EXPTIME = 30"));
    EXPECT_EQ(after.substr(35 * 80, 80), card("END"));
    EXPECT_TRUE(after.substr(0, 34 * 80) == before.substr(0, 34 * 80));
    EXPECT_TRUE(after.substr(2880) == data);
    EXPECT_EQ(run({"img.fits", "exptime"}).out, "EXPTIME = 30\n");
}

// For an absent keyword a lone blank prompts with an empty default; Enter appends "OBSERVER=" with
// no value at card 2, then "FILTER  = 'V'" at card 3, with END after it at card 4.
TEST_F(HdrtweakRun, AppendThroughThePrompt)
{
    write("img.fits", fixture::fits({"OBJECT  = 'M31'"}));
    ProgramResult r = run({"img.fits", "observer", " "}, "\n");
    EXPECT_EQ(r.out, "Enter new value for OBSERVER         []: ");
    EXPECT_EQ(read("img.fits").substr(160, 80), card("OBSERVER="));
    r = run({"img.fits", "filter", " 'V'"}, "\n");
    EXPECT_EQ(r.out, "Enter new value for FILTER         ['V']: ");
    EXPECT_EQ(read("img.fits").substr(240, 80), card("FILTER  = 'V'"));
    EXPECT_EQ(read("img.fits").substr(320, 80), card("END"));
}

} // namespace

namespace {

// Cards as archives hold them: commentary cards, text between a plain value
// and its comment, an empty string kept by Enter, quotes given twice, a
// field cut to eight columns, a CRLF answer, a deep path.
TEST_F(HdrtweakRun, ArchiveCardsShownAndEditedWhole)
{
    // In the file these are cards 1 to 6 after the first card, so SKEW is at offset 160 and
    // OBSERVER at 320.
    const std::vector<std::string> cards = {
        "HISTORY I updated this file on 02/03/2011",
        "SKEW    = -1.3869888376036E+00, -1.6912592180432E+00 /Measure of skew",
        "OBJECT  = ''",
        "OBSERVER= 'Hubble  '           / who",
        "HISTORY   second history card",
        "DATE-OBS= '1999-01-01'",
    };
    const std::string before = fixture::fits(cards, fixture::data_pattern(100));
    write("a.fits", before);

    struct Show { std::string field, out, err; };
    // Every HISTORY card is shown whole; everything between "=" and "/" of SKEW is shown as its
    // value; a field longer than eight characters is cut to eight with a warning on stderr.
    const Show shows[] = {
        {"HISTORY",
         "HISTORY I updated this file on 02/03/2011\nHISTORY   second history card\n", ""},
        // a comment is shown to column 80, trailing blanks included
        {"skew",
         "SKEW = -1.3869888376036E+00, -1.6912592180432E+00 / " +
             fixture::rest_of_card(cards[1], "Measure") + "\n",
         ""},
        {"DATE-OBSERVED", "DATE-OBS = 1999-01-01\n",
         "hdrtweak: warning: field DATE-OBSERVED has more than 8 characters; DATE-OBS is "
         "matched\n"},
    };
    for (const Show &s : shows) {
        ProgramResult r = run({"a.fits", s.field});
        EXPECT_EQ(r.exit_status, 0) << s.field;
        EXPECT_EQ(r.out, s.out) << s.field;
        EXPECT_EQ(r.err, s.err) << s.field;
    }

    // Enter on an empty string writes nothing: bytes and mtime stay
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.fits").c_str(), old_times, 0), 0);
    ProgramResult kept = run({"a.fits", "object", " "}, "\n");
    EXPECT_EQ(kept.exit_status, 0) << kept.err;
    EXPECT_EQ(read("a.fits"), before);
    struct stat st;
    ASSERT_EQ(stat((dir / "a.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

    // a rewrite replaces the whole value and keeps the comment
    EXPECT_EQ(run({"a.fits", "skew", "5"}).exit_status, 0);
    // The whole two-number text is replaced by 5, right-aligned to column 30, and the comment is
    // kept with a blank added after "/".
    EXPECT_EQ(read("a.fits").substr(160, 80), card("SKEW    =                    5 / Measure of skew"));

    // quotes given with a string's value become part of it, with a warning
    ProgramResult quoted = run({"a.fits", "observer", "'Hubble'"});
    EXPECT_EQ(quoted.exit_status, 0);
    // The given quotes become part of the string and are doubled inside it, with one warning line
    // showing the stored form.
    EXPECT_EQ(read("a.fits").substr(320, 80), card("OBSERVER= '''Hubble''' / who"));
    EXPECT_EQ(quoted.err, "hdrtweak: warning: OBSERVER is a string and the new value was given "
                          "with its quotes; they are part of the string: '''Hubble'''\n");

    // the carriage return of a CRLF line end is not part of the answer
    EXPECT_EQ(run({"a.fits", "observer", " "}, "Hale\r\n").exit_status, 0);
    // The CR of "Hale\r\n" is dropped, so the stored value is Hale padded to eight characters.
    EXPECT_EQ(read("a.fits").substr(320, 80), card("OBSERVER= 'Hale    ' / who"));

    // a reduction tree deeper than 122 characters
    fs::path deep = dir / "night_2019-03-04" / "reduced" / "science_frames" /
                    std::string(60, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    spit(deep / "ngc1234_r_0001_flat_bias_corrected.fits", before);
    std::string path = (deep / "ngc1234_r_0001_flat_bias_corrected").string();
    ASSERT_GT(path.size(), 200u);
    ProgramResult far = run({path, "OBSERVER"});
    EXPECT_EQ(far.exit_status, 0) << far.err;
    EXPECT_EQ(far.out, "OBSERVER = Hubble / " + fixture::rest_of_card(cards[3], "who") + "\n");
}

} // namespace

namespace {

// A keyword that lives only in extensions: show prints nothing, as for an
// absent keyword, and an append still goes to the primary header; both say
// on stderr which extension HDUs hold it.
TEST_F(HdrtweakRun, KeywordsInExtensionsAreNamedOnStderr)
{
    // The file is built with CFITSIO; the "!" prefix makes fits_create_file replace an existing
    // file. CFITSIO calls do nothing once status is nonzero, so the single check after closing
    // covers every call.
    std::string path = (dir / "mef.fits").string();
    int status = 0;
    fitsfile *file = nullptr;
    long axes[2] = {8, 8};
    fits_create_file(&file, ("!" + path).c_str(), &status);
    // An empty primary image, then three 8×8 16-bit extensions; only the first two get EXTNAME and
    // EXPTIME, so the third must not appear in the note.
    fits_create_img(file, SHORT_IMG, 0, nullptr, &status);
    for (const char *name : {"SCI", "ERR", ""}) {
        fits_create_img(file, SHORT_IMG, 2, axes, &status);
        if (name[0] != '\0') {
            fits_write_key(file, TSTRING, "EXTNAME", const_cast<char *>(name), "", &status);
            double exptime = 30.0;
            fits_write_key(file, TDOUBLE, "EXPTIME", &exptime, "s", &status);
        }
        std::vector<short> pixels(64, 7);
        fits_write_img(file, TSHORT, 1, 64, pixels.data(), &status);
    }
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0);

    // The note lists HDU numbers counted from the primary as 0, each with its EXTNAME in
    // parentheses.
    const std::string note = "hdrtweak: note: EXPTIME is not in the primary header; extension "
                             "HDUs 1 (SCI), 2 (ERR) hold it\n";
    ProgramResult shown = run({"mef.fits", "EXPTIME"});
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err, note);
    // The append goes to the primary header and still prints the same note, so the next show finds
    // EXPTIME = 60 there.
    ProgramResult appended = run({"mef.fits", "EXPTIME", "60"});
    EXPECT_EQ(appended.exit_status, 0);
    EXPECT_EQ(appended.err, note);
    EXPECT_EQ(run({"mef.fits", "EXPTIME"}).out.rfind("EXPTIME = 60", 0), 0u);
    // a keyword in no HDU, and one in the primary header: no note
    EXPECT_EQ(run({"mef.fits", "FILTER"}).err, "");
    EXPECT_EQ(run({"mef.fits", "NAXIS"}).err, "");
}

} // namespace
