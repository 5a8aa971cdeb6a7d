// A header that must grow to take DATE-OBS: the file is replaced whole, so
// a run killed at any moment leaves the old file or the repaired one, and a
// full disk or a file-size limit leaves one or the other too.
#include "fits_checks.h"
#include "fits_image.h"
#include "kill_loop.h"
#include "run_program.h"
#include "small_tmpfs.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::SmallTmpfs;
using testsupport::slurp;
using testsupport::spit;

// A 16-bit image of nx * ny pixels whose header is full: END is card 36.
void make_full_header_image(const fs::path &path, long nx, long ny)
{
    testsupport::ImageShape shape;
    shape.nx = nx;
    shape.ny = ny;
    shape.cards_before_end = 35;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("DATE", "2010-01-01T00:00:00", "")},
                                       shape),
              0);
}

pid_t start_obsfix(const fs::path &cwd)
{
    return testsupport::start_program(cwd, {OBSFIX_BINARY});
}

using testsupport::wait_for;

TEST(ObsfixSafeGrowth, KeepsModeLinkAndLeavesNothingBehind)
{
    ScratchDir dir;
    fs::create_directory(dir / "store");
    make_full_header_image(dir / "store" / "real.fits", 64, 64);
    ASSERT_EQ(chmod((dir / "store" / "real.fits").c_str(), 0640), 0);
    fs::create_symlink("store/real.fits", dir / "link.fits");
    spit(dir / "list_all.dat", "link.fits\n");
    testsupport::RunOptions options;
    options.cwd = dir.path();
    auto r = testsupport::run_program(OBSFIX_BINARY, {}, options);
    EXPECT_EQ(r.out, "./obsfix file=link.fits status=0\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.fits"));
    struct stat st;
    ASSERT_EQ(stat((dir / "store" / "real.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 5 * 2880);  // one header block more than the 4 it had
    size_t entries = 0;
    for (auto &entry : fs::directory_iterator(dir / "store")) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// Where no copy can be made beside the file, it is repaired in place as
// before, with a note on stderr.
// The run is an ordinary user's (uid 65534), who owns the image but may
// not write into its directory: root could write anywhere.
TEST(ObsfixSafeGrowth, ReadOnlyDirectoryFallsBackToInPlace)
{
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir / "images");
    make_full_header_image(dir / "images" / "img.fits", 64, 64);
    spit(dir / "list_all.dat", "images/img.fits\n");
    ASSERT_EQ(chmod((dir / "list_all.dat").c_str(), 0644), 0);
    testsupport::RunOptions options;
    options.cwd = dir.path();
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "images").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((dir / "images" / "img.fits").c_str(), 65534, 65534), 0);
        options.in_child = [] { testsupport::become_unprivileged(); };
    }
    ASSERT_EQ(chmod((dir / "images").c_str(), 0555), 0);
    auto r = testsupport::run_program(testsupport::reachable_by_anyone(OBSFIX_BINARY), {}, options);
    ASSERT_EQ(chmod((dir / "images").c_str(), 0755), 0);
    EXPECT_EQ(r.out, "./obsfix file=images/img.fits status=0\n") << r.err;
    EXPECT_NE(r.err.find("growing its header in place"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir / "images" / "img.fits"), 5u * 2880);
}

// Names in the directory other than the ones a test made.
std::vector<std::string> others_in(const fs::path &dir, const std::vector<std::string> &expected)
{
    std::vector<std::string> others;
    for (auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            others.push_back(name);
    }
    return others;
}

// The copy a repair of img.fits works on: a fixed name beside the image.
constexpr char copy_name[] = ".obsfix.img.fits.copy";

TEST(ObsfixSafeGrowth, KilledRunLeavesOldOrNewFileAndAtMostOneCopy)
{
    ScratchDir dir;
    make_full_header_image(dir / "pristine.fits", 4096, 3072);  // 24 MiB of data
    spit(dir / "list_all.dat", "img.fits\n");
    fs::copy_file(dir / "pristine.fits", dir / "img.fits");
    auto start = [&] { return start_obsfix(dir.path()); };
    int wait_status = 0;
    auto whole_run = testsupport::time_one_run(start, &wait_status);
    ASSERT_EQ(WEXITSTATUS(wait_status), 0);
    const std::string repaired = slurp(dir / "img.fits");
    const std::string pristine = slurp(dir / "pristine.fits");
    ASSERT_EQ(repaired.size(), pristine.size() + 2880);

    const std::vector<std::string> ours = {"pristine.fits", "img.fits", "list_all.dat"};
    int old_seen = 0, copies_left = 0;
    auto restore = [&] {
        fs::copy_file(dir / "pristine.fits", dir / "img.fits",
                      fs::copy_options::overwrite_existing);
    };
    auto check = [&](int i) {
        std::string after = slurp(dir / "img.fits");
        EXPECT_TRUE(after == pristine || after == repaired) << "kill " << i;
        old_seen += after == pristine;
        // a killed run leaves at most its one copy, under the fixed name
        std::vector<std::string> others = others_in(dir.path(), ours);
        EXPECT_LE(others.size(), 1u) << "kill " << i;
        if (!others.empty()) {
            EXPECT_EQ(others[0], copy_name) << "kill " << i;
            ++copies_left;
        }
        return after == pristine || after == repaired;
    };
    testsupport::kill_at_spread_moments(50, whole_run, restore, start, check);
    EXPECT_GT(old_seen, 0);
    std::printf("kills: %d left the old file, %d left a copy\n", old_seen, copies_left);

    // one complete run repairs the image and leaves no copy behind
    restore();
    ASSERT_EQ(WEXITSTATUS(wait_for(start_obsfix(dir.path()))), 0);
    EXPECT_TRUE(slurp(dir / "img.fits") == repaired);
    EXPECT_EQ(others_in(dir.path(), ours), std::vector<std::string>{});
}

// A copy that no live run holds goes when the image next grows through a
// copy; one that a live run holds (here, this test) stays untouched.  An
// image updated in place does not look for copies: no name is resolved
// unless a copy is made.
TEST(ObsfixSafeGrowth, StaleCopyGoesLiveCopyStays)
{
    ScratchDir dir;
    make_full_header_image(dir / "img.fits", 16, 16);
    make_full_header_image(dir / "roomy.fits", 16, 16);
    // roomy.fits gets DATE-OBS in a first run, so later runs update it in place
    spit(dir / "list_all.dat", "roomy.fits\n");
    ASSERT_EQ(WEXITSTATUS(wait_for(start_obsfix(dir.path()))), 0);

    spit(dir / copy_name, "left by a killed run");
    spit(dir / "list_all.dat", "roomy.fits\nimg.fits\n");
    ASSERT_EQ(WEXITSTATUS(wait_for(start_obsfix(dir.path()))), 0);
    EXPECT_EQ(others_in(dir.path(), {"img.fits", "roomy.fits", "list_all.dat"}),
              std::vector<std::string>{});

    // held by a live process: left alone (roomy.fits needs no copy, so the
    // run does not wait for it)
    spit(dir / ".obsfix.roomy.fits.copy", "being written");
    int held = open((dir / ".obsfix.roomy.fits.copy").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    spit(dir / "list_all.dat", "roomy.fits\n");
    ASSERT_EQ(WEXITSTATUS(wait_for(start_obsfix(dir.path()))), 0);
    EXPECT_EQ(slurp(dir / ".obsfix.roomy.fits.copy"), "being written");
    close(held);
}

// Two runs at once on the same images: both succeed, every image comes out
// repaired and whole, and nothing else is left in the directory.
TEST(ObsfixSafeGrowth, TwoRunsAtOnceOnTheSameImages)
{
    ScratchDir dir;
    make_full_header_image(dir / "pristine.fits", 1024, 1024);  // 2 MiB of data
    std::string list;
    std::vector<std::string> ours = {"pristine.fits", "list_all.dat"};
    for (int i = 0; i < 4; ++i) {
        std::string name = "img" + std::to_string(i) + ".fits";
        list += name + "\n";
        ours.push_back(name);
    }
    spit(dir / "list_all.dat", list);
    fs::copy_file(dir / "pristine.fits", dir / "img0.fits");
    ASSERT_EQ(WEXITSTATUS(wait_for(start_obsfix(dir.path()))), 0);
    const std::string repaired = slurp(dir / "img0.fits");

    for (int round = 0; round < 5; ++round) {
        for (size_t i = 2; i < ours.size(); ++i)
            fs::copy_file(dir / "pristine.fits", dir / ours[i],
                          fs::copy_options::overwrite_existing);
        pid_t first = start_obsfix(dir.path());
        pid_t second = start_obsfix(dir.path());
        int first_status = wait_for(first), second_status = wait_for(second);
        EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << round;
        EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0) << round;
        for (size_t i = 2; i < ours.size(); ++i)
            EXPECT_TRUE(slurp(dir / ours[i]) == repaired) << round << " " << ours[i];
        EXPECT_EQ(others_in(dir.path(), ours), std::vector<std::string>{}) << round;
    }
}

// On a full disk and under a file-size limit an image whose header must
// grow comes out repaired or exactly as it was, never cut short.
ProgramResult run_obsfix_limited(const fs::path &dir, long file_size_limit = 0)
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
    if (testsupport::fitsverify_installed()) {
        EXPECT_TRUE(testsupport::fitsverify_ok((disk / "img.fits").string()))
            << what << ": " << testsupport::fitsverify_summary((disk / "img.fits").string());
    }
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
        ASSERT_EQ(run_obsfix_limited(work.path()).out, "./obsfix file=img.fits status=0\n");
        const std::string repaired = slurp(work / "img.fits");

        SmallTmpfs disk("4m");
        if (!disk.mounted())
            GTEST_SKIP() << disk.why_not();
        spit(disk / "img.fits", pristine);
        spit(disk / "list_all.dat", "img.fits\n");
        ASSERT_TRUE(disk.leave_free(c.left_free)) << c.what;
        ProgramResult r = run_obsfix_limited(disk.path());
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
    ProgramResult r = run_obsfix_limited(dir.path(), static_cast<long>(pristine.size()) + 1000);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("./obsfix file=img.fits status=106\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("./obsfix file=next.fits status=104\n"), std::string::npos) << r.out;
    EXPECT_TRUE(slurp(dir / "img.fits") == pristine);
    EXPECT_EQ(testsupport::names_in(dir.path()),
              (std::vector<std::string>{"img.fits", "list_all.dat"}));
}

} // namespace
