// CHECKSUM stays valid through every kind of edit of a checksummed image,
// as CFITSIO and fitsverify read it; a CHECKSUM that was already wrong is
// left alone.
#include "fits_checks.h"
#include "fits_image.h"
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

// Runs the hdrtweak binary with its working directory set to `cwd`, so that a bare name such as
// "img.fits" in `args` refers to the scratch directory's copy.
ProgramResult run_in(const fs::path &cwd, const std::vector<std::string> &args)
{
    testsupport::RunOptions options;
    options.cwd = cwd;
    return testsupport::run_program(HDRTWEAK_BINARY, args, options);
}

// A checksummed 64x64 image; `full` puts END in the last slot of its block.
void make_checksummed(const fs::path &path, bool full, bool with_datasum)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = 64;
    shape.checksum = true;
    // With 35 cards before END, END is card 36, and 36 × 80 = 2880 bytes fills the first block
    // exactly, so any appended card must push the header into a second 2880-byte block.
    shape.cards_before_end = full ? 35 : 0;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("OBJECT", "M31"),
                                              testsupport::num("EXPTIME", "30"),
                                              testsupport::str("HIERARCH ESO DET CHIP NAME",
                                                               "CCD1")},
                                       shape),
              0);
    // Without DATASUM the image still carries CHECKSUM, which lets each edit case be checked again
    // with the data sum absent.
    if (!with_datasum) {
        ASSERT_EQ(testsupport::drop_datasum(path), 0);
    }
    // The fixture must verify before any edit, so that a later failure can be put down to the edit
    // alone.
    auto verdict = testsupport::verify_checksums(path);
    ASSERT_EQ(verdict.hdu, 1) << path;
}

struct EditCase {
    const char *what;
    bool full_header;
    std::vector<std::string> args;  // after the file name
    // The name as CFITSIO looks it up, which is why the HIERARCH case is read back as "ESO DET
    // CHIP NAME" without its prefix.
    const char *keyword;            // read back with CFITSIO
    // The value in its raw card form: a quote doubled inside a string ('O''Brien') and a short
    // string padded to eight characters ('CCD2    ').
    std::string expected_value;
};

TEST(Checksum, EveryEditKeepsItValid)
{
    if (!testsupport::fitsverify_installed())
        GTEST_SKIP() << "fitsverify, one of the judges here, is not installed (Debian package "
                        "fitsverify; make check installs it)";
    // Only the last case has a full header, so it alone takes the path where the header grows by a
    // block; the others rewrite or append within the first block.
    const EditCase cases[] = {
        {"string rewrite", false, {"object", "O'Brien"}, "OBJECT", "'O''Brien'"},
        {"plain rewrite", false, {"exptime", "60"}, "EXPTIME", "60"},
        {"HIERARCH rewrite", false, {"HIERARCH ESO DET CHIP NAME", "CCD2"},
         "ESO DET CHIP NAME", "'CCD2    '"},
        {"append in the block", false, {"observer", "'Hubble'"}, "OBSERVER", "'Hubble'"},
        {"append that grows the header", true, {"filter", "'V'"}, "FILTER", "'V'"},
    };
    // Each of the five cases runs once with DATASUM and once without, each in a fresh scratch
    // directory, so no run sees another's output.
    for (bool with_datasum : {true, false}) {
        for (const EditCase &c : cases) {
            std::string what = std::string(c.what) + (with_datasum ? "" : " (no DATASUM)");
            ScratchDir dir;
            make_checksummed(dir / "img.fits", c.full_header, with_datasum);
            std::string datasum_before = testsupport::key_text(dir / "img.fits", "DATASUM");
            // The file name comes first, and the case's keyword and value follow it.
            std::vector<std::string> args = {"img.fits"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ProgramResult r = run_in(dir.path(), args);
            EXPECT_EQ(r.exit_status, 0) << what << r.err;
            EXPECT_EQ(r.err, "") << what;
            EXPECT_EQ(testsupport::key_text(dir / "img.fits", c.keyword), c.expected_value) << what;
            auto verdict = testsupport::verify_checksums(dir / "img.fits");
            EXPECT_EQ(verdict.hdu, 1) << what;
            EXPECT_EQ(verdict.data, with_datasum ? 1 : 0) << what;
            // A header edit, even one that adds a block, must leave the data sum's card exactly as
            // it was.
            EXPECT_EQ(testsupport::key_text(dir / "img.fits", "DATASUM"), datasum_before) << what;
            EXPECT_TRUE(testsupport::fitsverify_ok(dir / "img.fits"))
                << what << ": " << testsupport::fitsverify_summary(dir / "img.fits");
        }
    }
}

// A header changed behind CHECKSUM's back: the edit goes on, CHECKSUM keeps
// its bytes, and one warning line says so.
TEST(Checksum, AlreadyWrongIsLeftAloneWithAWarning)
{
    ScratchDir dir;
    make_checksummed(dir / "img.fits", false, true);
    std::string bytes = slurp(dir / "img.fits");
    // Spoils the header under a valid CHECKSUM: the new text has the same five bytes, so no card
    // moves and only the checksum stops matching.
    size_t object = bytes.find("'M31'");
    ASSERT_NE(object, std::string::npos);
    bytes.replace(object, 5, "'M32'");
    spit(dir / "img.fits", bytes);
    // The offset is taken from the spoiled bytes, and it still holds afterwards because rewriting
    // EXPTIME in place moves no card.
    size_t checksum_card = bytes.find("CHECKSUM= ");
    ASSERT_NE(checksum_card, std::string::npos);

    ProgramResult r = run_in(dir.path(), {"img.fits", "exptime", "60"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "hdrtweak: warning: CHECKSUM of img.fits did not verify before this "
                     "edit; it is left as it was\n");
    std::string after = slurp(dir / "img.fits");
    // 80 bytes is one card, so this checks that the whole CHECKSUM card, comment included, is
    // untouched.
    EXPECT_EQ(after.substr(checksum_card, 80), bytes.substr(checksum_card, 80));
    EXPECT_EQ(testsupport::key_text(dir / "img.fits", "EXPTIME"), "60");
    // The header still fails to verify, which shows that CHECKSUM was not recomputed over the
    // spoiled header.
    EXPECT_EQ(testsupport::verify_checksums(dir / "img.fits").hdu, -1);
}

// Show mode and headers without CHECKSUM are untouched by all this.
TEST(Checksum, NoChecksumNoChangeBeyondTheCard)
{
    ScratchDir dir;
    ASSERT_EQ(testsupport::write_image(dir / "img.fits", {testsupport::num("EXPTIME", "30")}), 0);
    std::string before = slurp(dir / "img.fits");
    ProgramResult r = run_in(dir.path(), {"img.fits", "exptime", "60"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    std::string after = slurp(dir / "img.fits");
    // Rewriting in place keeps every card where it was, so the same offset splits both files; only
    // the 80 bytes of the EXPTIME card may differ.
    size_t card = before.find("EXPTIME =");
    EXPECT_TRUE(after.substr(0, card) == before.substr(0, card));
    EXPECT_TRUE(after.substr(card + 80) == before.substr(card + 80));
}

} // namespace
