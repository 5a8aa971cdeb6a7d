// obsfix in a directory shared with other users and other runs: names
// planted by another user are refused and never written into, an owner or
// a hard link is never changed silently, and runs of obsfix and hdrtweak
// on the same image at once lose no update.
#include "fits_checks.h"
#include "fits_image.h"
#include "run_program.h"
#include "shared_directory.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

void make_image(const fs::path &path, int cards_before_end,
                const std::vector<testsupport::Key> &extra = {}, long side = 64)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = side;
    shape.checksum = true;
    shape.cards_before_end = cards_before_end;
    std::vector<testsupport::Key> keys = {testsupport::str("DATE", "2010-01-01T00:00:00")};
    keys.insert(keys.end(), extra.begin(), extra.end());
    ASSERT_EQ(testsupport::write_image(path, keys, shape), 0);
}

// A directory anyone may write into, as a group's shared data directory.
void open_to_all(const fs::path &dir)
{
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
}

ProgramResult run_obsfix(const fs::path &dir, const std::vector<std::string> &args = {},
                         std::function<void()> in_child = {})
{
    return testsupport::run_bounded(OBSFIX_BINARY, args, dir, in_child);
}

TEST(ObsfixSharedUse, NamesPlantedAtTheCopyAreRefusedAndNeverWritten)
{
    for (const testsupport::Plant &plant : testsupport::plants_at_a_copy_name()) {
        ScratchDir dir;
        open_to_all(dir.path());
        make_image(dir / "img.fits", 35);
        const std::string pristine = slurp(dir / "img.fits");
        spit(dir / "list_all.dat", "img.fits\n");
        fs::path copy = dir / ".obsfix.img.fits.copy";
        ASSERT_TRUE(plant.make(copy, dir.path())) << plant.what;
        std::string planted_bytes = fs::is_regular_file(copy) ? slurp(copy) : "";

        // A lock held on the planted name must not make the run wait either.
        int held = testsupport::hold_lock(copy);
        ProgramResult r = run_obsfix(dir.path());
        if (held >= 0)
            close(held);
        EXPECT_EQ(r.signal, 0) << plant.what;
        EXPECT_EQ(r.out, "./obsfix file=img.fits status=105\n") << plant.what;
        EXPECT_NE(r.err.find(".obsfix.img.fits.copy"), std::string::npos) << plant.what << r.err;
        EXPECT_TRUE(slurp(dir / "img.fits") == pristine) << plant.what;
        EXPECT_EQ(testsupport::plant_changes(copy, dir.path(), planted_bytes), "") << plant.what;
    }
}

// A growth replaces the file by a copy.  A group member's copy would be
// theirs, and a file's other hard links would keep the old bytes: refused,
// unless --allow-owner-change says otherwise.
TEST(ObsfixSharedUse, OwnerAndLinksAreNotChangedSilently)
{
    ScratchDir dir;
    open_to_all(dir.path());
    make_image(dir / "img.fits", 35);
    const std::string pristine = slurp(dir / "img.fits");
    ASSERT_EQ(chown((dir / "img.fits").c_str(), 0, shared_group), 0);
    ASSERT_EQ(chmod((dir / "img.fits").c_str(), 0664), 0);
    spit(dir / "list_all.dat", "img.fits\n");
    ASSERT_EQ(chmod((dir / "list_all.dat").c_str(), 0644), 0);
    auto group_member = [] { testsupport::become_unprivileged(shared_group); };

    ProgramResult refused = run_obsfix(dir.path(), {}, group_member);
    EXPECT_EQ(refused.out, "./obsfix file=img.fits status=105\n");
    EXPECT_NE(refused.err.find("cannot keep the file's owner and group"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--allow-owner-change"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((dir / "img.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(slurp(dir / "img.fits") == pristine);

    ProgramResult accepted = run_obsfix(dir.path(), {"--allow-owner-change"}, group_member);
    EXPECT_EQ(accepted.out, "./obsfix file=img.fits status=0\n") << accepted.err;
    ASSERT_EQ(stat((dir / "img.fits").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, shared_group);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    // the file's other name would keep the old bytes
    make_image(dir / "linked.fits", 35);
    const std::string linked = slurp(dir / "linked.fits");
    fs::create_hard_link(dir / "linked.fits", dir / "other-name.fits");
    spit(dir / "list_all.dat", "linked.fits\n");
    ProgramResult split = run_obsfix(dir.path());
    EXPECT_EQ(split.out, "./obsfix file=linked.fits status=105\n");
    EXPECT_NE(split.err.find("other hard links"), std::string::npos) << split.err;
    EXPECT_TRUE(slurp(dir / "linked.fits") == linked);
    EXPECT_EQ(fs::hard_link_count(dir / "linked.fits"), 2u);
}

// DATE-OBS that obsfix writes, and a keyword that hdrtweak writes, at the
// same moment on the same image: both land, round after round, whichever
// tool grows the header and whichever edits in place.
TEST(ObsfixSharedUse, ObsfixAndHdrtweakAtOnceLoseNoUpdate)
{
    struct Race {
        const char *what;
        int cards_before_end;
        bool has_date_obs;
        std::vector<std::string> hdrtweak_args;
        const char *hdrtweak_card;  // what hdrtweak's card begins with afterwards
    };
    const Race races[] = {
        {"obsfix grows, hdrtweak rewrites in place", 35, false, {"img.fits", "OBJECT", "M32"},
         "OBJECT  = 'M32     '"},
        {"obsfix in place, hdrtweak grows", 35, true, {"img.fits", "NEWKEY", "5"},
         "NEWKEY  = 5"},
    };
    for (const Race &race : races) {
        ScratchDir dir;
        std::vector<testsupport::Key> extra = {testsupport::str("OBJECT", "M31")};
        if (race.has_date_obs)
            extra.push_back(testsupport::str("DATE-OBS", "old"));
        // large enough that a growth's copy takes a while, for the runs to overlap
        make_image(dir / "pristine.fits", race.cards_before_end, extra, 1024);
        spit(dir / "list_all.dat", "img.fits\n");
        int lost = 0;
        for (int round = 0; round < 40; ++round) {
            fs::copy_file(dir / "pristine.fits", dir / "img.fits",
                          fs::copy_options::overwrite_existing);
            pid_t obsfix = testsupport::start_program(dir.path(), {OBSFIX_BINARY});
            // hdrtweak starts at a moment that moves through obsfix's run
            std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
            std::vector<std::string> args = {HDRTWEAK_BINARY};
            args.insert(args.end(), race.hdrtweak_args.begin(), race.hdrtweak_args.end());
            pid_t hdrtweak = testsupport::start_program(dir.path(), args);
            EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(obsfix)), 0);
            EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(hdrtweak)), 0);
            std::string after = slurp(dir / "img.fits");
            bool date_obs = after.find("DATE-OBS= '2010-01-01T00:00:00'") != std::string::npos;
            bool hdrtweak_card = after.find(race.hdrtweak_card) != std::string::npos;
            lost += !(date_obs && hdrtweak_card);
            EXPECT_EQ(testsupport::verify_checksums((dir / "img.fits").string()).hdu, 1)
                << race.what << " round " << round;
        }
        EXPECT_EQ(lost, 0) << race.what;
    }
}

} // namespace

namespace {

// A run that finds the image locked by another says so once, waits, and
// then does its work.
TEST(ObsfixSharedUse, WaitsForTheImageLockAndSaysSo)
{
    ScratchDir dir;
    make_image(dir / "img.fits", 0);
    spit(dir / "list_all.dat", "img.fits\n");
    int held = testsupport::hold_lock(dir / "img.fits");
    ASSERT_GE(held, 0);
    ScratchDir io;
    pid_t pid = testsupport::start_program(dir.path(), {OBSFIX_BINARY}, io / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still waiting
    EXPECT_EQ(slurp(io / "err"),
              "obsfix: img.fits: another run is editing this file; waiting for it\n");
    close(held);
    EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(pid)), 0);
    EXPECT_NE(slurp(dir / "img.fits").find("DATE-OBS= '2010-01-01T00:00:00'"), std::string::npos);

    // the dry run takes no lock: it does not wait
    held = testsupport::hold_lock(dir / "img.fits");
    ProgramResult dry = run_obsfix(dir.path(), {"--dry-run"});
    EXPECT_EQ(dry.exit_status, 0);
    EXPECT_EQ(dry.err, "");
    close(held);
}

// Files that astropy ships: one that obsfix cannot update (no DATE) and a
// header without its data unit keep every byte; CFITSIO, opened for
// writing, would have rewritten both.
TEST(ObsfixSharedUse, ArchiveFilesNotUpdatedKeepEveryByte)
{
    const char *const files[] = {
        "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data/checksum.fits",
        "/usr/lib/python3/dist-packages/astropy/wcs/tests/data/unit.hdr",
    };
    for (const char *file : files) {
        if (!fs::exists(file))
            GTEST_SKIP() << file << " is not here (Debian's python3-astropy ships it)";
        ScratchDir dir;
        fs::copy_file(file, dir / "archive.fits");
        const std::string before = slurp(dir / "archive.fits");
        spit(dir / "list_all.dat", "archive.fits\n");
        ProgramResult r = run_obsfix(dir.path());
        EXPECT_NE(r.out, "./obsfix file=archive.fits status=0\n") << file;
        EXPECT_FALSE(r.err.empty()) << file;
        EXPECT_TRUE(slurp(dir / "archive.fits") == before) << file;
    }
    ScratchDir dir;
    fs::copy_file(files[1], dir / "unit.hdr");
    spit(dir / "list_all.dat", "unit.hdr\n");
    ProgramResult r = run_obsfix(dir.path());
    EXPECT_EQ(r.out, "./obsfix file=unit.hdr status=107\n");
    EXPECT_NE(r.err.find("fewer than the 240963840 its header declares"), std::string::npos)
        << r.err;
}

} // namespace
