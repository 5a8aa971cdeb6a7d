// hdrtweak with I/O calls failing one at a time, every call of every kind on
// each edit path: the file ends up as it was or as asked, byte for byte,
// nothing is left behind, and the exit status says which.
#include "fault_injection.h"
#include "fits_image.h"
#include "programs.h"
#include "run_program.h"
#include "syscall_faults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::FaultRun;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

struct EditPath {
    const char *what;
    int cards_before_end;  // 35: END is the last card of its block
    std::vector<std::string> args;
    bool other_file_system;  // the working directory elsewhere (the copy stays beside the file)
    bool options_first = false;  // batch edits: the arguments stand before the file
    bool journaled = false;      // with --journal: then --undo must bring back the file
};

const EditPath edit_paths[] = {
    {"rewrite in place", 0, {"OBJECT", "M32"}, false},
    {"append in place", 0, {"NEWKEY", "5"}, false},
    {"growth through the temporary file", 35, {"NEWKEY", "5"}, false},
    {"growth from another file system", 35, {"NEWKEY", "5"}, true},
    {"batch edits in place", 0, {"-s", "OBJECT='M32'", "--history", "moved", "-d", "OBJECT"}, false, true},
    {"batch edits growing the header", 35, {"-s", "NEWKEY=5", "--comment", "grown"}, false, true},
    {"rewrite in place, journaled", 0, {"OBJECT", "M32"}, false, false, true},
    {"batch edits growing the header, journaled", 35, {"-s", "NEWKEY=5", "--comment", "grown"}, false, true, true},
};

void make_image(const fs::path &path, const EditPath &edit)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = 64;
    shape.checksum = true;
    shape.cards_before_end = edit.cards_before_end;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("OBJECT", "M31")}, shape), 0);
}

bool same_device(const fs::path &a, const fs::path &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A fault: makes the run fail its k-th call of `call`; false when the run
// made fewer such calls.
using FaultedRun = std::function<bool(const std::vector<std::string> &args,
                                      const fs::path &cwd, const std::string &call, int k,
                                      testsupport::ProgramResult *result)>;

// Every edit path, each call of `calls` failing in turn: the file ends up
// as it was or as asked, nothing is left behind, and the exit status says
// which; a journaled run's undo brings the file back.
void sweep_edit_paths(const std::vector<std::string> &calls, const FaultedRun &run_faulted)
{
    for (const EditPath &edit : edit_paths) {
        ScratchDir dir;
        std::unique_ptr<ScratchDir> elsewhere;
        fs::path cwd = dir.path();
        if (edit.other_file_system) {
            if (!fs::is_directory("/dev/shm") || same_device("/dev/shm", dir.path())) {
                std::printf("skipped \"%s\": /dev/shm is not another file system here\n",
                            edit.what);
                continue;
            }
            elsewhere = std::make_unique<ScratchDir>("/dev/shm");
            cwd = elsewhere->path();
        }
        make_image(dir / "img.fits", edit);
        const std::string pristine = slurp(dir / "img.fits");
        std::vector<std::string> args = {(dir / "img.fits").string()};
        args.insert(edit.options_first ? args.begin() : args.end(), edit.args.begin(),
                    edit.args.end());
        ScratchDir journal_dir;
        std::string journal = (journal_dir / "journal.jsonl").string();
        if (edit.journaled)
            args.insert(args.begin(), {"--journal", journal});
        FaultRun clean = testsupport::run_with_faults(HDRTWEAK_BINARY, args, cwd, "");
        ASSERT_EQ(clean.result.exit_status, 0) << edit.what << clean.result.err;
        const std::string edited = slurp(dir / "img.fits");
        ASSERT_NE(edited, pristine);
        const std::vector<std::string> ours = {"img.fits"};

        int failures_seen = 0;
        for (const std::string &call : calls) {
            for (int k = 1; k < 200; ++k) {
                spit(dir / "img.fits", pristine);
                fs::remove(journal);
                testsupport::ProgramResult result;
                if (!run_faulted(args, cwd, call, k, &result))
                    break;
                std::string where = std::string(edit.what) + ", " + call + " call " +
                                    std::to_string(k) + ": " + result.err;
                std::string after = slurp(dir / "img.fits");
                // What survives verifies, as its input did.
                EXPECT_EQ(testsupport::verify_problems(dir / "img.fits"), "") << where;
                if (edit.journaled && fs::exists(journal)) {
                    // Whatever the run did, its undo brings the file back.
                    testsupport::RunOptions options;
                    options.cwd = cwd;
                    testsupport::ProgramResult undo =
                        testsupport::run_program(HDRTWEAK_BINARY, {"--undo", journal}, options);
                    EXPECT_EQ(undo.exit_status, 0) << where << undo.err;
                    EXPECT_TRUE(slurp(dir / "img.fits") == pristine) << where;
                    spit(dir / "img.fits", after);
                }
                EXPECT_EQ(testsupport::names_in(dir.path()), ours) << where;
                if (edit.other_file_system) {
                    EXPECT_EQ(testsupport::names_in(cwd), std::vector<std::string>{}) << where;
                }
                bool not_durable = result.err.find("could not be synced") != std::string::npos;
                if (result.exit_status == 0 || not_durable) {
                    EXPECT_TRUE(after == edited) << where;
                } else {
                    ++failures_seen;
                    EXPECT_EQ(result.exit_status, 1) << where;
                    EXPECT_TRUE(after == pristine) << where;
                }
            }
        }
        EXPECT_GT(failures_seen, 0) << edit.what;
    }
}

TEST(HdrtweakFaults, EveryFailedCallLeavesTheOldFileOrTheNewOne)
{
    sweep_edit_paths(testsupport::faultable_calls(),
                     [](const std::vector<std::string> &args, const fs::path &cwd,
                        const std::string &call, int k, testsupport::ProgramResult *result) {
                         FaultRun run = testsupport::run_with_faults(
                             HDRTWEAK_BINARY, args, cwd, call + ":" + std::to_string(k) + ":5");
                         *result = run.result;
                         return run.failed(call, k);
                     });
}

// The same at the system-call level, below the C library: strace fails
// each write, pwrite, fsync, rename, ftruncate, copy_file_range and linkat
// in turn with ENOSPC.
TEST(HdrtweakFaults, EveryFailedSystemCallLeavesTheOldFileOrTheNewOne)
{
    std::string why = testsupport::why_no_syscall_faults();
    if (!why.empty())
        GTEST_SKIP() << why;
    sweep_edit_paths(testsupport::edit_syscalls(),
                     [](const std::vector<std::string> &args, const fs::path &cwd,
                        const std::string &call, int k, testsupport::ProgramResult *result) {
                         testsupport::SyscallFaultRun run = testsupport::run_with_syscall_fault(
                             HDRTWEAK_BINARY, args, cwd, call, "ENOSPC", k);
                         *result = run.result;
                         return run.injected;
                     });
}

// The copy's bytes reach the disk before its name does, and the rename
// before the run reports success.
TEST(HdrtweakFaults, CopyIsSyncedThenRenamedThenItsDirectorySynced)
{
    ScratchDir dir;
    make_image(dir / "img.fits", edit_paths[2]);
    FaultRun run =
        testsupport::run_with_faults(HDRTWEAK_BINARY, {"img.fits", "NEWKEY", "5"}, dir.path(), "");
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    std::string real_dir = fs::canonical(dir.path()).string();
    std::string copy = real_dir + "/.hdrtweak.img.fits.copy";
    const std::vector<std::string> expected = {"fsync " + copy,
                                               "rename " + copy + " " + real_dir + "/img.fits",
                                               "fsync " + real_dir};
    EXPECT_EQ(run.trace, expected);
}

} // namespace

namespace {

// A journal the run makes has its name made durable before the first
// record is counted on: its directory is synced, then the records, and
// only then is the image written.  A crash after the edit can then not
// keep the edit and lose the journal that undoes it.
TEST(HdrtweakFaults, ANewJournalsDirectoryIsSyncedBeforeItsFirstRecord)
{
    ScratchDir dir;
    make_image(dir / "img.fits", edit_paths[2]);
    FaultRun run = testsupport::run_with_faults(
        HDRTWEAK_BINARY, {"--journal", "run.journal", "-s", "NEWKEY=5", "img.fits"}, dir.path(),
        "");
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    std::string real_dir = fs::canonical(dir.path()).string();
    ASSERT_GE(run.trace.size(), 2u);
    EXPECT_EQ(run.trace[0], "fsync " + real_dir);
    EXPECT_EQ(run.trace[1], "fsync " + real_dir + "/run.journal");
}

} // namespace
