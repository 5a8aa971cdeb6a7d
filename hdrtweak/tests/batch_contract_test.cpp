// What a scheduler's task needs of hdrtweak: edits done again as the man
// page says, and shares (--shard) of files and lists together.
#include "fits_image.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

class HdrtweakBatchContract : public ::testing::Test {
protected:
    ScratchDir dir;

    // `count` images img0.fits ... with DATE.
    void make_images(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(testsupport::write_image(dir / ("img" + std::to_string(i) + ".fits"),
                                               {str("DATE", "2016-03-01T21:14:05"),
                                                str("FRAME", "x")}),
                      0);
    }
    ProgramResult run(const char *binary, const std::vector<std::string> &args)
    {
        testsupport::RunOptions options;
        options.cwd = dir.path();
        return testsupport::run_program(binary, args, options);
    }
};

// hdrtweak's batch edits: a set or a delete done twice leaves the file as
// once (a delete of a keyword already gone says so: exit status 1); a
// HISTORY or COMMENT done twice is there twice.  The man page says which.
TEST_F(HdrtweakBatchContract, EditsAgainAsTheManPageSaysAndSharesOfFilesAndLists)
{
    make_images(1);
    struct Case {
        std::vector<std::string> edit;
        bool same_after_twice;
        int second_status;
    } cases[] = {
        {{"-s", "EXPTIME=30"}, true, 0},
        {{"-s", "FRAME=M31"}, true, 0},
        {{"-d", "FRAME"}, true, 1},
        {{"--history", "checked"}, false, 0},
        {{"--comment", "seen"}, false, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(testsupport::write_image(dir / "img0.fits", {str("FRAME", "x")}), 0);
        std::vector<std::string> args = c.edit;
        args.push_back("img0.fits");
        ASSERT_EQ(run(HDRTWEAK_BINARY, args).exit_status, 0) << c.edit[1];
        std::string once = slurp(dir / "img0.fits");
        EXPECT_EQ(run(HDRTWEAK_BINARY, args).exit_status, c.second_status) << c.edit[1];
        EXPECT_EQ(slurp(dir / "img0.fits") == once, c.same_after_twice) << c.edit[1];
    }
    // Its table's shares, over files and lists together.
    make_images(5);
    spit(dir / "rest.list", "img3.fits\nimg4.fits\n");
    std::string shares;
    for (const char *share : {"1/2", "2/2"})
        shares += run(HDRTWEAK_BINARY, {"-k", "DATE", "--shard", share, "img0.fits", "img1.fits",
                                        "img2.fits", "@rest.list"})
                      .out;
    EXPECT_EQ(shares, "FILE\tDATE\nimg0.fits\t2016-03-01T21:14:05\nimg2.fits\t2016-03-01T21:14:05\n"
                      "img4.fits\t2016-03-01T21:14:05\n"
                      "FILE\tDATE\nimg1.fits\t2016-03-01T21:14:05\nimg3.fits\t2016-03-01T21:14:05\n");
}

} // namespace
