// obsfix --journal and --undo: a batch taken back byte for byte, files
// changed since left alone, runs and undos killed at any moment, runs
// sharing one journal, and a journal that cannot be written.
#include "fault_injection.h"
#include "fits_image.h"
#include "kill_loop.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>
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

ProgramResult run(const std::string &program, const fs::path &cwd,
                  const std::vector<std::string> &args)
{
    return testsupport::run_in_directory(program, cwd, args);
}

ProgramResult obsfix(const fs::path &cwd, const std::vector<std::string> &args)
{
    return run(OBSFIX_BINARY, cwd, args);
}

// One image per case a run meets, written into `dir` with list_all.dat;
// returns the images' bytes by name.
std::map<std::string, std::string> make_batch(const fs::path &dir, int copies = 1)
{
    struct Image {
        const char *name;
        std::vector<testsupport::Key> keys;
        testsupport::ImageShape shape;
    };
    testsupport::ImageShape full, summed;
    full.cards_before_end = 35;  // DATE-OBS must grow the header
    summed.checksum = true;
    const std::vector<Image> images = {
        {"begin", {str("DATE", "2016-03-01T21:14:05"), str("DATE-BEG", "2016-03-01T21:13:35.250"), str("FRAME", "x")}, {}},
        {"computed", {str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"), num("READTIME", "1.0E-05"), str("FRAME", "x")}, {}},
        {"no_frame", {str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"), num("READTIME", "1.0E-05")}, {}},
        {"date", {str("DATE", "2013-11-20T03:30:00"), str("DATE-OBS", "1999-01-01")}, {}},
        {"grows", {str("DATE", "2013-11-20T03:30:00")}, full},
        {"summed", {str("DATE", "2013-11-20T03:30:00"), str("FRAME", "x")}, summed},
        {"fails", {str("DATE", "not a date")}, {}},
    };
    std::map<std::string, std::string> bytes;
    std::string list;
    for (int copy = 0; copy < copies; ++copy) {
        for (const Image &image : images) {
            std::string name = std::string(image.name) + std::to_string(copy) + ".fits";
            EXPECT_EQ(testsupport::write_image((dir / name).string(), image.keys, image.shape), 0);
            bytes[name] = slurp(dir / name);
            list += name + "\n";
        }
    }
    spit(dir / "list_all.dat", list);
    return bytes;
}

// The names of the images whose bytes differ from `expected`.
std::vector<std::string> differing(const fs::path &dir,
                                   const std::map<std::string, std::string> &expected)
{
    std::vector<std::string> names;
    for (const auto &[name, bytes] : expected)
        if (slurp(dir / name) != bytes)
            names.push_back(name);
    return names;
}

// Whether every line of the file is a JSON object (Python's json module
// decides), and how many lines there are.
std::size_t count_of(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int valid_json_lines(const fs::path &path)
{
    std::string command = "/usr/bin/python3 -c \"import json, sys\n"
                          "n = 0\n"
                          "for line in open(sys.argv[1], encoding='utf-8'):\n"
                          "    assert isinstance(json.loads(line), dict)\n"
                          "    n += 1\n"
                          "print(n)\" '" +
                          path.string() + "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    char buffer[256] = "";
    std::string out;
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    int status = pipe != nullptr ? pclose(pipe) : -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::atoi(out.c_str());
}

TEST(ObsfixJournal, ARunIsUndoneByteForByte)
{
    ScratchDir dir;
    auto pristine = make_batch(dir.path());
    ProgramResult plain_dir_run = obsfix(dir.path(), {"--journal", "journal.jsonl"});
    EXPECT_EQ(plain_dir_run.exit_status, 0) << plain_dir_run.err;
    EXPECT_EQ(plain_dir_run.out,
              "./obsfix file=begin0.fits status=0\n./obsfix file=computed0.fits status=0\n"
              "./obsfix file=no_frame0.fits status=202\n./obsfix file=date0.fits status=0\n"
              "./obsfix file=grows0.fits status=0\n./obsfix file=summed0.fits status=0\n"
              "./obsfix file=fails0.fits status=420\n");
    EXPECT_EQ(plain_dir_run.err.find("differs from its journal record"), std::string::npos)
        << plain_dir_run.err;
    // Every file that changed has its record; the failed one has none.
    EXPECT_EQ(differing(dir.path(), pristine).size(), 6u);
    // (and each record's "done" mark once its file was written: no_frame0
    // fails, but its missing FRAME is written, and marked)
    EXPECT_EQ(valid_json_lines(dir / "journal.jsonl"), 12);
    std::string journal = slurp(dir / "journal.jsonl");
    EXPECT_EQ(count_of(journal, "{\"record\":\"change\""), 6u);
    EXPECT_EQ(count_of(journal, "{\"record\":\"done\""), 6u);
    EXPECT_NE(journal.find("\"path\":\"" + fs::canonical(dir / "begin0.fits").string() + "\""),
              std::string::npos);
    EXPECT_NE(journal.find("\"new\":\"DATE-OBS= '2016-03-01T21:13:35.250'"), std::string::npos);
    EXPECT_EQ(journal.find("fails0.fits"), std::string::npos);

    ProgramResult dry = obsfix(dir.path(), {"--undo", "journal.jsonl", "--dry-run"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_NE(dry.out.find("DATE-OBS= '1999-01-01' / c"), std::string::npos) << dry.out;
    EXPECT_EQ(differing(dir.path(), pristine).size(), 6u) << "a dry run changes nothing";

    ProgramResult undo = obsfix(dir.path(), {"--undo", "journal.jsonl"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});
    // Run again, it finds everything done.
    undo = obsfix(dir.path(), {"--undo", "journal.jsonl"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(undo.out, "");
}

TEST(ObsfixJournal, AFileChangedSinceIsSkippedAndSaidSo)
{
    ScratchDir dir;
    auto pristine = make_batch(dir.path());
    ASSERT_EQ(obsfix(dir.path(), {"--journal=journal.jsonl"}).exit_status, 0);
    ProgramResult edit = run(HDRTWEAK_BINARY, dir.path(), {"date0.fits", "OBJECT", "'edited'"});
    ASSERT_EQ(edit.exit_status, 0) << edit.err;
    fs::remove(dir / "begin0.fits");
    std::string edited = slurp(dir / "date0.fits");

    ProgramResult undo = obsfix(dir.path(), {"--undo", "journal.jsonl"});
    EXPECT_EQ(undo.exit_status, 1);
    std::string real_dir = fs::canonical(dir.path()).string();
    EXPECT_NE(undo.err.find("obsfix: " + real_dir +
                            "/date0.fits: changed since the journaled run; not restored\n"),
              std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("obsfix: " + real_dir +
                            "/begin0.fits: no longer there (moved or deleted); not restored\n"),
              std::string::npos)
        << undo.err;
    EXPECT_TRUE(slurp(dir / "date0.fits") == edited);
    pristine.erase("begin0.fits");
    pristine.erase("date0.fits");
    EXPECT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});
}

// A batch of images in a scratch directory, put back as made (and its
// journal gone) before each run that a test kills.
struct KillableBatch {
    ScratchDir dir;
    std::map<std::string, std::string> pristine;
    explicit KillableBatch(int copies) : pristine(make_batch(dir.path(), copies)) {}
    void reset() const
    {
        for (const auto &[name, bytes] : pristine)
            spit(dir / name, bytes);
        fs::remove(dir / "journal.jsonl");
    }
    pid_t start_run() const
    {
        return testsupport::start_program(dir.path(),
                                          {OBSFIX_BINARY, "--journal", "journal.jsonl"});
    }
};

// A journaled run killed at a moment spread over its length, then an undo
// killed the same way: one more whole undo brings every image back.
TEST(ObsfixJournal, KilledRunsAndUndosEndWithEveryFileAsBefore)
{
    KillableBatch batch(12);
    const ScratchDir &dir = batch.dir;
    const auto &pristine = batch.pristine;
    auto reset = [&] { batch.reset(); };
    auto start_run = [&] { return batch.start_run(); };
    auto start_undo = [&] {
        return testsupport::start_program(dir.path(), {OBSFIX_BINARY, "--undo", "journal.jsonl"});
    };
    int status = 0;
    reset();
    auto run_length = testsupport::time_one_run(start_run, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto undo_length = testsupport::time_one_run(start_undo, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});

    constexpr int kills = 20;
    int changed_by_killed_runs = 0;
    testsupport::kill_at_spread_moments(
        kills, run_length, reset, start_run, [&](int i) {
            changed_by_killed_runs += !differing(dir.path(), pristine).empty();
            if (!fs::exists(dir / "journal.jsonl")) {
                // Killed before it opened the journal: before it changed anything.
                EXPECT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});
                return true;
            }
            // The undo is killed too, at a moment of its own.
            pid_t undo = start_undo();
            std::this_thread::sleep_for(undo_length * ((i * 7) % kills) / kills);
            kill(undo, SIGKILL);
            testsupport::wait_for(undo);
            ProgramResult whole = obsfix(dir.path(), {"--undo", "journal.jsonl"});
            // A run killed while it appended leaves a torn last line: its
            // files were never changed, but undo cannot tell it from a
            // damaged record, and says so with status 1.
            bool only_torn_lines = true;
            std::istringstream lines(whole.err);
            for (std::string line; std::getline(lines, line);)
                only_torn_lines &= line.find("is not a journal record") != std::string::npos;
            EXPECT_TRUE(whole.exit_status == 0 || (whole.exit_status == 1 && only_torn_lines))
                << "kill " << i << ": " << whole.err;
            std::vector<std::string> left = differing(dir.path(), pristine);
            EXPECT_EQ(left, std::vector<std::string>{}) << "kill " << i;
            // Nothing of a killed run's or undo's copies is left beside the images.
            for (const std::string &name : testsupport::names_in(dir.path()))
                EXPECT_TRUE(pristine.count(name) > 0 || name == "list_all.dat" ||
                            name == "journal.jsonl")
                    << "kill " << i << " left " << name;
            return left.empty();
        });
    std::printf("%d of %d killed runs had changed files\n", changed_by_killed_runs, kills);
}

// Two runs in two directories append to one journal at once: no line is
// torn or interleaved, and the undo of the shared journal restores both.
TEST(ObsfixJournal, RunsSharingAJournalWriteWholeLines)
{
    ScratchDir journal_dir, first, second;
    auto first_images = make_batch(first.path(), 20);
    auto second_images = make_batch(second.path(), 20);
    std::string journal = (journal_dir / "shared.jsonl").string();
    for (int round = 0; round < 3; ++round) {
        pid_t a = testsupport::start_program(first.path(), {OBSFIX_BINARY, "--journal", journal});
        pid_t b = testsupport::start_program(second.path(), {OBSFIX_BINARY, "--journal", journal});
        EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(a)), 0);
        EXPECT_EQ(WEXITSTATUS(testsupport::wait_for(b)), 0);
    }
    // Each run changes 6 images of every 7; later rounds find nothing to
    // change, and record nothing.
    EXPECT_EQ(valid_json_lines(journal), 2 * 20 * 6 * 2);  // records and their "done" marks
    ProgramResult undo = obsfix(journal_dir.path(), {"--undo", journal});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(differing(first.path(), first_images), std::vector<std::string>{});
    EXPECT_EQ(differing(second.path(), second_images), std::vector<std::string>{});
}

// Waits for `pid` at most `seconds`; -1 (and the child killed) when it
// has not ended by then.
int wait_at_most(pid_t pid, int seconds)
{
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    testsupport::wait_for(pid);
    return -1;
}

// Two journaled runs over the same images in opposite orders: a run that
// holds a group's locks never waits for another, so neither waits forever.
TEST(ObsfixJournal, RunsOverTheSameFilesInOppositeOrdersBothFinish)
{
    ScratchDir images, forward, backward;
    auto pristine = make_batch(images.path(), 30);
    std::vector<std::string> names;
    for (const auto &entry : pristine)
        names.push_back((images / entry.first).string());
    std::string forward_list, backward_list;
    for (size_t i = 0; i < names.size(); ++i) {
        forward_list += names[i] + "\n";
        backward_list += names[names.size() - 1 - i] + "\n";
    }
    spit(forward / "list_all.dat", forward_list);
    spit(backward / "list_all.dat", backward_list);
    for (int round = 0; round < 5; ++round) {
        for (const auto &[name, bytes] : pristine)
            spit(images / name, bytes);
        pid_t a = testsupport::start_program(forward.path(), {OBSFIX_BINARY, "--journal", "j"});
        pid_t b = testsupport::start_program(backward.path(), {OBSFIX_BINARY, "--journal", "j"});
        EXPECT_EQ(wait_at_most(a, 20), 0) << "round " << round;
        EXPECT_EQ(wait_at_most(b, 20), 0) << "round " << round;
    }
}

TEST(ObsfixJournal, AJournalThatCannotBeWrittenStopsTheRunFirst)
{
    {
        ScratchDir dir;
        auto pristine = make_batch(dir.path());
        ProgramResult r = obsfix(dir.path(), {"--journal", "no/such/dir/journal.jsonl"});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "obsfix: cannot open the journal no/such/dir/journal.jsonl: No such file "
                         "or directory\n");
        EXPECT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});
    }
    // The journal's sync fails (a full disk, an I/O error): nothing changes,
    // and the journal keeps no part of the group, whether its records were
    // all held in memory (one batch) or partly appended as they were made
    // (40 batches: more records than the journal holds in memory).
    for (int copies : {1, 40}) {
        SCOPED_TRACE(std::to_string(copies) + " batches");
        ScratchDir dir;
        auto pristine = make_batch(dir.path(), copies);
        // (the first sync is that of the directory the new journal is made in)
        testsupport::FaultRun run = testsupport::run_with_faults(
            OBSFIX_BINARY, {"--journal", "journal.jsonl"}, dir.path(), "fsync:2:28");
        ASSERT_TRUE(run.failed("fsync", 2));
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.result.out, "");
        EXPECT_NE(run.result.err.find("obsfix: cannot write the journal journal.jsonl: No space "
                                      "left on device; stopping before begin0.fits is changed\n"),
                  std::string::npos)
            << run.result.err;
        EXPECT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});
        EXPECT_EQ(slurp(dir / "journal.jsonl"), "");
    }
    // The sync of the directory a new journal is made in fails: the run
    // stops before any image, and takes away the empty journal it made.
    {
        ScratchDir dir;
        auto pristine = make_batch(dir.path());
        testsupport::FaultRun run = testsupport::run_with_faults(
            OBSFIX_BINARY, {"--journal", "journal.jsonl"}, dir.path(), "fsync:1:5");
        ASSERT_TRUE(run.failed("fsync", 1));
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.result.err,
                  "obsfix: cannot open the journal journal.jsonl: Input/output error\n");
        EXPECT_EQ(differing(dir.path(), pristine), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir / "journal.jsonl"));
    }
}

// A record whose change never came (its write failed, or the run was
// killed between the record and the write) has no "done" mark: the change
// log calls it interrupted, never a change, and the run that then updates
// the file is the one change the log lists for it.
TEST(ObsfixJournal, TheChangeLogTellsARecordWhoseChangeNeverCame)
{
    ScratchDir dir;
    make_batch(dir.path());
    // The second header written (computed0's) fails: it is put back.
    testsupport::FaultRun run = testsupport::run_with_faults(
        OBSFIX_BINARY, {"--journal", "journal.jsonl"}, dir.path(), "pwrite:2:28");
    ASSERT_TRUE(run.failed("pwrite", 2));
    EXPECT_NE(run.result.out.find("file=computed0.fits status="), std::string::npos);
    ProgramResult again = obsfix(dir.path(), {"--journal", "journal.jsonl"});
    EXPECT_NE(again.out.find("file=computed0.fits status=0"), std::string::npos) << again.out;
    testsupport::RunOptions options;
    options.cwd = dir.path();
    ProgramResult log = testsupport::run_program(HDRTWEAK_BINARY, {"--changes", "journal.jsonl"},
                                                 options);
    EXPECT_EQ(log.exit_status, 0) << log.err;
    std::string computed = fs::canonical(dir / "computed0.fits").string();
    std::size_t interrupted = 0, changed = 0;
    std::istringstream rows(log.out);
    for (std::string row; std::getline(rows, row);) {
        if (row.find("\t" + computed + "\t") == std::string::npos)
            continue;
        interrupted += row.find("\tinterrupted\t") != std::string::npos;
        changed += row.find("\tDATE-OBS\t") != std::string::npos;
    }
    EXPECT_EQ(interrupted, 1u) << log.out;
    EXPECT_EQ(changed, 1u) << log.out;
}

// A journaled run killed mid-batch (SIGKILL, at moments spread over a run)
// and run again to its end: the change log lists each file's change at
// most once, never a change twice, and every file that ended up changed
// has either its change or its killed run's interrupted record.
TEST(ObsfixJournal, ARunKilledMidBatchAndRunAgainLogsEachChangeOnce)
{
    KillableBatch batch(12);
    const ScratchDir &dir = batch.dir;
    const auto &pristine = batch.pristine;
    auto reset = [&] { batch.reset(); };
    auto start_run = [&] { return batch.start_run(); };
    int status = 0;
    reset();
    auto run_length = testsupport::time_one_run(start_run, &status);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    constexpr int kills = 8;
    int interrupted_seen = 0;
    testsupport::kill_at_spread_moments(kills, run_length, reset, start_run, [&](int i) {
        ProgramResult again = obsfix(dir.path(), {"--journal", "journal.jsonl"});
        EXPECT_EQ(again.exit_status, 0) << "kill " << i << ": " << again.err;
        testsupport::RunOptions options;
        options.cwd = dir.path();
        ProgramResult log = testsupport::run_program(
            HDRTWEAK_BINARY, {"--changes", "journal.jsonl"}, options);
        // (a run killed as it appended may leave a torn last line, which
        // the log names and counts)
        bool only_torn_lines = true;
        std::istringstream errors(log.err);
        for (std::string line; std::getline(errors, line);)
            only_torn_lines &= line.find("is not a journal record") != std::string::npos;
        EXPECT_TRUE(log.exit_status == 0 || (log.exit_status == 1 && only_torn_lines))
            << "kill " << i << ": " << log.err;
        std::map<std::string, int> changes, interrupted;
        std::istringstream rows(log.out);
        for (std::string row; std::getline(rows, row);) {
            for (const auto &[name, bytes] : pristine) {
                std::string path = fs::canonical(dir / name).string();
                if (row.find("\t" + path + "\t") == std::string::npos)
                    continue;
                changes[name] += row.find("\tDATE-OBS\t") != std::string::npos;
                interrupted[name] += row.find("\tinterrupted\t") != std::string::npos;
            }
        }
        for (const auto &[name, bytes] : pristine) {
            EXPECT_LE(changes[name], 1) << "kill " << i << ", " << name << ":\n" << log.out;
            EXPECT_LE(interrupted[name], 1) << "kill " << i << ", " << name << ":\n" << log.out;
            if (slurp(dir / name) != bytes) {
                EXPECT_GE(changes[name] + interrupted[name], 1)
                    << "kill " << i << ", " << name << ":\n" << log.out;
            }
            interrupted_seen += interrupted[name];
        }
        return !HasFailure();
    });
    std::printf("%d interrupted records over %d killed runs\n", interrupted_seen, kills);
}

} // namespace
