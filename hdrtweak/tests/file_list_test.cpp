// The lists of names hdrtweak reads (@LIST, "-"): a FIFO fed by a writer is
// read once, to its end, whatever stderr is; a list whose read fails is an
// error that names it, never its end.
#include "fits_fixture.h"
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

using testsupport::hdrtweak;

// A child that writes `names` into the FIFO at `path` and exits 0, or 1
// when its write was cut off (SIGPIPE is its death).
pid_t feed_fifo(const fs::path &path, const std::string &names)
{
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(path.c_str(), O_WRONLY);
        bool whole = fd >= 0 && write(fd, names.data(), names.size()) ==
                                    static_cast<ssize_t>(names.size());
        _exit(whole ? 0 : 1);
    }
    return writer;
}

bool writer_finished(pid_t writer)
{
    int status = 0;
    return waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HdrtweakFileList, AFifoListIsReadOnceToItsEnd)
{
    ScratchDir dir;
    std::string names;
    for (const char *name : {"a.fits", "b.fits", "c.fits"}) {
        spit(dir / name, fixture::fits({"BITPIX  =                    8", "NAXIS   =                    0",
                                        "OBJECT  = 'M31     '"}));
        names += std::string(name) + "\n";
    }
    ASSERT_EQ(mkfifo((dir / "names.fifo").c_str(), 0600), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-k", "OBJECT", "@names.fifo"},
          {"-s", "OBSERVER=Ann", "@names.fifo"}}) {
        pid_t writer = feed_fifo(dir / "names.fifo", names);
        ASSERT_GT(writer, 0);
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_TRUE(writer_finished(writer)) << "the writer was cut off";
        EXPECT_EQ(r.exit_status, 0) << args[0] << r.err;
        if (args[0] == "-k") {
            EXPECT_EQ(r.out, "FILE\tOBJECT\na.fits\tM31\nb.fits\tM31\nc.fits\tM31\n");
        }
    }
    for (const char *name : {"a.fits", "b.fits", "c.fits"})
        EXPECT_NE(slurp(dir / name).find("OBSERVER= 'Ann     '"), std::string::npos) << name;
}

TEST(HdrtweakFileList, AListWhoseReadFailsIsAnError)
{
    ScratchDir dir;
    spit(dir / "a.fits", fixture::fits({"BITPIX  =                    8", "NAXIS   =                    0"}));
    fs::create_directory(dir / "adir");
    for (const char *list : {"@/proc/self/mem", "@adir"}) {
        ProgramResult r = hdrtweak(dir.path(), {"-k", "NAXIS", list, "a.fits"});
        EXPECT_EQ(r.exit_status, 1) << list;
        EXPECT_NE(r.err.find("file list"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(list + 1), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("a.fits\t0\n"), std::string::npos) << "the names after it are read";
    }
}

} // namespace
