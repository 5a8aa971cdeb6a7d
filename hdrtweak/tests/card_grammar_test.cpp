// Cards as the standard and archive readers read them, the same in show
// mode, in the table and in edits: HIERARCH names in any case, blank
// keywords as commentary, a damaged END card that still ends the header,
// and NaN or Inf never written.
#include "fits_fixture.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

using testsupport::hdrtweak;

const std::vector<std::string> archive_cards = {
    "BITPIX  =                    8",
    "NAXIS   =                    0",
    "HIERARCH abcdefghi = 10",
    "HIERARCH key.META_4='calFileVersion'",
    "HIERARCH WeirdCard.~!@#_^$%& = 'The value' / a comment",
    "               / EXPOSURE INFORMATION",
    "EXPTIME =                   30",
};

TEST(CardGrammar, ShowAndTableReadEachCardAlike)
{
    struct Case {
        const char *field;
        const char *shown;  // show mode's line
        const char *cell;   // the table's cell
    };
    const Case cases[] = {
        {"HIERARCH abcdefghi", "HIERARCH abcdefghi = 10\n", "10"},
        {"HIERARCH ABCDEFGHI", "HIERARCH abcdefghi = 10\n", "10"},
        {"HIERARCH key.META_4", "HIERARCH key.META_4 = calFileVersion\n", "calFileVersion"},
        // a comment runs to the end of the card, as show mode always gave it
        {"HIERARCH WeirdCard.~!@#_^$%&",
         "HIERARCH WeirdCard.~!@#_^$%& = The value / a comment                          \n",
         "The value"},
        // a blank keyword's text from column 9, as written
        {"", "               / EXPOSURE INFORMATION\n", "       / EXPOSURE INFORMATION"},
    };
    ScratchDir dir;
    spit(dir / "img.fits", fixture::fits(archive_cards));
    for (const Case &c : cases) {
        ProgramResult shown = hdrtweak(dir.path(), {"img.fits", c.field});
        EXPECT_EQ(shown.out, c.shown) << "show " << c.field;
        ProgramResult table = hdrtweak(dir.path(), {"-k", std::string(c.field).empty() ? " " : c.field,
                                                    "img.fits"});
        std::string row = table.out.substr(table.out.find('\n') + 1);
        EXPECT_EQ(row, std::string("img.fits\t") + c.cell + "\n") << "-k " << c.field;
    }
}

TEST(CardGrammar, AHierarchNameInAnyCaseIsRewrittenNotAppended)
{
    ScratchDir dir;
    spit(dir / "img.fits", fixture::fits(archive_cards));
    ProgramResult r = hdrtweak(dir.path(), {"img.fits", "HIERARCH abcdefghi", "11"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string after = slurp(dir / "img.fits");
    EXPECT_EQ(after.find("HIERARCH ABCDEFGHI"), std::string::npos) << "a second card appended";
    EXPECT_EQ(hdrtweak(dir.path(), {"img.fits", "HIERARCH ABCDEFGHI"}).out,
              "HIERARCH abcdefghi = 11\n");
    ProgramResult batch = hdrtweak(dir.path(), {"-s", "HIERARCH ABCDEFGHI=12", "img.fits"});
    EXPECT_EQ(batch.exit_status, 0) << batch.err;
    EXPECT_EQ(hdrtweak(dir.path(), {"img.fits", "HIERARCH abcdefghi"}).out,
              "HIERARCH abcdefghi = 12\n");
}

// "END$%&%^*%*" ends the header for archive readers: NAXIS1 after it is
// in no mode's header.
TEST(CardGrammar, ADamagedEndCardEndsTheHeaderInEveryMode)
{
    ScratchDir dir;
    spit(dir / "img.fits", fixture::fits({"BITPIX  =                    8",
                                          "NAXIS   =                    0", "END$%&%^*%*",
                                          "NAXIS1  =                    5"}));
    EXPECT_EQ(hdrtweak(dir.path(), {"img.fits", "NAXIS1"}).out, "");
    ProgramResult table = hdrtweak(dir.path(), {"-k", "NAXIS1", "--format=json", "img.fits"});
    EXPECT_NE(table.out.find("\"NAXIS1\": null"), std::string::npos) << table.out;
}

TEST(CardGrammar, NaNAndInfAreNeverWritten)
{
    for (const char *value : {"NaN", "nan", "Inf", "-inf", "+Infinity"}) {
        ScratchDir dir;
        const std::string before = fixture::fits(archive_cards);
        spit(dir / "img.fits", before);
        for (const std::vector<std::string> &args :
             // A value that starts with "-" and no digit follows "--".
             {std::vector<std::string>{"--", "img.fits", "EXPTIME", value},
              {"--", "img.fits", "NEWKEY", value},
              {"-s", std::string("EXPTIME=") + value, "img.fits"},
              {"-s", std::string("NEWKEY=") + value, "img.fits"}}) {
            ProgramResult r = hdrtweak(dir.path(), args);
            EXPECT_EQ(r.exit_status, 1) << value;
            EXPECT_NE(r.err.find("NaN or Inf"), std::string::npos) << r.err;
            EXPECT_EQ(slurp(dir / "img.fits"), before) << value;
        }
    }
}

} // namespace
