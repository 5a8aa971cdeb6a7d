// hdrtweak --journal and --undo: every kind of edit, in the primary header
// and in an extension, taken back byte for byte; what undo leaves alone;
// runs sharing a journal; a journal that cannot be written.
#include "fault_injection.h"
#include "fits_fixture.h"
#include "mef_fixture.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

using testsupport::hdrtweak;

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

struct EditCase {
    const char *what;
    std::vector<std::string> args;  // after --journal journal.jsonl
};

// Each kind of edit is journaled, then undone: the file is byte-identical
// to what it was, and a second undo has nothing to do.
TEST(HdrtweakJournal, EveryEditIsUndoneByteForByte)
{
    std::vector<std::string> many_history;
    for (int n = 0; n < 40; ++n)
        many_history.insert(many_history.end(), {"--history", "step " + std::to_string(n)});
    const EditCase cases[] = {
        {"rewrite in place", {"mef.fits", "OBJECT", "changed"}},
        {"append in place", {"mef.fits", "AIRMASS", "1.25"}},
        {"rewrite in an extension", {"-e", "SCI", "mef.fits", "EXPTIME", "45"}},
        {"batch: set, delete, rename, HISTORY",
         {"-s", "OBJECT=M 31 / target", "-d", "OBJECT", "-s", "OBSERVER='Hubble'", "--rename",
          "EXPTIME=EXPOSURE", "--history", "calibrated", "-e", "1", "mef.fits"}},
        {"batch growing extension 1 by two blocks", with({"-e", "1"}, with(many_history, {"mef.fits"}))},
        {"batch growing the primary header", with(many_history, {"mef.fits"})},
    };
    for (const EditCase &c : cases) {
        ScratchDir dir;
        fixture::make_three_hdus(dir / "mef.fits");
        const std::string before = slurp(dir / "mef.fits");
        ProgramResult r = hdrtweak(dir.path(), with({"--journal", "journal.jsonl"}, c.args));
        ASSERT_EQ(r.exit_status, 0) << c.what << r.err;
        ASSERT_NE(slurp(dir / "mef.fits"), before) << c.what;

        ProgramResult undo = hdrtweak(dir.path(), {"--undo", "journal.jsonl"});
        EXPECT_EQ(undo.exit_status, 0) << c.what << undo.err;
        EXPECT_EQ(undo.out, "restored " + fs::canonical(dir / "mef.fits").string() + "\n")
            << c.what;
        EXPECT_TRUE(slurp(dir / "mef.fits") == before) << c.what;
        undo = hdrtweak(dir.path(), {"--undo", "journal.jsonl"});
        EXPECT_EQ(undo.exit_status, 0) << c.what;
        EXPECT_EQ(undo.out, "") << c.what;
        EXPECT_FALSE(fs::exists(dir / ".hdrtweak.img.fits.copy")) << c.what;
    }
}

// Several runs over several files into one journal: undo goes back through
// all of them, newest first, to the first header of each file; its dry run
// shows each card's way back and changes nothing.
TEST(HdrtweakJournal, SeveralRunsUndoNewestFirst)
{
    ScratchDir dir;
    std::map<std::string, std::string> pristine;
    for (const char *name : {"a.fits", "b.fits"}) {
        fixture::make_three_hdus(dir / name);
        pristine[name] = slurp(dir / name);
    }
    ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j", "-s", "OBJECT=one", "a.fits", "b.fits"}).exit_status, 0);
    ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j", "a.fits", "OBJECT", "two"}).exit_status, 0);
    ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j", "-d", "OBJECT", "b.fits"}).exit_status, 0);

    ProgramResult dry = hdrtweak(dir.path(), {"--undo", "j", "--dry-run"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    // -s writes no " /" where there is no comment; classic mode's card has one.
    EXPECT_NE(dry.out.find("OBJECT  = 'two     ' / \xe2\x86\x92 OBJECT  = 'one     '\n"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("OBJECT  = 'one     ' \xe2\x86\x92 OBJECT  = 'primary '\n"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(slurp(dir / "a.fits"), pristine["a.fits"]);

    ProgramResult undo = hdrtweak(dir.path(), {"--undo", "j"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    for (const auto &[name, bytes] : pristine)
        EXPECT_TRUE(slurp(dir / name) == bytes) << name;
}

TEST(HdrtweakJournal, AFileEditedSinceIsSkipped)
{
    ScratchDir dir;
    fixture::make_three_hdus(dir / "a.fits");
    fixture::make_three_hdus(dir / "b.fits");
    const std::string a_before = slurp(dir / "a.fits");
    ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j", "-s", "OBJECT='x'", "a.fits", "b.fits"}).exit_status, 0);
    ASSERT_EQ(hdrtweak(dir.path(), {"b.fits", "OBJECT", "later"}).exit_status, 0);
    const std::string b_edited = slurp(dir / "b.fits");
    ProgramResult undo = hdrtweak(dir.path(), {"--undo", "j"});
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.err, "hdrtweak: " + fs::canonical(dir / "b.fits").string() +
                            ": changed since the journaled run; not restored\n");
    EXPECT_TRUE(slurp(dir / "a.fits") == a_before);
    EXPECT_TRUE(slurp(dir / "b.fits") == b_edited);
}

// Two batch runs on files of their own append to one journal at once:
// every line is whole JSON.
TEST(HdrtweakJournal, RunsSharingAJournalWriteWholeLines)
{
    ScratchDir dir;
    std::vector<std::string> first = {HDRTWEAK_BINARY, "--journal", "shared.jsonl", "-s", "A=1"};
    std::vector<std::string> second = {HDRTWEAK_BINARY, "--journal", "shared.jsonl", "--history", "b"};
    for (int n = 0; n < 30; ++n) {
        std::string a = "a" + std::to_string(n) + ".fits", b = "b" + std::to_string(n) + ".fits";
        spit(dir / a, fixture::fits({"OBJECT  = 'x'"}));
        spit(dir / b, fixture::fits({"OBJECT  = 'x'"}));
        first.push_back(a);
        second.push_back(b);
    }
    pid_t one = testsupport::start_program(dir.path(), first);
    pid_t two = testsupport::start_program(dir.path(), second);
    EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(one)), 0);
    EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(two)), 0);
    std::string command = "/usr/bin/python3 -c \"import json, sys\n"
                          "print(sum(1 for line in open(sys.argv[1]) if json.loads(line)))\" '" +
                          (dir / "shared.jsonl").string() + "'";
    std::FILE *pipe = popen(command.c_str(), "r");
    char buffer[64] = "";
    ASSERT_NE(pipe, nullptr);
    EXPECT_NE(std::fgets(buffer, sizeof buffer, pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_STREQ(buffer, "120\n");  // 60 records, each with its "done" mark
}

// The journal's second record sync fails (the first sync of all is that
// of the directory the new journal is made in): the first file changed
// (its record is on disk), the run stops before the second, whose bytes
// stay.
TEST(HdrtweakJournal, AJournalThatCannotBeWrittenStopsTheRun)
{
    ScratchDir dir;
    std::map<std::string, std::string> pristine;
    for (const char *name : {"a.fits", "b.fits", "c.fits"}) {
        spit(dir / name, fixture::fits({"OBJECT  = 'x'"}));
        pristine[name] = slurp(dir / name);
    }
    testsupport::FaultRun run = testsupport::run_with_faults(
        HDRTWEAK_BINARY, {"--journal", "j", "-s", "A=1", "a.fits", "b.fits", "c.fits"}, dir.path(),
        "fsync:3:5");
    ASSERT_TRUE(run.failed("fsync", 3));
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, "Error writing the journal, so nothing was changed: j: "
                              "Input/output error (before editing b.fits)\nExiting ...\n");
    EXPECT_NE(slurp(dir / "a.fits"), pristine["a.fits"]);
    EXPECT_TRUE(slurp(dir / "b.fits") == pristine["b.fits"]);
    EXPECT_TRUE(slurp(dir / "c.fits") == pristine["c.fits"]);

    ProgramResult r = hdrtweak(dir.path(), {"--journal", "missing/j", "a.fits", "A", "2"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "hdrtweak: cannot open the journal missing/j: No such file or directory\n");
}

TEST(HdrtweakJournal, UsageOfTheNewOptions)
{
    ScratchDir dir;
    spit(dir / "a.fits", fixture::fits({}));
    const std::vector<std::vector<std::string>> refused = {
        {"--undo", "j", "--format=csv"},
        {"--undo", "j", "-s", "A=1"},
        {"-e", "1", "--undo", "j"},
        {"--dry-run", "a.fits", "A", "1"},
        {"--journal", "j", "-k", "OBJECT", "a.fits"},
        {"--undo"},
    };
    for (const std::vector<std::string> &args : refused) {
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_EQ(r.exit_status, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("usage: hdrtweak"), std::string::npos) << r.err;
    }
    ProgramResult r = hdrtweak(dir.path(), {"--undo", "no_such_journal"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "hdrtweak: cannot read the journal no_such_journal: No such file or directory\n");
}

} // namespace

namespace {

// An undo in place whose write or sync fails leaves the file as the run
// left it (never a mix of the two headers), and a later undo restores it.
TEST(HdrtweakJournalUndo, AFailedRestoreInPlaceLeavesTheFileAsTheRunLeftIt)
{
    for (const char *fault : {"pwrite:1:28", "fsync:1:5"}) {
        ScratchDir dir;
        fixture::make_three_hdus(dir / "a.fits");
        const std::string pristine = slurp(dir / "a.fits");
        ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j", "-s", "OBJECT=one", "-e", "1", "a.fits"})
                      .exit_status,
                  0);
        const std::string edited = slurp(dir / "a.fits");
        ASSERT_NE(edited, pristine);
        testsupport::FaultRun run =
            testsupport::run_with_faults(HDRTWEAK_BINARY, {"--undo", "j"}, dir.path(), fault);
        ASSERT_TRUE(run.failed(std::string(fault).substr(0, std::string(fault).find(':')), 1))
            << fault;
        EXPECT_EQ(run.result.exit_status, 1) << fault << run.result.err;
        EXPECT_TRUE(slurp(dir / "a.fits") == edited) << fault;
        ProgramResult again = hdrtweak(dir.path(), {"--undo", "j"});
        EXPECT_EQ(again.exit_status, 0) << again.err;
        EXPECT_TRUE(slurp(dir / "a.fits") == pristine) << fault;
    }
}

} // namespace

namespace {

// An undo over a directory of 10,000 journals (the task journals of a large
// job) under a descriptor limit of 256: every journal is read, one at a
// time, and every image comes back.
TEST(HdrtweakJournalUndo, TenThousandJournalsUnderALowDescriptorLimit)
{
    constexpr int count = 10000;
    ScratchDir dir;
    fs::create_directory(dir / "images");
    fs::create_directory(dir / "journals");
    const std::string pristine = fixture::fits({"BITPIX  =                    8",
                                                "NAXIS   =                    0",
                                                "OBJECT  = 'M31     '"});
    std::string list;
    for (int i = 0; i < count; ++i) {
        std::string name = "images/img" + std::to_string(i) + ".fits";
        spit(dir / name, pristine);
        list += name + "\n";
    }
    spit(dir / "list", list);
    ProgramResult edit = hdrtweak(dir.path(), {"--journal", "all.jsonl", "-s", "OBJECT=M32", "@list"});
    ASSERT_EQ(edit.exit_status, 0) << edit.err;
    // One journal per record (with its "done" mark), as the tasks of a job
    // each keep theirs.
    std::istringstream records(slurp(dir / "all.jsonl"));
    int written = 0;
    std::string task;
    for (std::string line; std::getline(records, line);) {
        if (line.rfind("{\"record\":\"change\"", 0) == 0 && !task.empty()) {
            spit(dir / "journals" / ("task-" + std::to_string(written++) + ".jsonl"), task);
            task.clear();
        }
        task += line + "\n";
    }
    spit(dir / "journals" / ("task-" + std::to_string(written++) + ".jsonl"), task);
    ASSERT_EQ(written, count);

    testsupport::RunOptions options;
    options.cwd = dir.path();
    options.in_child = [] {
        struct rlimit limit = {256, 256};
        setrlimit(RLIMIT_NOFILE, &limit);
    };
    ProgramResult undo = testsupport::run_program(HDRTWEAK_BINARY, {"--undo", "journals"}, options);
    EXPECT_EQ(undo.exit_status, 0) << undo.err.substr(0, 2000);
    int restored = 0;
    for (int i = 0; i < count; ++i)
        restored += slurp(dir / ("images/img" + std::to_string(i) + ".fits")) == pristine;
    EXPECT_EQ(restored, count);
}

} // namespace
