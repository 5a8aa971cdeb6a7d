// obsfix --journal where the machine sets limits: a directory the user
// cannot write (no copy, so no growth in place either), few descriptors,
// a lock held by a hung run, a journal that is one of the images, and
// names whose control bytes must not reach a terminal or stderr raw.
#include "fits_image.h"
#include "run_program.h"
#include "shared_directory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

ProgramResult obsfix(const fs::path &cwd, const std::vector<std::string> &args,
                     std::function<void()> in_child = {})
{
    return testsupport::run_bounded(OBSFIX_BINARY, args, cwd, in_child);
}

// An image whose DATE-OBS goes in place, or (full) one whose header grows.
void make_image(const fs::path &path, bool full = false)
{
    testsupport::ImageShape shape;
    if (full)
        shape.cards_before_end = 35;
    ASSERT_EQ(testsupport::write_image(path.string(), {str("DATE", "2013-11-20T03:30:00")}, shape), 0);
}

// A journaled run where no copy can be made: the header is not grown in
// place (undo could not shrink it back), the image keeps every byte, and
// the status says why; a plain run still grows it in place.
TEST(ObsfixJournalLimits, NoGrowthInPlaceWithAJournal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the images to another user";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir / "images");
    make_image(dir / "images" / "img.fits", true);
    spit(dir / "list_all.dat", "images/img.fits\n");
    ASSERT_EQ(chmod((dir / "list_all.dat").c_str(), 0644), 0);
    fs::create_directory(dir / "journals");
    for (const fs::path &p : {dir / "images", dir / "images" / "img.fits", dir / "journals"})
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "images").c_str(), 0555), 0);
    const std::string before = slurp(dir / "images" / "img.fits");
    ProgramResult r = obsfix(dir.path(), {"--journal", "journals/j.jsonl"},
                             [] { testsupport::become_unprivileged(); });
    EXPECT_EQ(r.out, "./obsfix file=images/img.fits status=106\n") << r.err;
    EXPECT_NE(r.err.find("a journaled run never grows a header in place"), std::string::npos)
        << r.err;
    EXPECT_TRUE(slurp(dir / "images" / "img.fits") == before);
    ProgramResult undo = obsfix(dir.path(), {"--undo", "journals/j.jsonl"},
                                [] { testsupport::become_unprivileged(); });
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_TRUE(slurp(dir / "images" / "img.fits") == before);
    ASSERT_EQ(chmod((dir / "images").c_str(), 0755), 0);
}

// 40 images under a limit of 32 descriptors: a journaled run fixes every
// one, as a plain run does.
TEST(ObsfixJournalLimits, FewDescriptorsFailNoImage)
{
    for (bool journaled : {false, true}) {
        ScratchDir dir;
        std::string list, expected;
        for (int n = 0; n < 40; ++n) {
            std::string name = "img" + std::to_string(n) + ".fits";
            make_image(dir / name, n % 3 == 0);
            list += name + "\n";
            expected += "./obsfix file=" + name + " status=0\n";
        }
        spit(dir / "list_all.dat", list);
        std::vector<std::string> args;
        if (journaled)
            args = {"--journal", "j.jsonl"};
        ProgramResult r = obsfix(dir.path(), args, [] {
            struct rlimit limit = {32, 32};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        EXPECT_EQ(r.out, expected) << (journaled ? "journaled: " : "plain: ") << r.err;
        EXPECT_EQ(r.exit_status, 0);
    }
}

TEST(ObsfixJournalLimits, LockWaitGivesUpOnAFileAHungRunHolds)
{
    ScratchDir dir;
    make_image(dir / "held.fits");
    make_image(dir / "free.fits");
    spit(dir / "list_all.dat", "held.fits\nfree.fits\n");
    const std::string held_bytes = slurp(dir / "held.fits");
    int held = testsupport::hold_lock(dir / "held.fits");
    ASSERT_GE(held, 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--lock-wait=0.3"},
          {"--lock-wait", "0.3", "--journal", "j.jsonl"}}) {
        auto start = std::chrono::steady_clock::now();
        ProgramResult r = obsfix(dir.path(), args);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        EXPECT_NE(r.out.find("./obsfix file=held.fits status=104\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("held.fits: another run held the file's lock for longer than "
                             "--lock-wait allows"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(slurp(dir / "held.fits") == held_bytes);
        make_image(dir / "free.fits");
    }
    close(held);
    EXPECT_EQ(obsfix(dir.path(), {"--lock-wait=-1"}).exit_status, 2);
}

// An image named as the journal is no journal: refused before any file is
// touched (it would otherwise get records appended, and wait for its own
// lock).  So are the list and a file of notes.
TEST(ObsfixJournalLimits, TheJournalIsNotAnImageToUpdate)
{
    ScratchDir dir;
    make_image(dir / "a.fits");
    make_image(dir / "b.fits");
    spit(dir / "list_all.dat", "a.fits\nb.fits\n");
    spit(dir / "notes.txt", "observing notes\n");
    const std::string a = slurp(dir / "a.fits"), b = slurp(dir / "b.fits");
    for (const char *journal : {"a.fits", "notes.txt"}) {
        ProgramResult r = obsfix(dir.path(), {"--journal", journal});
        EXPECT_EQ(r.signal, 0) << "a run that hangs is ended by SIGALRM";
        EXPECT_EQ(r.exit_status, 1) << journal;
        EXPECT_EQ(r.out, "") << r.err;
        EXPECT_NE(r.err.find("it is not a journal"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(dir / "a.fits") == a);
        EXPECT_TRUE(slurp(dir / "b.fits") == b);
    }
    EXPECT_EQ(slurp(dir / "notes.txt"), "observing notes\n");
    ProgramResult list = obsfix(dir.path(), {"--journal", "list_all.dat"});
    EXPECT_EQ(list.exit_status, 2) << list.err;
    EXPECT_EQ(slurp(dir / "list_all.dat"), "a.fits\nb.fits\n");
}

// A listed name with control bytes: the status line keeps its bytes for a
// pipe, and stderr shows them escaped.
TEST(ObsfixJournalLimits, ControlBytesOfNamesReachStderrEscaped)
{
    ScratchDir dir;
    const std::string name = "e\x1b]0;owned\a\x1b[2Jx.fits";
    spit(dir / "list_all.dat", name + "\n");
    ProgramResult r = obsfix(dir.path(), {});
    EXPECT_EQ(r.out, "./obsfix file=" + name + " status=104\n");
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("obsfix: e\\e]0;owned\\a\\e[2Jx.fits: "), std::string::npos) << r.err;
}

// Every message that names a file, a list, a journal or an argument, or
// quotes a value, reaches stderr with its control bytes escaped: a row per
// message, each given a name with a terminal's control sequences in it.
TEST(ObsfixJournalLimits, EveryMessageEscapesWhatItNames)
{
    const std::string hostile = "\x1b]0;owned\a\x1b[2J";
    struct Case {
        const char *what;
        std::string list;               // list_all.dat, when given
        std::vector<std::string> args;
        std::string message;            // a piece of the message expected
    } cases[] = {
        {"a missing image", hostile + "x.fits\n", {}, "obsfix: \\e]0;owned\\a\\e[2Jx.fits: "},
        {"a name too short", hostile.substr(0, 1) + "\n", {}, "shorter than 3 characters"},
        {"a name too long", hostile + std::string(250, 'n') + "\n", {}, "skipping a name of"},
        {"a list that cannot be opened", "", {"--list", hostile + ".dat"}, "cannot open"},
        {"a journal that cannot be opened", "a.fits\n", {"--journal", hostile + "/j.jsonl"},
         "journal"},
        {"a file --check cannot read", "", {"--check", hostile + ".fits"}, "cannot check"},
        {"a journal --undo cannot read", "", {"--undo", hostile + ".jsonl"}, "jsonl"},
        {"an unknown option", "", {"--" + hostile}, "--\\e]0;owned"},
        {"a bad operand", "", {"--shard", hostile}, "\\e]0;owned"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (!c.list.empty())
            spit(dir / "list_all.dat", c.list);
        ProgramResult r = obsfix(dir.path(), c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\a'), std::string::npos) << r.err;
    }
}

} // namespace
