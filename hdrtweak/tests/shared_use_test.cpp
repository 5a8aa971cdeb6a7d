// hdrtweak in a directory shared with other users and other runs, and on a
// full disk: planted names are refused and never written into, owners and
// hard links are not changed silently, nothing blocks on a FIFO, and runs
// at once on the same file lose no update.
#include "fault_injection.h"
#include "fits_checks.h"
#include "fits_image.h"
#include "run_program.h"
#include "shared_directory.h"
#include "small_tmpfs.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

constexpr gid_t shared_group = 4242;

// A checksummed image; 35 cards fill the header, so an append must grow it.
void make_image(const fs::path &path, int cards_before_end, long side = 64)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = side;
    shape.checksum = true;
    shape.cards_before_end = cards_before_end;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("OBJECT", "M31")}, shape), 0);
}

ProgramResult run_in(const fs::path &cwd, const std::vector<std::string> &args,
                     std::function<void()> in_child = {})
{
    return testsupport::run_bounded(HDRTWEAK_BINARY, args, cwd, in_child);
}

TEST(HdrtweakSharedUse, NamesPlantedAtTheTemporaryFileAreRefused)
{
    for (const testsupport::Plant &plant : testsupport::plants_at_a_copy_name()) {
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        make_image(dir / "img.fits", 35);
        const std::string pristine = slurp(dir / "img.fits");
        fs::path temporary = dir / ".hdrtweak.img.fits.copy";
        ASSERT_TRUE(plant.make(temporary, dir.path())) << plant.what;
        std::string planted = fs::is_regular_file(temporary) ? slurp(temporary) : "";
        int held = testsupport::hold_lock(temporary);
        ProgramResult r = run_in(dir.path(), {"img.fits", "NEWKEY", "5"});
        if (held >= 0)
            close(held);
        EXPECT_EQ(r.signal, 0) << plant.what;
        EXPECT_EQ(r.exit_status, 1) << plant.what;
        EXPECT_EQ(r.err,
                  "Refusing to use the temporary file, which is not a copy left by this user: "
                  ".hdrtweak.img.fits.copy\nExiting ...\n")
            << plant.what;
        EXPECT_TRUE(slurp(dir / "img.fits") == pristine) << plant.what;
        EXPECT_EQ(testsupport::plant_changes(temporary, dir.path(), planted), "") << plant.what;
    }
}

// A copy of its own left by a killed run beside the file goes; the growth
// succeeds.
TEST(HdrtweakSharedUse, StaleCopiesOfOursAreRemoved)
{
    ScratchDir dir;
    make_image(dir / "img.fits", 35);
    spit(dir / ".hdrtweak.img.fits.copy", "left by a killed run");
    ProgramResult r = run_in(dir.path(), {"img.fits", "NEWKEY", "5"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(testsupport::names_in(dir.path()), std::vector<std::string>{"img.fits"});
    if (testsupport::fitsverify_installed()) {
        EXPECT_TRUE(testsupport::fitsverify_ok((dir / "img.fits").string()));
    }
}

TEST(HdrtweakSharedUse, OwnerAndLinksAreNotChangedSilently)
{
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    make_image(dir / "img.fits", 35);
    const std::string pristine = slurp(dir / "img.fits");
    ASSERT_EQ(chown((dir / "img.fits").c_str(), 0, shared_group), 0);
    ASSERT_EQ(chmod((dir / "img.fits").c_str(), 0664), 0);
    auto group_member = [] { testsupport::become_unprivileged(shared_group); };

    ProgramResult refused = run_in(dir.path(), {"img.fits", "NEWKEY", "5"}, group_member);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err,
              "Refusing to grow the header through a copy: the copy cannot keep the file's "
              "owner and group (--allow-owner-change accepts that): img.fits\nExiting ...\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "img.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(slurp(dir / "img.fits") == pristine);
    // an edit in place keeps the inode, and so the owner: no refusal
    EXPECT_EQ(run_in(dir.path(), {"img.fits", "OBJECT", "M32"}, group_member).exit_status, 0);

    ProgramResult accepted = run_in(
        dir.path(), {"--allow-owner-change", "img.fits", "NEWKEY", "5"}, group_member);
    EXPECT_EQ(accepted.exit_status, 0) << accepted.err;
    ASSERT_EQ(stat((dir / "img.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, shared_group);

    make_image(dir / "linked.fits", 35);
    const std::string linked = slurp(dir / "linked.fits");
    fs::create_hard_link(dir / "linked.fits", dir / "other-name.fits");
    ProgramResult split = run_in(dir.path(), {"linked.fits", "NEWKEY", "5"});
    EXPECT_EQ(split.exit_status, 1);
    EXPECT_EQ(split.err,
              "Refusing to grow the header through a copy: the file has other hard links, "
              "which would keep the old bytes (--allow-owner-change accepts that): "
              "linked.fits\nExiting ...\n");
    EXPECT_TRUE(slurp(dir / "linked.fits") == linked);
}

TEST(HdrtweakSharedUse, NeverBlocksOnAFifoNorEditsItsOwnTemporaryFile)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.fits").c_str(), 0644), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"fifo.fits"}, {"fifo.fits", "OBJECT"},
          {"fifo.fits", "OBJECT", "x"}, {"fifo", "OBJECT", "x"}}) {
        ProgramResult r = run_in(dir.path(), args);
        EXPECT_EQ(r.signal, 0) << args.size();
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(": not a regular file\n"), std::string::npos) << r.err;
    }

    make_image(dir / ".hdrtweak.x.fits.copy", 35);
    const std::string pristine = slurp(dir / ".hdrtweak.x.fits.copy");
    ProgramResult own = run_in(dir.path(), {".hdrtweak.x.fits.copy", "NEWKEY", "5"});
    EXPECT_EQ(own.exit_status, 1);
    EXPECT_EQ(own.err, "Refusing to edit hdrtweak's own temporary file: .hdrtweak.x.fits.copy\n"
                       "Exiting ...\n");
    EXPECT_TRUE(slurp(dir / ".hdrtweak.x.fits.copy") == pristine);
}

// Two runs on the same file at once, each adding its own keyword to a full
// header (so both grow it), from one working directory or from two: both
// keywords land, round after round; so do two rewrites in place.
TEST(HdrtweakSharedUse, RunsAtOnceLoseNoUpdate)
{
    struct Race {
        const char *what;
        int cards_before_end;
        bool two_directories;
        std::vector<std::string> first, second;
        const char *first_card, *second_card;
    };
    const Race races[] = {
        {"two growths, one directory", 35, false, {"KEYA", "1"}, {"KEYB", "2"}, "KEYA    = 1",
         "KEYB    = 2"},
        {"two growths, two directories", 35, true, {"KEYA", "1"}, {"KEYB", "2"}, "KEYA    = 1",
         "KEYB    = 2"},
        {"a growth and a rewrite in place", 35, false, {"KEYA", "1"}, {"OBJECT", "M32"},
         "KEYA    = 1", "OBJECT  = 'M32     '"},
        {"two batches growing, two directories", 35, true, {"-s", "KEYA=1", "--history", "a"},
         {"--comment", "b", "-s", "KEYB=2"}, "KEYA    = 1", "KEYB    = 2"},
        {"a batch in place and a growth", 34, false, {"-d", "OBJECT", "-s", "KEYA=1"},
         {"KEYB", "2"}, "KEYA    = 1", "KEYB    = 2"},
    };
    // Batch edits stand before the file, the field and value after it.
    auto command = [](const fs::path &image, const std::vector<std::string> &args) {
        std::vector<std::string> words = {HDRTWEAK_BINARY, image.string()};
        words.insert(args[0][0] == '-' ? words.begin() + 1 : words.end(), args.begin(),
                     args.end());
        return words;
    };
    for (const Race &race : races) {
        ScratchDir dir, other_cwd;
        make_image(dir / "pristine.fits", race.cards_before_end, 512);
        fs::path image = dir / "img.fits";
        int lost = 0;
        for (int round = 0; round < 30; ++round) {
            fs::copy_file(dir / "pristine.fits", image, fs::copy_options::overwrite_existing);
            std::vector<std::string> first = command(image, race.first);
            std::vector<std::string> second = command(image, race.second);
            pid_t a = testsupport::start_program(dir.path(), first);
            std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
            pid_t b = testsupport::start_program(
                race.two_directories ? other_cwd.path() : dir.path(), second);
            EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(a)), 0) << race.what;
            EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(b)), 0) << race.what;
            std::string after = slurp(image);
            lost += after.find(race.first_card) == std::string::npos ||
                    after.find(race.second_card) == std::string::npos;
            EXPECT_EQ(testsupport::verify_checksums(image.string()).hdu, 1) << race.what;
        }
        EXPECT_EQ(lost, 0) << race.what;
        EXPECT_EQ(testsupport::names_in(dir.path()),
                  (std::vector<std::string>{"img.fits", "pristine.fits"}));
    }
}

// On a full disk the growth fails before the file is touched, and its
// partial temporary file goes.
TEST(HdrtweakSharedUse, GrowthOnAFullDiskLeavesTheFileAsItWas)
{
    testsupport::SmallTmpfs disk("4m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why_not();
    make_image(disk / "img.fits", 35, 1024);
    const std::string pristine = slurp(disk / "img.fits");
    ASSERT_TRUE(disk.leave_free(96 * 1024));
    ProgramResult r = run_in(disk.path(), {"img.fits", "NEWKEY", "5"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error writing/renaming temporary file: .hdrtweak.img.fits.copy: No space left on "
                     "device\nExiting ...\n");
    EXPECT_TRUE(slurp(disk / "img.fits") == pristine);
    EXPECT_EQ(testsupport::names_in(disk.path()),
              (std::vector<std::string>{"filler", "img.fits"}));
}

} // namespace

namespace {

// Listing and showing take no lock; an edit that finds the file locked says
// so once, waits, and then makes its edit.
TEST(HdrtweakSharedUse, EditWaitsForTheLockAndSaysSo)
{
    ScratchDir dir, io;
    make_image(dir / "img.fits", 0);
    int held = testsupport::hold_lock(dir / "img.fits");
    ASSERT_GE(held, 0);
    EXPECT_EQ(run_in(dir.path(), {"img.fits"}).exit_status, 0);
    EXPECT_EQ(run_in(dir.path(), {"img.fits", "OBJECT"}).out.rfind("OBJECT = M31 / c", 0), 0u);

    pid_t pid = testsupport::start_program(dir.path(),
                                            {HDRTWEAK_BINARY, "img.fits", "OBJECT", "M32"},
                                            io / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still waiting
    EXPECT_EQ(slurp(io / "err"),
              "hdrtweak: img.fits: another run is editing this file; waiting for it\n");
    close(held);
    EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(pid)), 0);
    EXPECT_EQ(run_in(dir.path(), {"img.fits", "OBJECT"}).out.rfind("OBJECT = M32 / c", 0), 0u);
}

} // namespace

namespace {

// The copy of a growth lies beside the file, whatever the working
// directory: a read-only working directory (an ordinary user in a
// directory not theirs) does not block a legitimate edit of a file in a
// writable one, and nothing appears in the working directory.
TEST(HdrtweakSharedUse, AGrowthFromAReadOnlyWorkingDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir / "readonly");
    fs::create_directory(dir / "data");
    ASSERT_EQ(chmod((dir / "readonly").c_str(), 0555), 0);
    ASSERT_EQ(chown((dir / "data").c_str(), 65534, 65534), 0);
    make_image(dir / "data" / "img.fits", 35);
    ASSERT_EQ(chown((dir / "data" / "img.fits").c_str(), 65534, 65534), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"../data/img.fits", "NEWKEY", "5"},
          {"-s", "OTHER=6", "../data/img.fits"}}) {
        ProgramResult r = run_in(dir / "readonly", args, [] { testsupport::become_unprivileged(); });
        EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.err;
    }
    std::string after = slurp(dir / "data" / "img.fits");
    EXPECT_NE(after.find("NEWKEY  = 5"), std::string::npos);
    EXPECT_NE(after.find("OTHER   = 6"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "readonly"));
    EXPECT_EQ(testsupport::names_in(dir / "data"), std::vector<std::string>{"img.fits"});
    if (testsupport::fitsverify_installed()) {
        EXPECT_TRUE(testsupport::fitsverify_ok((dir / "data" / "img.fits").string()));
    }
}

// The working directory on one file system, the file on another (a tmpfs):
// the copy is made beside the file, so the rename that replaces it is one
// step on its file system; the working directory gets nothing.
TEST(HdrtweakSharedUse, AGrowthAcrossTwoFileSystems)
{
    testsupport::SmallTmpfs disk("8m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why_not();
    ScratchDir work;
    make_image(disk / "img.fits", 35);
    testsupport::FaultRun run = testsupport::run_with_faults(
        HDRTWEAK_BINARY, {(disk / "img.fits").string(), "NEWKEY", "5"}, work.path(), "");
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    std::string real = fs::canonical(disk.path()).string();
    const std::vector<std::string> expected = {"fsync " + real + "/.hdrtweak.img.fits.copy",
                                               "rename " + real + "/.hdrtweak.img.fits.copy " +
                                                   real + "/img.fits",
                                               "fsync " + real};
    EXPECT_EQ(run.trace, expected);
    EXPECT_TRUE(fs::is_empty(work.path()));
    EXPECT_NE(slurp(disk / "img.fits").find("NEWKEY  = 5"), std::string::npos);
}

} // namespace
