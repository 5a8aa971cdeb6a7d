// What a scheduler's task needs of the tools: a list from anywhere, shares
// of it that are disjoint and cover it, an exit status that tells failure,
// a summary written whole, re-runs that change nothing twice, and one undo
// over the journals of every task.
#include "fits_image.h"
#include "run_program.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

class BatchContract : public ::testing::Test {
protected:
    ScratchDir dir;
    std::vector<std::string> images;

    // `count` images under the DATE-BEG rule, listed in list_all.dat with a
    // reference frame among them.
    void make_images(int count)
    {
        std::string list;
        for (int i = 0; i < count; ++i) {
            std::string name = "img" + std::to_string(i) + ".fits";
            ASSERT_EQ(testsupport::write_image(dir / name, {str("DATE", "2016-03-01T21:14:05"),
                                                            str("DATE-BEG", "2016-03-01T21:13:35"),
                                                            str("FRAME", "x")}),
                      0);
            images.push_back(name);
            list += name + "\n";
            if (i == 2)
                list += "m31_thref_01.fits\n";
        }
        spit(dir / "list_all.dat", list);
    }
    ProgramResult run(const char *binary, const std::vector<std::string> &args,
                      const std::vector<std::pair<const char *, const char *>> &environment = {},
                      const char *stdin_text = nullptr)
    {
        testsupport::RunOptions options;
        options.cwd = dir.path();
        if (stdin_text != nullptr)
            options.stdin_text = stdin_text;
        options.in_child = [environment] {
            unsetenv("SLURM_ARRAY_TASK_ID");
            unsetenv("SLURM_ARRAY_TASK_MIN");
            for (const auto &[name, value] : environment)
                setenv(name, value, 1);
        };
        return testsupport::run_program(binary, args, options);
    }
    ProgramResult obsfix(const std::vector<std::string> &args,
                         const std::vector<std::pair<const char *, const char *>> &environment = {})
    {
        return run(OBSFIX_BINARY, args, environment);
    }
    std::string all_bytes()
    {
        std::string bytes;
        for (const std::string &image : images)
            bytes += slurp(dir / image);
        return bytes;
    }
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(BatchContract, SharesAreDisjointCoverTheListAndStayBalanced)
{
    make_images(10);
    ProgramResult whole = obsfix({"--dry-run"});
    std::vector<std::string> all = lines_of(whole.out);
    all.erase(all.begin());  // the header line
    std::multiset<std::string> seen;
    for (const char *share : {"1/3", "2/3", "3/3"}) {
        ProgramResult part = obsfix({"--dry-run", "--shard", share});
        EXPECT_EQ(part.exit_status, 0) << part.err;
        std::vector<std::string> lines = lines_of(part.out);
        lines.erase(lines.begin());
        // 10 images and a reference: 11 names, 4 or 3 to a share.
        EXPECT_GE(lines.size() + (share[0] == '1' ? 0u : 0u), 3u) << share;
        EXPECT_LE(lines.size(), 4u) << share;
        seen.insert(lines.begin(), lines.end());
    }
    EXPECT_EQ(seen, std::multiset<std::string>(all.begin(), all.end()));
    // Positions: names 0, 3, 6, 9 of the list (the reference is name 3).
    ProgramResult first = obsfix({"--shard=1/3"});
    EXPECT_EQ(first.out, "./obsfix file=img0.fits status=0\n./obsfix file=img5.fits status=0\n"
                         "./obsfix file=img8.fits status=0\n");
}

TEST_F(BatchContract, AShareFromASlurmArrayTask)
{
    make_images(4);
    struct Case {
        const char *id, *min;
        const char *expected;
    } cases[] = {
        // The list: img0 img1 img2 m31_thref_01 img3; share 1 holds
        // positions 0 and 3 (img0 and the reference), share 2 1 and 4.
        // The task's id is the share, whatever the array's first index.
        {"1", nullptr, "./obsfix file=img0.fits status=0\n"},
        {"1", "1", "./obsfix file=img0.fits status=0\n"},
        {"2", "2", "./obsfix file=img1.fits status=0\n./obsfix file=img3.fits status=0\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<const char *, const char *>> environment = {
            {"SLURM_ARRAY_TASK_ID", c.id}};
        if (c.min != nullptr)
            environment.push_back({"SLURM_ARRAY_TASK_MIN", c.min});
        ProgramResult r = obsfix({"--dry-run", "--shard", "%a/3"}, environment);
        std::string out = r.out.substr(r.out.find('\n') + 1);
        std::string statuses;
        for (const std::string &line : lines_of(out))
            statuses += "./obsfix file=" + line.substr(0, line.find('\t')) + " status=0\n";
        EXPECT_EQ(statuses, c.expected) << c.id;
    }
    struct Refused {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"--shard", "0/3"}, "obsfix: --shard \"0/3\": K of K/N must be from 1 to N (a job "
                             "array for %a/N: --array=1-N)\n"},
        {{"--shard", "4/3"}, "obsfix: --shard \"4/3\": K of K/N must be from 1 to N (a job "
                             "array for %a/N: --array=1-N)\n"},
        {{"--shard", "1/0"},
         "obsfix: --shard \"1/0\": N of K/N is a number of shares from 1 to 1000000\n"},
        {{"--shard", "2"},
         "obsfix: --shard \"2\": a share is K/N (K from 1 to N), or %a/N in a Slurm job array\n"},
        {{"--shard", "%a/3"}, "obsfix: --shard \"%a/3\": %a takes K from SLURM_ARRAY_TASK_ID, "
                              "which is not set to a number\n"},
        {{"--undo", "j.jsonl", "--shard", "1/2"},
         "obsfix: --undo reads journals, not a list: it takes no --list or --shard\n"},
    };
    for (const Refused &r : refused) {
        ProgramResult result = obsfix(r.args);
        EXPECT_EQ(result.exit_status, 2) << r.args[1];
        EXPECT_EQ(result.err.substr(0, result.err.find("usage:")), r.message);
    }
}

TEST_F(BatchContract, AListFromAnywhereAndAStrictExitStatus)
{
    make_images(3);
    spit(dir / "night.list", "img2.fits\nmissing.fits\n");
    ProgramResult from_file = obsfix({"--list", "night.list"});
    EXPECT_EQ(from_file.out, "./obsfix file=img2.fits status=0\n"
                             "./obsfix file=missing.fits status=104\n");
    EXPECT_EQ(from_file.exit_status, 0);  // the list was read to its end
    ProgramResult strict = obsfix({"--list=night.list", "--strict"});
    EXPECT_EQ(strict.exit_status, 1);
    ProgramResult from_stdin =
        run(OBSFIX_BINARY, {"--list", "-", "--strict"}, {}, "img0.fits img1.fits\n");
    EXPECT_EQ(from_stdin.out, "./obsfix file=img0.fits status=0\n./obsfix file=img1.fits status=0\n");
    EXPECT_EQ(from_stdin.exit_status, 0);
    EXPECT_EQ(obsfix({"--list", "none.list"}).exit_status, 1);
}

// With a list of one's own, the names the name rule passes over are
// counted on stderr; the default run over list_all.dat says nothing more
// than it always did.
TEST_F(BatchContract, AListOfOnesOwnSaysHowManyReferencesItSkipped)
{
    make_images(2);
    spit(dir / "night.list", "img0.fits\nm31_thref_01.fits\nimg1.fits\nbias_reference.fits\n");
    ProgramResult r = obsfix({"--list", "night.list"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "obsfix: 2 names skipped as references (\"thref\" or \"reference\" in the "
                     "name)\n");
    spit(dir / "list_all.dat", "img0.fits\nm31_thref_01.fits\n");
    r = obsfix({});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(BatchContract, TheSummaryIsOneJsonDocumentWrittenWhole)
{
    make_images(3);
    spit(dir / "night.list", "img0.fits\nimg1.fits\nmissing.fits\nm31_thref_01.fits\n");
    ProgramResult r = obsfix({"--list", "night.list", "--summary", "task.json"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Nothing beside it: the temporary name is gone.
    EXPECT_EQ(testsupport::names_in(dir.path()),
              (std::vector<std::string>{"img0.fits", "img1.fits", "img2.fits", "list_all.dat",
                                        "night.list", "task.json"}));
    spit(dir / "check.py",
         "import json, sys\n"
         "s = json.load(open(sys.argv[1]))\n"
         "c = s['counts']\n"
         "print(s['tool'], s['shard'], s['list'], s['list_read'], c['files'], c['updated'],\n"
         "      c['failed'], c['references'], sorted(c['by_status'].items()),\n"
         "      [(f['file'], f['status']) for f in s['failed']], s['arguments'][1:],\n"
         "      s['end'] >= s['start'], s['files_per_second'] > 0)\n");
    std::string command = "cd " + dir.path().string() +
                          " && /usr/bin/python3 check.py task.json > checked.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(dir / "checked.txt"),
              "obsfix None night.list True 3 2 1 1 [('0', 2), ('104', 1)] "
              "[('missing.fits', 104)] ['--list', 'night.list', '--summary', 'task.json'] "
              "True True\n");
    // With a share, and to standard output after the status lines.
    // (list_all.dat: img0 img1 img2 m31_thref_01; share 2 of 2 is img1 and
    // the reference.)
    ProgramResult shared = obsfix({"--shard", "2/2", "--summary", "-"});
    std::vector<std::string> lines = lines_of(shared.out);
    ASSERT_EQ(lines.size(), 2u) << shared.out;
    EXPECT_EQ(lines[0], "./obsfix file=img1.fits status=0");
    EXPECT_NE(lines[1].find("\"shard\": {\"k\": 2, \"n\": 2}"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"references\": 1"), std::string::npos) << lines[1];
    // A summary name that is a symbolic link: the link is replaced, what it
    // points at is never written.
    spit(dir / "elsewhere.json", "keep");
    fs::create_symlink("elsewhere.json", dir / "linked.json");
    EXPECT_EQ(obsfix({"--summary", "linked.json"}).exit_status, 0);
    EXPECT_EQ(slurp(dir / "elsewhere.json"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "linked.json"));
    ProgramResult refused = obsfix({"--check", "--summary", "x.json"});
    EXPECT_EQ(refused.exit_status, 2);
}

TEST_F(BatchContract, ARunAgainChangesNothingAndItsJournalRecordsNothing)
{
    make_images(4);
    ProgramResult first = obsfix({"--journal", "first.jsonl"});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    const std::string repaired = all_bytes();
    struct stat before;
    ASSERT_EQ(stat((dir / "img0.fits").c_str(), &before), 0);
    ProgramResult again = obsfix({"--journal", "again.jsonl"});
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(all_bytes(), repaired);
    struct stat after;
    ASSERT_EQ(stat((dir / "img0.fits").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(slurp(dir / "again.jsonl").find("\"record\":\"change\""), std::string::npos);
}

TEST_F(BatchContract, OneUndoOverTheJournalsOfEveryTask)
{
    make_images(6);
    const std::string pristine = all_bytes();
    fs::create_directory(dir / "journals");
    // Two tasks, a journal each; then an edit of every image by hdrtweak in
    // a third journal, newer than both.
    for (const char *share : {"1/2", "2/2"}) {
        std::string journal = std::string("journals/task") + share[0] + ".jsonl";
        ASSERT_EQ(obsfix({"--shard", share, "--journal", journal}).exit_status, 0);
    }
    std::vector<std::string> edit = {"--journal", "journals/later.jsonl", "-s", "OBSERVER='x'"};
    edit.insert(edit.end(), images.begin(), images.end());
    ASSERT_EQ(run(HDRTWEAK_BINARY, edit).exit_status, 0);
    spit(dir / "journals" / "notes.txt", "not a journal");
    ASSERT_NE(all_bytes(), pristine);
    // The directory stands for its journals; the newest records go first,
    // whichever journal holds them.
    ProgramResult undo = obsfix({"--undo", "journals"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(all_bytes(), pristine);
    // Named one by one, after the undo: nothing left to do.
    ProgramResult again = run(HDRTWEAK_BINARY, {"--undo", "journals/task1.jsonl",
                                                "journals/task2.jsonl", "journals/later.jsonl"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(all_bytes(), pristine);
    // An image named among the journals is refused, and left alone.
    const std::string image = slurp(dir / "img0.fits");
    ProgramResult wrong = obsfix({"--undo", "journals/task1.jsonl", "img0.fits"});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_NE(wrong.err.find("it is not a journal"), std::string::npos) << wrong.err;
    EXPECT_EQ(slurp(dir / "img0.fits"), image);
}

} // namespace

namespace {

// The summary and the journal never name an image of the run, the list or
// each other: refused with exit status 2 before anything is touched.
TEST_F(BatchContract, TheRunsOutputsNeverNameItsInputs)
{
    make_images(2);
    spit(dir / "notes.txt", "observing notes\n");
    std::map<std::string, std::string> before;
    for (const char *name : {"img0.fits", "img1.fits", "list_all.dat", "notes.txt"})
        before[name] = slurp(dir / name);
    struct Case {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"--summary", "img0.fits"}, "is not a summary of obsfix"},
        {{"--summary", "./img1.fits", "--strict"}, "is not a summary of obsfix"},
        {{"--summary", "list_all.dat"}, "--summary names the list of images"},
        {{"--summary", "notes.txt"}, "is not a summary of obsfix"},
        {{"--list", "notes.txt", "--summary", "./notes.txt"}, "--summary names the list"},
        {{"--journal", "night.jsonl", "--summary", "night.jsonl"}, "name one file"},
        {{"--journal", "night.jsonl", "--summary", "../" + dir.path().filename().string() +
                                                       "/night.jsonl"},
         "name one file"},
        {{"--journal", "list_all.dat"}, "--journal names the list of images"},
    };
    for (const Case &c : cases) {
        ProgramResult r = obsfix(c.args);
        EXPECT_EQ(r.exit_status, 2) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        for (const auto &[name, bytes] : before)
            EXPECT_TRUE(slurp(dir / name) == bytes) << name;
        EXPECT_FALSE(fs::exists(dir / "night.jsonl"));
    }
    // A summary obsfix wrote is replaced by the next one.
    EXPECT_EQ(obsfix({"--summary", "task.json"}).exit_status, 0);
    EXPECT_EQ(obsfix({"--summary", "task.json"}).exit_status, 0);
}

// An image of the middle rule without FRAME gets its DATE-OBS and status
// 202: it counts as updated, with a warning, and its stale MJD-OBS is
// noted like any other written image's.
TEST_F(BatchContract, AnImageWrittenWithAWarningCountsAsUpdated)
{
    ASSERT_EQ(testsupport::write_image(dir / "noframe.fits",
                                       {str("DATE", "2015-01-10T00:10:00"),
                                        testsupport::num("READTIME", "0"),
                                        testsupport::num("EXPOSURE", "1"),
                                        testsupport::num("MJD-OBS", "51544.0")}),
              0);
    ASSERT_EQ(testsupport::write_image(dir / "nodate.fits", {str("OBJECT", "M31")}), 0);
    spit(dir / "list_all.dat", "noframe.fits\nnodate.fits\n");
    ProgramResult r = obsfix({"--summary", "s.json", "--strict"});
    EXPECT_EQ(r.out, "./obsfix file=noframe.fits status=202\n./obsfix file=nodate.fits status=202\n");
    EXPECT_EQ(r.exit_status, 1);  // nodate.fits failed
    EXPECT_NE(r.err.find("noframe.fits: MJD-OBS 51544.0 differs from the new DATE-OBS"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("obsfix: 1 updated, 1 failed, 0 skipped as references"), std::string::npos)
        << r.err;
    spit(dir / "check.py",
         "import json, sys\n"
         "s = json.load(open(sys.argv[1]))\n"
         "c = s['counts']\n"
         "print(c['files'], c['updated'], c['failed'], sorted(c['by_status'].items()),\n"
         "      [(f['file'], f['status']) for f in s['failed']],\n"
         "      [(f['file'], f['status'], f['reason'][:23]) for f in s['warnings']])\n");
    std::string command = "cd " + dir.path().string() +
                          " && /usr/bin/python3 check.py s.json > checked.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(slurp(dir / "checked.txt"),
              "2 1 1 [('202', 2)] [('nodate.fits', 202)] "
              "[('noframe.fits', 202, 'keyword FRAME not found')]\n");
}

} // namespace

namespace {

// obsfix run in `dir` (with one option, or none) with stdout and stderr on
// a pseudo-terminal: what the screen received, and the exit status (-1
// when it did not exit, or there is no terminal: the screen text says so).
std::string obsfix_on_terminal(const fs::path &dir, const char *option, int *status)
{
    testsupport::Terminal terminal;
    if (!terminal.ready())
        return "no pseudo-terminal here";
    std::function<void()> on_terminal = terminal.as({1, 2});
    pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        on_terminal();
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execl(OBSFIX_BINARY, OBSFIX_BINARY, option, static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen = terminal.read(true);
    int wait_status = 0;
    *status = waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)
                  ? WEXITSTATUS(wait_status)
                  : -1;
    return seen;
}

// On a terminal that takes both stdout and stderr, the progress line and
// the status lines never share a screen line: the line is erased before
// each status line (and each message) and drawn again after it.
TEST(ObsfixProgress, StatusLinesNeverRunOnAfterTheProgressLine)
{
    constexpr int count = 20000;  // a run long enough (> 0.25 s) to draw the line
    ScratchDir dir;
    std::string header;
    for (const char *card : {"SIMPLE  =                    T", "BITPIX  =                    8",
                             "NAXIS   =                    0",
                             "DATE    = '2010-01-01T00:00:00'", "END"})
        header += std::string(card) + std::string(80 - std::strlen(card), ' ');
    header.resize(2880, ' ');
    std::string list;
    for (int i = 0; i < count; ++i) {
        std::string name = "f" + std::to_string(i) + ".fits";
        spit(dir / name, header);
        list += name + "\n";
    }
    spit(dir / "list_all.dat", list + "missing.fits\n");
    int status = -1;
    std::string seen = obsfix_on_terminal(dir.path(), nullptr, &status);
    ASSERT_EQ(status, 0) << seen.substr(0, 500);
    ASSERT_NE(seen.find(" files, "), std::string::npos) << "the progress line was never drawn";
    // Each screen line, after its last erase, is a status line or a message
    // alone.
    int status_lines = 0;
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
        std::size_t erase = line.rfind("\033[K");
        std::string shown = erase == std::string::npos ? line : line.substr(erase + 3);
        if (!shown.empty() && shown.back() == '\r')
            shown.pop_back();
        if (shown.find("./obsfix file=") == std::string::npos)
            continue;
        ++status_lines;
        EXPECT_EQ(shown.rfind("./obsfix file=", 0), 0u) << shown;
        EXPECT_EQ(shown.find("files"), std::string::npos) << shown;
    }
    EXPECT_EQ(status_lines, count + 1);
}

// Values a header holds reach a terminal only escaped: the dry run's
// DATE-OBS now and to write, and the reason of a failure that quotes one,
// as names already are.  A control sequence in a header (another user's
// file, say) must not act on the user's screen.
TEST(ObsfixProgress, HostileValuesInTheDryRunAreEscapedOnATerminal)
{
    ScratchDir dir;
    auto header_of = [](std::vector<std::string> cards) {
        std::string header;
        cards.insert(cards.begin(), {"SIMPLE  =                    T",
                                     "BITPIX  =                    8",
                                     "NAXIS   =                    0"});
        cards.push_back("END");
        for (const std::string &card : cards)
            header += card + std::string(80 - card.size(), ' ');
        header.resize(2880, ' ');
        return header;
    };
    spit(dir / "now.fits", header_of({"DATE    = '2010-01-01T00:00:00'",
                                      "DATE-OBS= '\033]0;owned\007\033[2J'"}));
    spit(dir / "bad.fits", header_of({"DATE    = '\033[2J2010'"}));
    spit(dir / "list_all.dat", "now.fits\nbad.fits\n");
    int status = -1;
    std::string seen = obsfix_on_terminal(dir.path(), "--dry-run", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen.find('\033'), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\007'), std::string::npos) << seen;
    EXPECT_NE(seen.find("now.fits\tDATE\t'\\e]0;owned\\a\\e[2J'\t'2010-01-01T00:00:00'"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("DATE is not a FITS date: '\\e[2J2010'"), std::string::npos) << seen;
}

} // namespace
