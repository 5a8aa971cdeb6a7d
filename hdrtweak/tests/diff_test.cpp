// --diff: headers compared keyword by keyword (a table of cases, each a
// pair of headers and the rows expected), files and HDUs on one side
// only, and the exit status.
#include "fits_fixture.h"
#include "programs.h"
#include "run_program.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::sorted_rows;
using testsupport::spit;

using testsupport::hdrtweak;

// Always the first line of output, so a diff with no differences prints exactly this row.
const std::string header_row = "FILE\tHDU\tKEYWORD\tCHANGE\tA\tB\n";

// Takes the cards by value, so each case's list is copied before BITPIX and NAXIS are put in front
// of it.
std::vector<std::string> with_layout(std::vector<std::string> cards)
{
    cards.insert(cards.begin(), {"BITPIX  =                    8", "NAXIS   =                    0"});
    return cards;
}

TEST(Diff, KeywordsAreMatchedByNameAndOccurrenceNeverByPosition)
{
    // Both strings join with their CONTINUE cards into the same text: "…goes on and on and on" + "
    // and on." equals "…goes on" + " and on and on and on.", so a different split must not count
    // as a difference.
    const std::string long_a = "LONG    = 'a string long enough for two cards, which goes on and on and on&'";
    const std::string long_b1 = "LONG    = 'a string long enough for two cards, which goes on&'";
    struct Case {
        const char *what;
        std::vector<std::string> a, b;
        std::vector<std::string> extra_args;
        // Empty when the two headers count as equal, which also makes 0 the expected exit status.
        std::string rows;  // after the header row
    } cases[] = {
        {"one card inserted in the middle", {"A       = 1", "B       = 2", "C       = 3"},
         {"A       = 1", "NEW     = 5", "B       = 2", "C       = 3"}, {},
         "a.fits\t0\tNEW\tonly-b\t\t5\n"},
        {"one card removed", {"A       = 1", "B       = 2", "C       = 3"},
         {"A       = 1", "C       = 3"}, {}, "a.fits\t0\tB\tonly-a\t2\t\n"},
        {"reordered", {"A       = 1", "B       = 2", "C       = 3"},
         {"C       = 3", "A       = 1", "B       = 2"}, {}, ""},
        {"a repeated keyword, its second card changed", {"X       = 1", "Y       = 0", "X       = 2"},
         {"X       = 1", "X       = 3", "Y       = 0"}, {}, "a.fits\t0\tX\tvalue\t2\t3\n"},
        {"a card inserted before a repeated keyword's others", {"X       = 1", "X       = 2"},
         {"X       = 0", "X       = 1", "X       = 2"}, {}, "a.fits\t0\tX\tonly-b\t\t0\n"},
        {"commentary added between",
         {"HISTORY first", "HISTORY second"}, {"HISTORY first", "HISTORY inserted", "HISTORY second"},
         {}, "a.fits\t0\tHISTORY\tcommentary\t\tinserted\n"},
        {"commentary in another order",
         {"HISTORY first", "HISTORY second"}, {"HISTORY second", "HISTORY first"}, {},
         "a.fits\t0\tHISTORY\tcommentary\tsecond\t\na.fits\t0\tHISTORY\tcommentary\t\tsecond\n"},
        {"numbers spelled differently",
         {"R       = 1.0", "S       = 1", "T       = 1.5D2", "U       = -0.0"},
         {"R       = 1.00", "S       = 1.0", "T       = 150.0", "U       = 0"}, {}, ""},
        {"a real that differs", {"R       = 1.0"}, {"R       = 1.05"}, {},
         "a.fits\t0\tR\tvalue\t1.0\t1.05\n"},
        {"... within --tolerance", {"R       = 1.0"}, {"R       = 1.05"}, {"--tolerance=0.1"}, ""},
        {"strings: trailing blanks do not count, leading ones do",
         {"S       = 'abc     '", "T       = 'abc'"}, {"S       = 'abc'", "T       = ' abc'"}, {},
         "a.fits\t0\tT\tvalue\tabc\t abc\n"},
        {"a comment", {"A       = 1 / one"}, {"A       = 1 / uno"}, {},
         "a.fits\t0\tA\tcomment\tone\tuno\n"},
        {"... --ignore-comments", {"A       = 1 / one"}, {"A       = 1 / uno"},
         {"--ignore-comments"}, ""},
        {"-x with wildcards, counts included",
         {"DATE    = '2020-01-01'", "DATE-OBS= '2019-01-01'", "A       = 1"},
         {"A       = 1", "DATE    = '2021-01-01'"}, {"-x", "dat*"}, ""},
        {"HIERARCH", {"HIERARCH ESO DET DIT = 1.0"}, {"HIERARCH  ESO DET DIT = 2.0"}, {},
         "a.fits\t0\tHIERARCH ESO DET DIT\tvalue\t1.0\t2.0\n"},
        {"a long string split otherwise",
         {long_a, "CONTINUE  ' and on.'"},
         {long_b1, "CONTINUE  ' and on and on and on.'"}, {}, ""},
        {"a long string that differs", {long_a, "CONTINUE  ' and on.'"},
         {long_a, "CONTINUE  ' and off.'"}, {},
         "a.fits\t0\tLONG\tvalue\ta string long enough for two cards, which goes on and on and "
         "on and on.\ta string long enough for two cards, which goes on and on and on and off.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The same file name sits in two directories, and the directories are compared, so each
        // row's FILE column shows the relative name "a.fits".
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        spit(dir / "a" / "a.fits", fixture::fits(with_layout(c.a)));
        spit(dir / "b" / "a.fits", fixture::fits(with_layout(c.b)));
        std::vector<std::string> args = {"--diff", "a", "b"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_EQ(r.out, header_row + c.rows);
        // Exit status 0 means no rows after the header, and 1 means at least one difference.
        EXPECT_EQ(r.exit_status, c.rows.empty() ? 0 : 1) << r.err;
    }
}

TEST(Diff, FilesAndHdusOnOneSideOnlyAreRows)
{
    ScratchDir dir;
    fs::create_directories(dir / "a" / "night");
    fs::create_directories(dir / "b" / "night");
    const std::string primary = fixture::fits(with_layout({"EXTEND  =                    T"}));
    const std::string extension =
        fixture::card("XTENSION= 'IMAGE   '") + fixture::card("BITPIX  =                    8") +
        fixture::card("NAXIS   =                    0") + fixture::card("PCOUNT  =                    0") +
        fixture::card("GCOUNT  =                    1") + fixture::card("END");
    std::string padded_extension = extension + std::string(2880 - extension.size(), ' ');
    spit(dir / "a" / "night" / "same.fits", primary);
    spit(dir / "b" / "night" / "same.fits", primary);
    spit(dir / "a" / "night" / "mef.fits", primary);
    // Only b's mef.fits has HDU 1, which must give an only-b row for HDU 1 rather than a
    // comparison of keywords.
    spit(dir / "b" / "night" / "mef.fits", primary + padded_extension);
    spit(dir / "a" / "gone.fits", primary);
    spit(dir / "b" / "new.fits", primary);
    spit(dir / "a" / "night.fits", primary);
    // A file that does not parse yields an "unreadable" row, and it lifts the exit status to 2
    // even though ordinary difference rows are present too.
    spit(dir / "b" / "night.fits", "not FITS at all");
    ProgramResult r = hdrtweak(dir.path(), {"--diff", "a", "b"});
    EXPECT_EQ(sorted_rows(r.out), header_row + "gone.fits\t\t\tonly-a\t\t\n"
                                  "new.fits\t\t\tonly-b\t\t\n"
                                  "night.fits\t0\t\tunreadable\t\tdamaged: a header without END "
                                  "before the file ends, or bytes where a header must begin "
                                  "that begin none\n"
                                  "night/mef.fits\t1\t\tonly-b\t\t\n");
    EXPECT_EQ(r.exit_status, 2) << "an unreadable file is trouble";

    // Replaces the damaged file so the runs that follow are not set to status 2 by it.
    spit(dir / "b" / "night.fits", primary);
    EXPECT_EQ(hdrtweak(dir.path(), {"--diff", "a/night/same.fits", "b/night/same.fits"}).exit_status, 0);
    // When two files are compared directly, the FILE column shows the first path as given, not a
    // name relative to a directory.
    EXPECT_EQ(hdrtweak(dir.path(), {"--diff", "a/night/mef.fits", "b/night/mef.fits"}).out,
              header_row + "a/night/mef.fits\t1\t\tonly-b\t\t\n");
    // Each of these is a usage error with status 2: one operand, three operands, a directory
    // against a file, --tolerance without --diff, and a tolerance that is not a number.
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"--diff", "a"},
          std::vector<std::string>{"--diff", "a", "b", "c"},
          std::vector<std::string>{"--diff", "a", "b/night.fits"},
          std::vector<std::string>{"--tolerance=0.1", "a/gone.fits"},
          std::vector<std::string>{"--diff", "a", "b", "--tolerance=x"}}) {
        EXPECT_EQ(hdrtweak(dir.path(), refused).exit_status, 2) << refused.back();
    }
}

} // namespace
