// hdrtweak's command line as users type it: options before, between and
// after the files, "--", negative values, unknown options and --help
// anywhere; each row's exit status and what became of the file, byte for
// byte.  And every option of the table named in --help, the manual page
// and the README.
#include "fits_fixture.h"
#include "options.h"
#include "option_docs.h"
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

const std::vector<std::string> cards = {
    "BITPIX  =                    8",
    "NAXIS   =                    0",
    "EXTEND  =                    T",
    "DEC     =                 12.5 / declination",
};

enum class File { unchanged, changed };

TEST(HdrtweakCommandLine, OptionsStandAnywhere)
{
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        File file;
        const char *card;  // a card the file then holds, or "" (stdout for a show)
    } cases[] = {
        {{"-s", "X=1", "m.fits"}, 0, File::changed, "X       = 1"},
        {{"m.fits", "-s", "X=1"}, 0, File::changed, "X       = 1"},         // after the file
        {{"m.fits", "-e", "0", "DEC"}, 0, File::unchanged, ""},             // show, -e between
        {{"m.fits", "-e", "1"}, 1, File::unchanged, ""},                   // there is no HDU 1
        {{"m.fits", "DEC", "-30.5"}, 0, File::changed, "DEC     =                -30.5 / declination"},
        {{"m.fits", "DEC", "-5"}, 0, File::changed, "DEC     =                   -5 / declination"},
        // (-foo is no FITS value: it is written as the string it is)
        {{"--", "m.fits", "DEC", "-foo"}, 0, File::changed, "DEC     = '-foo    ' / declination"},
        {{"m.fits", "DEC", "-foo"}, 2, File::unchanged, ""},               // an option, unknown
        {{"-s", "X=1", "--bogus", "m.fits"}, 2, File::unchanged, ""},
        {{"m.fits", "--bogus"}, 2, File::unchanged, ""},
        {{"-s", "X=1", "m.fits", "-e"}, 2, File::unchanged, ""},            // -e lacks its HDU
        {{"-s", "X=1", "m.fits", "--journal", "j.jsonl"}, 0, File::changed, "X       = 1"},
        {{"--dry-run=yes", "--undo", "j.jsonl"}, 2, File::unchanged, ""},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string before = fixture::fits(cards);
        spit(dir / "m.fits", before);
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        ProgramResult r = hdrtweak(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << shown << r.err;
        std::string after = slurp(dir / "m.fits");
        if (c.file == File::unchanged) {
            EXPECT_TRUE(after == before) << shown;
        } else {
            EXPECT_NE(after.find(fixture::card(c.card)), std::string::npos) << shown;
        }
        if (c.exit_status == 2) {
            EXPECT_NE(r.err.find("usage: hdrtweak"), std::string::npos) << shown << r.err;
        }
        // No card of an option's name is ever written.
        EXPECT_EQ(after.find("-E      ="), std::string::npos) << shown;
        EXPECT_EQ(after.find("-S      ="), std::string::npos) << shown;
    }
}

TEST(HdrtweakCommandLine, AJournalNamedAfterTheFilesRecordsTheEdit)
{
    ScratchDir dir;
    spit(dir / "m.fits", fixture::fits(cards));
    const std::string before = slurp(dir / "m.fits");
    ProgramResult r = hdrtweak(dir.path(), {"-s", "X=1", "m.fits", "--journal", "j.jsonl"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir / "j.jsonl"));
    ProgramResult undo = hdrtweak(dir.path(), {"--undo", "j.jsonl"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_TRUE(slurp(dir / "m.fits") == before);
}

TEST(HdrtweakCommandLine, HelpAnywhereAnswersAndTouchesNothing)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"m.fits", "--help"}, {"-s", "X=1", "m.fits", "--help"},
          {"m.fits", "--bogus", "--help"}, {"m.fits", "DEC", "--help"}}) {
        ScratchDir dir;
        const std::string before = fixture::fits(cards);
        spit(dir / "m.fits", before);
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_EQ(r.exit_status, 0) << args.back();
        EXPECT_EQ(r.out.rfind("usage: hdrtweak", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(slurp(dir / "m.fits") == before);
    }
}

// Every option of the table, in --help, the manual page and the README.
TEST(HdrtweakCommandLine, EveryOptionIsDocumented)
{
    ScratchDir dir;
    std::string help = hdrtweak(dir.path(), {"--help"}).out;
    EXPECT_EQ(testsupport::undocumented_options_in_tree(hdrtweak::option_table,
                                                        hdrtweak::option_count, help,
                                                        FITSTOOLS_SOURCE_DIR, "hdrtweak/hdrtweak.1"),
              std::vector<std::string>{});
}

} // namespace
