// obsfix's command line as users type it: options anywhere, "--", unknown
// options, --help anywhere; each row's exit status and whether the image
// changed.  And every option of the table named in --help, the manual page
// and the README.
#include "fits_image.h"
#include "options.h"
#include "option_docs.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

using testsupport::obsfix;

// Whether a row expects the image bytes to differ after the run (changed) or to match them exactly
// (unchanged).
enum class Image { unchanged, changed };

// Each row runs in a fresh scratch directory with the same image and lists, so one row cannot
// affect the next.
TEST(ObsfixCommandLine, OptionsStandAnywhere)
{
    // The arguments as typed, the exit status they must give and whether the image may change;
    // exit status 2 marks a usage error.
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        Image image;
    } cases[] = {
        {{}, 0, Image::changed},
        {{"--list", "night.list"}, 0, Image::changed},
        {{"--list=night.list", "--strict"}, 0, Image::changed},
        {{"--strict", "--list", "night.list", "-n"}, 0, Image::unchanged},
        {{"--summary", "s.json", "--strict"}, 0, Image::changed},
        {{"--dryrun"}, 2, Image::unchanged},                    // a typo runs nothing
        {{"--dry"}, 2, Image::unchanged},                       // no abbreviations
        {{"--strict", "--bogus"}, 2, Image::unchanged},
        {{"--list"}, 2, Image::unchanged},                      // its FILE is missing
        {{"--shard", "3/2"}, 2, Image::unchanged},
        {{"--lock-wait", "-1"}, 2, Image::unchanged},           // a number, refused by its range
        {{"--dry-run=yes"}, 2, Image::unchanged},
        {{"img.fits"}, 2, Image::unchanged},                    // a run reads its list
        {{"--check", "img.fits", "--format", "csv"}, 0, Image::unchanged},
        {{"--check", "--", "img.fits"}, 0, Image::unchanged},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        ASSERT_EQ(testsupport::write_image((dir / "img.fits").string(),
                                           {str("DATE", "2010-01-01T00:00:00")}),
                  0);
        spit(dir / "list_all.dat", "img.fits\n");
        spit(dir / "night.list", "img.fits\n");
        // A byte copy taken before the run, so that any write to the image, even one that keeps
        // its size, is detected.
        const std::string before = slurp(dir / "img.fits");
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        ProgramResult r = obsfix(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << shown << r.err;
        // Both --check rows and the -n row must leave the image untouched, while every plain run
        // must change it.
        EXPECT_EQ(slurp(dir / "img.fits") == before, c.image == Image::unchanged) << shown;
        // A usage error prints the usage text on stderr and nothing on stdout.
        if (c.exit_status == 2) {
            EXPECT_NE(r.err.find("usage: obsfix"), std::string::npos) << shown << r.err;
            EXPECT_EQ(r.out, "") << shown;
        }
    }
}

// --help wins wherever it stands, even after an unknown option that would otherwise give exit
// status 2.
TEST(ObsfixCommandLine, HelpAnywhereAnswersAndTouchesNothing)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"--strict", "--help"}, {"--bogus", "--help"},
          {"--check", "img.fits", "--help"}}) {
        ScratchDir dir;
        ASSERT_EQ(testsupport::write_image((dir / "img.fits").string(),
                                           {str("DATE", "2010-01-01T00:00:00")}),
                  0);
        spit(dir / "list_all.dat", "img.fits\n");
        const std::string before = slurp(dir / "img.fits");
        ProgramResult r = obsfix(dir.path(), args);
        EXPECT_EQ(r.exit_status, 0) << args.back();
        // rfind with position 0 checks only whether stdout begins with the usage text.
        EXPECT_EQ(r.out.rfind("usage: obsfix", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(slurp(dir / "img.fits") == before);
    }
}

// Each entry of obsfix's option table must be named in the --help output, in the manual page
// obsfix/obsfix.1 and in the README under the source tree; an empty list means none is left out.
TEST(ObsfixCommandLine, EveryOptionIsDocumented)
{
    ScratchDir dir;
    std::string help = obsfix(dir.path(), {"--help"}).out;
    EXPECT_EQ(testsupport::undocumented_options_in_tree(obsfix::option_table,
                                                        obsfix::option_count, help,
                                                        FITSTOOLS_SOURCE_DIR, "obsfix/obsfix.1"),
              std::vector<std::string>{});
}

} // namespace

namespace {

// A list whose read fails is an error naming it, never its end; a FIFO
// list is read once, as it comes.
TEST(ObsfixCommandLine, ListsThatFailAndFifos)
{
    ScratchDir dir;
    ASSERT_EQ(testsupport::write_image((dir / "img.fits").string(),
                                       {str("DATE", "2010-01-01T00:00:00")}),
              0);
    // On Linux, /proc/self/mem opens, but a read from its start fails, so the list breaks on its
    // first read instead of looking empty.
    ProgramResult failed = obsfix(dir.path(), {"--list", "/proc/self/mem"});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_NE(failed.err.find("error reading /proc/self/mem"), std::string::npos) << failed.err;
    // With --check, an @ before a name reads the file names from that file, and a failed read
    // there must be reported in the same way.
    ProgramResult check = obsfix(dir.path(), {"--check", "@/proc/self/mem"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_NE(check.err.find("error reading /proc/self/mem"), std::string::npos) << check.err;

    // A FIFO can be read only once and cannot be reopened or rewound, so obsfix must take the
    // names as they arrive.
    ASSERT_EQ(mkfifo((dir / "night.fifo").c_str(), 0600), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // The child's open blocks until obsfix opens the FIFO for reading, and then it writes one
    // name.
    if (writer == 0) {
        int fd = open((dir / "night.fifo").c_str(), O_WRONLY);
        const char names[] = "img.fits\n";
        // _exit leaves the child without running the parent's exit handlers; it exits 0 only if
        // the whole line was written.
        _exit(fd >= 0 && write(fd, names, sizeof names - 1) == sizeof names - 1 ? 0 : 1);
    }
    ProgramResult r = obsfix(dir.path(), {"--list", "night.fifo", "--strict"});
    int status = 0;
    // The writer is reaped, and it must have written its whole line, so the result does not depend
    // on a half-written list.
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(r.out, "./obsfix file=img.fits status=0\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

} // namespace
