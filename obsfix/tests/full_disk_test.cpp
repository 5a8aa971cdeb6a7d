// obsfix on a full disk and under a file-size limit: an image whose header
// must grow comes out repaired or exactly as it was, never cut short, and
// the status line says which.
#include "fits_checks.h"
#include "fits_image.h"
#include "run_program.h"
#include "small_tmpfs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::SmallTmpfs;
using testsupport::slurp;
using testsupport::spit;

// An image whose header is full, so that DATE-OBS needs a new block.
void make_full_header_image(const fs::path &path, long nx, long ny)
{
    testsupport::ImageShape shape;
    shape.nx = nx;
    shape.ny = ny;
    shape.cards_before_end = 35;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("DATE", "2010-01-01T00:00:00")},
                                       shape),
              0);
}

ProgramResult run_obsfix(const fs::path &dir, long file_size_limit = 0)
{
    testsupport::RunOptions options;
    options.cwd = dir;
    if (file_size_limit > 0)
        options.in_child = [file_size_limit] {
            struct rlimit limit = {static_cast<rlim_t>(file_size_limit),
                                   static_cast<rlim_t>(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
    return testsupport::run_program(OBSFIX_BINARY, {}, options);
}

struct DiskCase {
    const char *what;
    long nx, ny;
    long long left_free;  // bytes left free on the 4 MiB file system
};

// The image comes out repaired with status 0, or unchanged with a failure
// explained; either way fitsverify accepts it and nothing else is left.
void expect_whole_outcome(const SmallTmpfs &disk, const std::string &pristine,
                          const std::string &repaired, const ProgramResult &r,
                          const std::string &what)
{
    std::string after = slurp(disk / "img.fits");
    EXPECT_EQ(r.exit_status, 0) << what;
    if (r.out == "./obsfix file=img.fits status=0\n") {
        EXPECT_TRUE(after == repaired) << what;
    } else {
        EXPECT_TRUE(after == pristine) << what << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("obsfix: img.fits: "), std::string::npos) << what;
    }
    EXPECT_TRUE(testsupport::fitsverify_ok((disk / "img.fits").string()))
        << what << ": " << testsupport::fitsverify_summary((disk / "img.fits").string());
    EXPECT_EQ(testsupport::names_in(disk.path()),
              (std::vector<std::string>{"filler", "img.fits", "list_all.dat"}))
        << what;
}

TEST(ObsfixFullDisk, GrowthOnAFullDiskIsWholeOrNotAtAll)
{
    const DiskCase cases[] = {
        // no room for the copy; room for CFITSIO to insert a block in place
        {"1024x768, 96 KiB free", 1024, 768, 96 * 1024},
        // room for a copy of the old size, not for its growth
        {"64x64, 3 pages free", 64, 64, 3 * 4096},
        // room for neither
        {"1024x768, 4 KiB free", 1024, 768, 4096},
    };
    for (const DiskCase &c : cases) {
        testsupport::ScratchDir work;
        make_full_header_image(work / "img.fits", c.nx, c.ny);
        const std::string pristine = slurp(work / "img.fits");
        spit(work / "list_all.dat", "img.fits\n");
        ASSERT_EQ(run_obsfix(work.path()).out, "./obsfix file=img.fits status=0\n");
        const std::string repaired = slurp(work / "img.fits");

        SmallTmpfs disk("4m");
        if (!disk.mounted())
            GTEST_SKIP() << disk.why_not();
        spit(disk / "img.fits", pristine);
        spit(disk / "list_all.dat", "img.fits\n");
        ASSERT_TRUE(disk.leave_free(c.left_free)) << c.what;
        ProgramResult r = run_obsfix(disk.path());
        expect_whole_outcome(disk, pristine, repaired, r, c.what);
        if (c.left_free == 4096) {
            EXPECT_NE(r.err.find("no room to grow its header in place"), std::string::npos)
                << r.err;
        }
    }
}

// A file-size limit (ulimit -f) fails the write instead of killing the run:
// the status line is printed, and the image is as it was.
TEST(ObsfixFullDisk, FileSizeLimitFailsTheWriteNotTheRun)
{
    testsupport::ScratchDir dir;
    make_full_header_image(dir / "img.fits", 64, 64);
    const std::string pristine = slurp(dir / "img.fits");
    spit(dir / "list_all.dat", "img.fits\nnext.fits\n");
    ProgramResult r = run_obsfix(dir.path(), static_cast<long>(pristine.size()) + 1000);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("./obsfix file=img.fits status=106\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("./obsfix file=next.fits status=104\n"), std::string::npos) << r.out;
    EXPECT_TRUE(slurp(dir / "img.fits") == pristine);
    EXPECT_EQ(testsupport::names_in(dir.path()),
              (std::vector<std::string>{"img.fits", "list_all.dat"}));
}

} // namespace
