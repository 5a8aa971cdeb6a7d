// Batch -s and long strings (the CONTINUE convention): a string too long
// for one card is written as a CONTINUE sequence, and a new value for a
// continued string replaces the whole sequence; CFITSIO reads the string
// back whole, fitsverify passes the file, and CHECKSUM stays valid.
#include "fits_checks.h"
#include "fits_image.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fitsio.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;

using testsupport::hdrtweak;

// The string value of `keyword` and its comment, read by CFITSIO's
// long-string reader.
std::pair<std::string, std::string> long_string(const fs::path &path, const char *keyword)
{
    // CFITSIO calls do nothing once status is nonzero, so a failed open also skips the read, and
    // the value is then reported as "<unread>" instead of a crash.
    int status = 0;
    fitsfile *file = nullptr;
    char *value = nullptr;
    char comment[FLEN_COMMENT] = "";
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_read_key_longstr(file, keyword, &value, comment, &status);
    std::string text = status == 0 && value != nullptr ? value : "<unread>";
    std::string note = comment;
    note.erase(0, note.find_first_not_of(' '));  // CFITSIO keeps a CONTINUE comment's blank
    if (value != nullptr)
        fits_free_memory(value, &status);
    // A fresh status lets the close run even when the open or the read already failed; a close
    // failure is not reported.
    int close_status = 0;
    if (file != nullptr)
        fits_close_file(file, &close_status);
    return {text, note};
}

std::string letters(size_t n)
{
    // Cycles through a to z, so letters(28) is the alphabet followed by "ab"; the result has no
    // quote, so it can go inside a quoted value as it is.
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

std::string doubled(const std::string &text)
{
    // Doubles each quote, as FITS strings require inside quotes: "it's" becomes "it''s". Only the
    // -s argument is doubled; the expected value keeps single quotes.
    std::string out;
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
}

TEST(LongStrings, WrittenAsContinueSequencesAndReadBackWhole)
{
    struct Step {
        std::vector<std::string> set;  // the -s arguments
        const char *keyword;
        std::string value, comment;    // as CFITSIO then reads them
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    // 120 letters plus the 6 characters of "'s end" make 126; adding letters(54) gives the
    // 180-character value used below.
    const std::string quoted = letters(120) + "'s end";
    // 69 characters cannot fit one card: 8 for the keyword, 2 for "= ", 2 quotes and 69 give 81 of
    // 80 columns. The OBJECT cases expect the comment "c" that the written image's OBJECT card
    // carries.
    const Case cases[] = {
        {"a new keyword, 69 characters", {{{"NOTE='" + letters(69) + "'"}, "NOTE", letters(69), ""}}},
        {"a new keyword, 180 characters with a quote, and a comment",
         {{{"NOTE='" + doubled(quoted + letters(54)) + "' / a long note"}, "NOTE",
           quoted + letters(54), "a long note"}}},
        {"a string card given 180 characters keeps its comment",
         {{{"OBJECT=" + letters(180)}, "OBJECT", letters(180), "c"}}},
        {"a continued string replaced by a short one",
         {{{"OBJECT=" + letters(150)}, "OBJECT", letters(150), "c"},
          {{"OBJECT=M 33"}, "OBJECT", "M 33", "c"}}},
        {"a continued string replaced by a longer one that grows the header",
         {{{"OBJECT=" + letters(150)}, "OBJECT", letters(150), "c"},
          {{"OBJECT=" + letters(3000) + " / now long"}, "OBJECT", letters(3000), "now long"}}},
    };
    // Each case starts from a fresh checksummed 16 by 16 image, so no case sees another's edits.
    for (const Case &c : cases) {
        ScratchDir dir;
        testsupport::ImageShape shape;
        shape.nx = shape.ny = 16;
        shape.checksum = true;
        ASSERT_EQ(testsupport::write_image(dir / "img.fits",
                                           {testsupport::str("OBJECT", "M31")}, shape),
                  0);
        // Steps run in order on the same file, and each is read back right after its run, so a
        // short value that follows a long one shows that the whole earlier sequence was replaced.
        for (const Step &step : c.steps) {
            std::vector<std::string> args;
            for (const std::string &set : step.set)
                args.insert(args.end(), {"-s", set});
            args.push_back("img.fits");
            ProgramResult r = hdrtweak(dir.path(), args);
            ASSERT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
            auto [value, comment] = long_string(dir / "img.fits", step.keyword);
            EXPECT_EQ(value, step.value) << c.what;
            EXPECT_EQ(comment, step.comment) << c.what;
        }
        // These checks run once, after the last step: the LONGSTRN card must be present and both
        // checksum verdicts must be 1.
        std::string header = slurp(dir / "img.fits");
        EXPECT_NE(header.find("LONGSTRN= 'OGIP 1.0'"), std::string::npos) << c.what;
        testsupport::ChecksumVerdict verdict = testsupport::verify_checksums(dir / "img.fits");
        EXPECT_EQ(verdict.hdu, 1) << c.what;
        EXPECT_EQ(verdict.data, 1) << c.what;
        // fitsverify is checked only when installed, so the test still runs without it.
        if (testsupport::fitsverify_installed()) {
            EXPECT_TRUE(testsupport::fitsverify_ok(dir / "img.fits"))
                << c.what << ": " << testsupport::fitsverify_summary(dir / "img.fits");
        }
    }
}

TEST(LongStrings, ClassicModeKeepsItsLimits)
{
    ScratchDir dir;
    testsupport::ImageShape shape;
    ASSERT_EQ(testsupport::write_image(dir / "img.fits", {testsupport::str("OBJECT", "M31")}, shape),
              0);
    const std::string before = slurp(dir / "img.fits");
    // Classic mode, with the field and value after the file, is given 80 letters; the run must
    // fail with exit 1 and leave every byte of the file unchanged.
    ProgramResult r = hdrtweak(dir.path(), {"img.fits", "OBJECT", letters(80)});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(slurp(dir / "img.fits") == before);
}

} // namespace
