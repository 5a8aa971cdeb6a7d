// obsfix with I/O calls failing one at a time, every call of every kind on
// each way an image is updated: the image ends up as it was or as asked,
// byte for byte, nothing is left beside it, and the status line says which.
#include "fault_injection.h"
#include "fits_image.h"
#include "programs.h"
#include "run_program.h"
#include "syscall_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::FaultRun;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

// The status that the status line of `name` shows, or -1.
int status_of(const std::string &out)
{
    auto at = out.find("status=");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 7));
}

struct EditPath {
    const char *what;
    int cards_before_end;      // 35: the header is full and must grow
    const char *path_faults;   // faults that steer the run onto this path
    bool undoable;             // a failure halfway can be undone
    bool journaled = false;    // with --journal: then --undo must bring back the image
    bool times = false;        // with --times --complete-times: more cards in the same write
};

// A checksummed image under the DATE rule.
void make_image(const fs::path &path, const EditPath &edit)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = 64;
    shape.checksum = true;
    shape.cards_before_end = edit.cards_before_end;
    std::vector<testsupport::Key> keys = {testsupport::str("DATE", "2010-01-01T00:00:00")};
    if (edit.times) {
        // A stale MJD-OBS that --times rewrites, and a DATE-BEG whose MJD-BEG
        // --complete-times adds.
        keys.push_back(testsupport::num("MJD-OBS", "51544.0"));
        keys.push_back(testsupport::str("DATE-BEG", "2009-12-31T23:59:00"));
    }
    ASSERT_EQ(testsupport::write_image(path, keys, shape), 0);
}

FaultRun run_obsfix(const fs::path &dir, const std::string &faults,
                    const std::vector<std::string> &args = {})
{
    return testsupport::run_with_faults(OBSFIX_BINARY, args, dir, faults);
}

const EditPath edit_paths[] = {
    {"in place", 0, "", true},
    {"growth through a copy", 35, "", true},
    // no room for a copy (ENOSPC on its first piece): the header grows in
    // place, the data moved down; a failed call moves them back
    {"growth in place", 35, "copy_file_range:1:28", true},
    {"in place, journaled", 0, "", true, true},
    {"growth through a copy, journaled", 35, "", true, true},
    {"in place, --times --complete-times", 0, "", true, false, true},
    {"growth through a copy, journaled, --times --complete-times", 35, "", true, true, true},
};

std::vector<std::string> arguments_of(const EditPath &edit, const std::string &journal)
{
    std::vector<std::string> args;
    if (edit.journaled)
        args = {"--journal", journal};
    if (edit.times) {
        args.push_back("--times");
        args.push_back("--complete-times");
    }
    return args;
}

TEST(ObsfixFaults, EveryFailedCallLeavesTheOldFileOrTheNewOne)
{
    for (const EditPath &edit : edit_paths) {
        ScratchDir dir, journal_dir;
        std::string journal = (journal_dir / "journal.jsonl").string();
        std::vector<std::string> args = arguments_of(edit, journal);
        make_image(dir / "pristine.fits", edit);
        const std::string pristine = slurp(dir / "pristine.fits");
        spit(dir / "list_all.dat", "img.fits\n");
        fs::copy_file(dir / "pristine.fits", dir / "img.fits");
        FaultRun clean = run_obsfix(dir.path(), edit.path_faults, args);
        ASSERT_EQ(status_of(clean.result.out), 0) << edit.what << clean.result.err;
        const std::string repaired = slurp(dir / "img.fits");
        ASSERT_NE(repaired, pristine);
        fs::remove(dir / "pristine.fits");
        const std::vector<std::string> ours = {"img.fits", "list_all.dat"};

        int failures_seen = 0;
        for (const std::string &call : testsupport::faultable_calls()) {
            for (int k = 1; k < 200; ++k) {
                spit(dir / "img.fits", pristine);
                std::string faults = std::string(edit.path_faults);
                faults += (faults.empty() ? "" : ",") + call + ":" + std::to_string(k) + ":5";
                fs::remove(journal);
                FaultRun run = run_obsfix(dir.path(), faults, args);
                if (!run.failed(call, k))
                    break;  // the run makes fewer such calls
                std::string where = std::string(edit.what) + ", " + call + " call " +
                                    std::to_string(k) + ": " + run.result.err;
                std::string after = slurp(dir / "img.fits");
                // What survives verifies, as its input did.
                EXPECT_EQ(testsupport::verify_problems(dir / "img.fits"), "") << where;
                int status = status_of(run.result.out);
                if (edit.journaled) {
                    // Whatever the run did, its undo brings the image back.
                    testsupport::RunOptions options;
                    options.cwd = dir.path();
                    ProgramResult undo = testsupport::run_program(
                        OBSFIX_BINARY, {"--undo", journal}, options);
                    if (fs::exists(journal)) {
                        EXPECT_EQ(undo.exit_status, 0) << where << undo.err;
                    }
                    EXPECT_TRUE(slurp(dir / "img.fits") == pristine) << where;
                }
                if (run.result.err.find("cannot write the journal") != std::string::npos ||
                    run.result.err.find("cannot open the journal") != std::string::npos) {
                    // The journal failed (its records' sync, or the sync of
                    // the directory that a new journal was made in): the run
                    // stopped before the image.
                    EXPECT_EQ(run.result.exit_status, 1) << where;
                    EXPECT_TRUE(after == pristine) << where;
                    ++failures_seen;
                    continue;
                }
                EXPECT_EQ(run.result.exit_status, 0) << where;
                EXPECT_EQ(testsupport::names_in(dir.path()), ours) << where;
                bool not_durable =
                    run.result.err.find("could not be synced") != std::string::npos;
                if (status == 0 || not_durable) {
                    EXPECT_TRUE(after == repaired) << where;
                } else {
                    ++failures_seen;
                    EXPECT_NE(run.result.err.find("img.fits"), std::string::npos) << where;
                    if (edit.undoable) {
                        EXPECT_TRUE(after == pristine) << where;
                    }
                }
            }
        }
        EXPECT_GT(failures_seen, 0) << edit.what;
    }
}

// The same at the system-call level: strace fails each write, pwrite,
// fsync, rename, ftruncate, copy_file_range and linkat in turn (ENOSPC,
// as a full disk or a quota does), under every library.  A failure that
// surfaces only inside a close is seen here, and must not read as
// success.
TEST(ObsfixFaults, EveryFailedSystemCallLeavesTheOldFileOrTheNewOne)
{
    std::string why = testsupport::why_no_syscall_faults();
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const EditPath &edit : edit_paths) {
        if (edit.path_faults[0] != '\0')
            continue;  // steered by the shim only
        ScratchDir dir, journal_dir;
        std::string journal = (journal_dir / "journal.jsonl").string();
        std::vector<std::string> args = arguments_of(edit, journal);
        make_image(dir / "img.fits", edit);
        const std::string pristine = slurp(dir / "img.fits");
        spit(dir / "list_all.dat", "img.fits\n");
        testsupport::RunOptions in_dir;
        in_dir.cwd = dir.path();
        ProgramResult clean = testsupport::run_program(OBSFIX_BINARY, args, in_dir);
        ASSERT_EQ(status_of(clean.out), 0) << edit.what << clean.err;
        const std::string repaired = slurp(dir / "img.fits");
        const std::vector<std::string> ours = {"img.fits", "list_all.dat"};
        int failures_seen = 0;
        for (const std::string &call : testsupport::edit_syscalls()) {
            for (int k = 1; k < 100; ++k) {
                spit(dir / "img.fits", pristine);
                fs::remove(journal);
                testsupport::SyscallFaultRun run = testsupport::run_with_syscall_fault(
                    OBSFIX_BINARY, args, dir.path(), call, "ENOSPC", k);
                if (!run.injected)
                    break;
                std::string where = std::string(edit.what) + ", " + call + " call " +
                                    std::to_string(k) + ": " + run.result.out + run.result.err;
                std::string after = slurp(dir / "img.fits");
                int status = status_of(run.result.out);
                EXPECT_TRUE(after == pristine || after == repaired) << where;
                EXPECT_EQ(testsupport::names_in(dir.path()), ours) << where;
                bool not_durable =
                    run.result.err.find("could not be synced") != std::string::npos;
                if (after == pristine) {
                    ++failures_seen;
                    EXPECT_NE(status, 0) << where << ": the image is unchanged";
                } else if (status != -1 && !not_durable) {
                    EXPECT_EQ(status, 0) << where << ": the image was repaired";
                }
            }
        }
        EXPECT_GT(failures_seen, 0) << edit.what;
    }
}

// The copy's bytes reach the disk before its name does, and the rename
// before the run reports success.
TEST(ObsfixFaults, CopyIsSyncedThenRenamedThenItsDirectorySynced)
{
    ScratchDir dir;
    make_image(dir / "img.fits", edit_paths[1]);
    spit(dir / "list_all.dat", "img.fits\n");
    FaultRun run = run_obsfix(dir.path(), "");
    ASSERT_EQ(status_of(run.result.out), 0) << run.result.err;
    std::string real_dir = fs::canonical(dir.path()).string();
    std::string copy = real_dir + "/.obsfix.img.fits.copy";
    const std::vector<std::string> expected = {"fsync " + copy,
                                               "rename " + copy + " " + real_dir + "/img.fits",
                                               "fsync " + real_dir};
    EXPECT_EQ(run.trace, expected);
}

} // namespace
