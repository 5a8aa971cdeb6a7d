// The copy beside a file: what replaces the file, what stays when it does
// not, and what the name beside it may hold.  Real files in a scratch
// directory; the program tests cover the same steps through the tools,
// these the edges the tools cannot reach on purpose.
#include "safe_replace.h"
#include "file_io.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

const char tag[] = "test";

std::set<std::string> names_in(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

void write_text(int fd, const std::string &text)
{
    ASSERT_EQ(file_io_write_all(fd, text.data(), text.size(), 0), 0);
}

// Named at once or without a name until the commit, a finished copy takes
// the file's name, mode and place (a symbolic link to it stays a link);
// a copy given up leaves the file and the directory as they were.
TEST(ReplaceCopy, ACommittedCopyReplacesTheFileAndADiscardedOneLeavesNothing)
{
    for (bool unnamed : {false, true}) {
        for (bool through_link : {false, true}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") +
                         (through_link ? ", through a symbolic link" : ""));
            ScratchDir dir;
            spit(dir / "f.fits", "old");
            fs::permissions(dir / "f.fits", fs::perms(0640));
            if (through_link)
                fs::create_symlink("f.fits", dir / "link.fits");
            const std::string name = (dir / (through_link ? "link.fits" : "f.fits")).string();
            const std::set<std::string> before = names_in(dir.path());

            replace_copy copy;
            ASSERT_EQ(replace_copy_begin(&copy, name.c_str(), tag, 0, unnamed), 0);
            EXPECT_EQ(copy.named, unnamed ? 0 : 1);
            EXPECT_EQ(fs::exists(dir / ".test.f.fits.copy"), !unnamed);
            write_text(copy.fd, "discarded");
            replace_copy_discard(&copy);
            EXPECT_EQ(copy.fd, -1);
            EXPECT_EQ(names_in(dir.path()), before);
            EXPECT_EQ(slurp(dir / "f.fits"), "old");

            ASSERT_EQ(replace_copy_begin(&copy, name.c_str(), tag, 0, unnamed), 0);
            write_text(copy.fd, "new");
            ino_t copy_inode = copy.status.st_ino;
            EXPECT_EQ(replace_copy_commit(&copy, tag), replace_done);
            EXPECT_EQ(copy.fd, -1);
            EXPECT_EQ(slurp(dir / "f.fits"), "new");
            EXPECT_EQ(names_in(dir.path()), before);
            struct stat now;
            ASSERT_EQ(stat((dir / "f.fits").c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, copy_inode) << "the inode a journal records is the file's";
            EXPECT_EQ(copy.status.st_ino, now.st_ino);
            EXPECT_EQ(now.st_mode & 07777, 0640u);
            if (through_link) {
                EXPECT_TRUE(fs::is_symlink(dir / "link.fits"));
            }
        }
    }
}

// What the copy's name may already hold: a copy a killed run left goes;
// anything else is refused and left as it is, the file untouched.
TEST(ReplaceCopy, TheNameBesideTheFileIsTakenOnlyFromAStaleCopy)
{
    struct Case {
        const char *what;
        void (*plant)(const fs::path &copy_name, const fs::path &dir);
        int error;  // 0: begun
    } cases[] = {
        {"nothing", [](const fs::path &, const fs::path &) {}, 0},
        {"a stale copy of ours",
         [](const fs::path &copy_name, const fs::path &) { spit(copy_name, "stale"); }, 0},
        {"a FIFO",
         [](const fs::path &copy_name, const fs::path &) {
             ASSERT_EQ(mkfifo(copy_name.c_str(), 0600), 0);
         },
         EEXIST},
        {"a symbolic link",
         [](const fs::path &copy_name, const fs::path &dir) {
             spit(dir / "elsewhere", "keep");
             fs::create_symlink(dir / "elsewhere", copy_name);
         },
         EEXIST},
        {"a hard link to another file",
         [](const fs::path &copy_name, const fs::path &dir) {
             spit(dir / "other", "keep");
             fs::create_hard_link(dir / "other", copy_name);
         },
         EEXIST},
        {"a directory",
         [](const fs::path &copy_name, const fs::path &) { fs::create_directory(copy_name); },
         EEXIST},
    };
    for (const Case &c : cases) {
        for (bool unnamed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? ", unnamed copy" : ", named copy"));
            ScratchDir dir;
            spit(dir / "f.fits", "old");
            const fs::path copy_name = dir / ".test.f.fits.copy";
            c.plant(copy_name, dir.path());
            replace_copy copy;
            int begun = replace_copy_begin(&copy, (dir / "f.fits").c_str(), tag, 0, unnamed);
            if (c.error != 0) {
                EXPECT_EQ(begun, -1);
                EXPECT_EQ(errno, c.error);
                EXPECT_EQ(copy.fd, -1);
                EXPECT_EQ(copy.path, copy_name.string()) << "the refusal names it";
                EXPECT_TRUE(fs::exists(fs::symlink_status(copy_name)));
                EXPECT_EQ(slurp(dir / "f.fits"), "old");
                continue;
            }
            ASSERT_EQ(begun, 0);
            write_text(copy.fd, "new");
            EXPECT_EQ(replace_copy_commit(&copy, tag), replace_done);
            EXPECT_EQ(slurp(dir / "f.fits"), "new");
            EXPECT_FALSE(fs::exists(copy_name));
        }
    }
}

// A file with a second hard link would keep its old bytes under that
// name: refused unless the caller accepts it.  A name that leads nowhere
// fails before any copy exists.
TEST(ReplaceCopy, AFileACopyCannotStandForIsRefusedFirst)
{
    ScratchDir dir;
    spit(dir / "f.fits", "old");
    fs::create_hard_link(dir / "f.fits", dir / "second.fits");
    replace_copy copy;
    EXPECT_EQ(replace_copy_begin(&copy, (dir / "f.fits").c_str(), tag, 0, 0), -1);
    EXPECT_EQ(errno, EMLINK);
    EXPECT_EQ(copy.fd, -1);
    EXPECT_FALSE(fs::exists(dir / ".test.f.fits.copy"));

    ASSERT_EQ(replace_copy_begin(&copy, (dir / "f.fits").c_str(), tag, 1, 0), 0);
    write_text(copy.fd, "new");
    EXPECT_EQ(replace_copy_commit(&copy, tag), replace_done);
    EXPECT_EQ(slurp(dir / "f.fits"), "new");
    EXPECT_EQ(slurp(dir / "second.fits"), "old");

    EXPECT_EQ(replace_copy_begin(&copy, (dir / "missing.fits").c_str(), tag, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(copy.fd, -1);
}

} // namespace
