// hdrtweak killed with SIGKILL at many moments while it grows the header of
// a large file: the file under its name is always the old file or the fully
// grown one, and a later run works.
#include "fits_fixture.h"
#include "kill_loop.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

pid_t start_hdrtweak(const fs::path &cwd, const char *file, const char *field, const char *value)
{
    // Starts the binary without waiting for it and returns its pid, so that the kill loop can send
    // SIGKILL while it runs.
    return testsupport::start_program(cwd, {HDRTWEAK_BINARY, file, field, value});
}

TEST(CrashConsistency, KilledGrowthLeavesOldOrNewFile)
{
    ScratchDir dir;
    // END sits in slot 36, so adding a card needs a new header block, which means copying the
    // whole 24 MiB of data (24 << 20 bytes); that copy lasts long enough for kills to land inside
    // it.
    const std::string pristine =
        fixture::fits(fixture::filler_until_end_at(36), fixture::data_pattern(24u << 20));
    // The expected result: the first 2800 bytes kept, EXPTIME taking END's old slot to finish
    // block one, then a block holding only END padded with blanks, then the data from byte 2880
    // on, so the header is one 2880-byte block longer.
    std::string grown = pristine.substr(0, 2880 - 80) + fixture::card("EXPTIME = 30");
    std::string end_block = fixture::card("END");
    end_block.resize(2880, ' ');
    grown += end_block + pristine.substr(2880);
    spit(dir / "pristine.fits", pristine);

    auto start = [&] { return start_hdrtweak(dir.path(), "img.fits", "exptime", "30"); };
    fs::copy_file(dir / "pristine.fits", dir / "img.fits", fs::copy_options::overwrite_existing);
    int wait_status = 0;
    // One uninterrupted run gives the duration over which the kills are spread, and it shows that
    // the expected bytes are right.
    auto whole_run = testsupport::time_one_run(start, &wait_status);
    ASSERT_EQ(WEXITSTATUS(wait_status), 0);
    ASSERT_TRUE(slurp(dir / "img.fits") == grown);

    int old_seen = 0, new_seen = 0, killed_mid_copy = 0;
    auto restore = [&] {
        fs::copy_file(dir / "pristine.fits", dir / "img.fits",
                      fs::copy_options::overwrite_existing);
    };
    auto check = [&](int i) {
        // A leftover temporary means the kill landed during the copy; it is counted, not failed.
        if (fs::exists(dir / ".hdrtweak.img.fits.copy"))
            ++killed_mid_copy;
        std::string after = slurp(dir / "img.fits");
        bool is_old = after == pristine, is_new = after == grown;
        EXPECT_TRUE(is_old || is_new) << "kill " << i << ": file of " << after.size() << " bytes";
        if (!is_old && !is_new)
            return false;
        (is_old ? old_seen : new_seen)++;

        // a later run completes the change, or appends after it
        testsupport::RunOptions options;
        options.cwd = dir.path();
        // An old file gets the same edit and must then become exactly `grown`; a new file gets an
        // unrelated keyword, because repeating EXPTIME could not show that an append still works.
        auto later = testsupport::run_program(HDRTWEAK_BINARY,
                                              {"img.fits", is_old ? "exptime" : "later",
                                               is_old ? "30" : "1"},
                                              options);
        EXPECT_EQ(later.exit_status, 0) << "kill " << i << ": " << later.err;
        if (is_old) {
            EXPECT_TRUE(slurp(dir / "img.fits") == grown) << "kill " << i;
        }
        return later.exit_status == 0;
    };
    testsupport::kill_at_spread_moments(60, whole_run, restore, start, check);
    RecordProperty("old", old_seen);
    RecordProperty("new", new_seen);
    RecordProperty("killed_mid_copy", killed_mid_copy);
    std::printf("kills: %d left the old file, %d the new one; %d during the copy\n", old_seen,
                new_seen, killed_mid_copy);
    // Both counts must be positive, or the kills never hit the moments the test exists for.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(killed_mid_copy, 0);
    // nothing left behind but, at most, a stale temporary
    for (auto &entry : fs::directory_iterator(dir.path())) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == "pristine.fits" || name == "img.fits" || name == ".hdrtweak.img.fits.copy")
            << name;
    }
}

} // namespace
