// CHECKSUM stays valid through obsfix's update of checksummed images, as
// CFITSIO and fitsverify read them; one that was already wrong is left
// alone with a warning.
#include "fits_checks.h"
#include "fits_image.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::num;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

// Runs obsfix with no arguments and with dir as its working directory, so it reads the
// list_all.dat the test writes there and each name in that list resolves inside dir.
ProgramResult run_in(const fs::path &dir)
{
    testsupport::RunOptions options;
    options.cwd = dir;
    return testsupport::run_program(OBSFIX_BINARY, {}, options);
}

// One image of the batch: its header keys, how many filler cards go before END, whether DATASUM is
// kept, the status obsfix must print for it and the DATE-OBS text expected afterwards.
struct Case {
    const char *name;
    std::vector<testsupport::Key> keys;
    int cards_before_end;  // 35: the header must grow to take DATE-OBS
    bool with_datasum;
    int status;
    const char *date_obs;
};

TEST(ObsfixChecksum, EveryUpdateKeepsItValid)
{
    if (!testsupport::fitsverify_installed())
        GTEST_SKIP() << "fitsverify, one of the judges here, is not installed (Debian package "
                        "fitsverify; make check installs it)";
    const std::vector<testsupport::Key> computed = {
        str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"), num("READTIME", "1.0E-05"),
        str("FRAME", "x")};
    // The rows cover the DATE-BEG, computed and DATE rules, an existing DATE-OBS that is
    // overwritten, headers that must grow, images without DATASUM, and a failure that comes after
    // DATE-OBS has been written.
    const Case cases[] = {
        {"date_beg.fits", {str("DATE", "2016-01-01T00:00:00"), str("DATE-BEG", "2016-01-01T00:00:01")},
         0, true, 0, "2016-01-01T00:00:01"},
        {"computed.fits", computed, 0, true, 0, "2015-01-10T00:08:48"},
        {"computed_no_datasum.fits", computed, 0, false, 0, "2015-01-10T00:08:48"},
        {"date.fits", {str("DATE", "2013-11-20T03:30:00"), str("DATE-OBS", "old")}, 0, true, 0,
         "2013-11-20T03:30:00"},
        {"grows.fits", {str("DATE", "2013-11-20T03:30:00")}, 35, true, 0, "2013-11-20T03:30:00"},
        {"grows_no_datasum.fits", {str("DATE", "2013-11-20T03:30:00")}, 35, false, 0,
         "2013-11-20T03:30:00"},
        // DATE-OBS written, then FRAME found missing: the header changed all the same
        {"no_frame.fits", {str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"),
                           num("READTIME", "1.0E-05")},
         0, true, KEY_NO_EXIST, "2015-01-10T00:08:48"},
    };
    ScratchDir dir;
    std::string list;
    std::vector<std::string> datasums;
    for (const Case &c : cases) {
        testsupport::ImageShape shape;
        shape.nx = shape.ny = 64;
        shape.checksum = true;
        shape.cards_before_end = c.cards_before_end;
        // A 64 by 64 image is written with CHECKSUM, so each row starts from a header whose
        // checksum is current.
        ASSERT_EQ(testsupport::write_image(dir / c.name, c.keys, shape), 0) << c.name;
        if (!c.with_datasum) {
            // With DATASUM dropped, only CHECKSUM is left to keep valid, which checks the header
            // path on its own.
            ASSERT_EQ(testsupport::drop_datasum(dir / c.name), 0);
        }
        // Every input must verify before the run, so a checksum that fails afterwards can only
        // come from obsfix's update.
        ASSERT_EQ(testsupport::verify_checksums(dir / c.name).hdu, 1) << c.name;
        // obsfix changes only the header, so each DATASUM text is recorded here and must come back
        // identical after the run.
        datasums.push_back(testsupport::key_text(dir / c.name, "DATASUM"));
        list += std::string(c.name) + "\n";
    }
    spit(dir / "list_all.dat", list);
    ProgramResult r = run_in(dir.path());
    EXPECT_EQ(r.exit_status, 0);
    std::string expected_out;
    for (const Case &c : cases)
        expected_out += "./obsfix file=" + std::string(c.name) + " status=" + std::to_string(c.status) + "\n";
    EXPECT_EQ(r.out, expected_out);
    // All inputs verified beforehand, so any CHECKSUM warning at all would be wrong here.
    EXPECT_EQ(r.err.find("CHECKSUM"), std::string::npos) << r.err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        fs::path path = dir / c.name;
        EXPECT_EQ(testsupport::key_text(path, "DATE-OBS"), "'" + std::string(c.date_obs) + "'") << c.name;
        auto verdict = testsupport::verify_checksums(path);
        EXPECT_EQ(verdict.hdu, 1) << c.name;
        // The data verdict is expected to be 0 for the rows whose DATASUM was dropped, and 1
        // otherwise.
        EXPECT_EQ(verdict.data, c.with_datasum ? 1 : 0) << c.name;
        EXPECT_EQ(testsupport::key_text(path, "DATASUM"), datasums[i]) << c.name;
        // fitsverify gives a second verdict, independent of CFITSIO's verify_checksums.
        EXPECT_TRUE(testsupport::fitsverify_ok(path)) << c.name << ": " << testsupport::fitsverify_summary(path);
    }
}

TEST(ObsfixChecksum, AlreadyWrongIsLeftAloneWithAWarning)
{
    ScratchDir dir;
    testsupport::ImageShape shape;
    shape.checksum = true;
    ASSERT_EQ(testsupport::write_image(dir / "img.fits",
                                       {str("DATE", "2013-11-20T03:30:00"), str("OBJECT", "M31")},
                                       shape),
              0);
    std::string bytes = slurp(dir / "img.fits");
    // The edit keeps the same length, so no card moves, but it leaves CHECKSUM stale for the
    // header that is now on disk.
    bytes.replace(bytes.find("'M31'"), 5, "'M32'");
    spit(dir / "img.fits", bytes);
    // This offset is taken from the edited bytes, and the CHECKSUM card is expected at the same
    // offset after the run.
    size_t checksum_card = bytes.find("CHECKSUM= ");
    spit(dir / "list_all.dat", "img.fits\n");
    ProgramResult r = run_in(dir.path());
    EXPECT_EQ(r.out, "./obsfix file=img.fits status=0\n");
    EXPECT_EQ(r.err, "obsfix: img.fits: CHECKSUM did not verify before this update; it is left as "
                     "it was\n");
    // The 80-byte CHECKSUM card must be byte for byte as it was, since obsfix leaves a checksum
    // that was already wrong alone.
    EXPECT_EQ(slurp(dir / "img.fits").substr(checksum_card, 80), bytes.substr(checksum_card, 80));
    // DATE-OBS is still written even though the checksum was left as it was.
    EXPECT_EQ(testsupport::key_text(dir / "img.fits", "DATE-OBS"), "'2013-11-20T03:30:00'");
}

} // namespace
