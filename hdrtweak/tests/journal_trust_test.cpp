// The journal as a trust boundary: journals another user could have
// written are refused by the writer and by undo, undo writes only into the
// file a record describes, and nothing a journal can be makes a run hang.
// Then what undo says of itself: damaged lines, the dry run, lock waits,
// and what stdout and stderr show of control bytes.
#include "fits_fixture.h"
#include "mef_fixture.h"
#include "run_program.h"
#include "terminal.h"
#include "sha256.h"
#include "shared_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

ProgramResult hdrtweak(const fs::path &cwd, const std::vector<std::string> &args,
                       std::function<void()> in_child = {})
{
    return testsupport::run_bounded(HDRTWEAK_BINARY, args, cwd, in_child);
}

std::string image()
{
    return fixture::fits({"BITPIX  =                    8", "NAXIS   =                    0",
                          "OBJECT  = 'M31     '"});
}

// Another user, in the group of a shared directory.
constexpr uid_t owner_uid = 65534, other_uid = 65533;
constexpr gid_t shared_group = 4242;

void become(uid_t uid)
{
    gid_t groups[1] = {shared_group};
    if (setgroups(1, groups) != 0 || setgid(shared_group) != 0 || setuid(uid) != 0)
        _exit(125);
}

// Runs `action` in a child as `uid` of the shared group; true when the
// child exits 0.
bool as_user(uid_t uid, const std::function<void()> &action)
{
    pid_t child = fork();
    if (child == 0) {
        become(uid);
        action();
        _exit(0);
    }
    int status = testsupport::wait_for(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Untrusted {
    const char *what;
    std::function<void(const fs::path &journal, const fs::path &dir)> make;
    const char *reason;
};

// What a journal's name may lead to that neither a journaled run nor undo
// may use.  "victim" is a file the journal must never reach.
const std::vector<Untrusted> &untrusted_journals()
{
    static const std::vector<Untrusted> cases = {
        {"a symbolic link to another file",
         [](const fs::path &journal, const fs::path &dir) {
             fs::create_symlink(dir / "victim", journal);
         },
         "it is a symbolic link"},
        {"a FIFO",
         [](const fs::path &journal, const fs::path &) { mkfifo(journal.c_str(), 0600); },
         "not a regular file"},
        {"another user's journal",
         [](const fs::path &journal, const fs::path &) {
             spit(journal, "");
             ASSERT_EQ(chown(journal.c_str(), other_uid, shared_group), 0);
             ASSERT_EQ(chmod(journal.c_str(), 0644), 0);
         },
         "it belongs to another user"},
        {"a journal the group can write",
         [](const fs::path &journal, const fs::path &) {
             spit(journal, "");
             ASSERT_EQ(chmod(journal.c_str(), 0664), 0);
         },
         "other users can write it"},
        {"a second name of another file",
         [](const fs::path &journal, const fs::path &dir) {
             fs::create_hard_link(dir / "victim", journal);
         },
         "it has other hard links"},
    };
    return cases;
}

TEST(HdrtweakJournalTrust, UntrustedJournalsAreRefusedByTheRunAndByUndo)
{
    for (const Untrusted &c : untrusted_journals()) {
        ScratchDir dir;
        spit(dir / "img.fits", image());
        spit(dir / "victim", "a file of the user's own\n");
        ASSERT_EQ(chmod((dir / "victim").c_str(), 0600), 0);
        c.make(dir / "night.jsonl", dir.path());
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--journal", "night.jsonl", "-s", "OBSERVER=x", "img.fits"},
              {"--journal", "night.jsonl", "img.fits", "OBJECT", "M33"},
              {"--undo", "night.jsonl"},
              {"--undo", "night.jsonl", "--dry-run"}}) {
            ProgramResult r = hdrtweak(dir.path(), args);
            std::string run = std::string(c.what) + ", " + args[0] + " " + args.back();
            EXPECT_EQ(r.signal, 0) << run << ": a run that hangs is ended by SIGALRM";
            EXPECT_EQ(r.exit_status, 1) << run;
            EXPECT_NE(r.err.find("night.jsonl: " + std::string(c.reason)), std::string::npos)
                << run << ": " << r.err;
            EXPECT_EQ(slurp(dir / "img.fits"), image()) << run;
            EXPECT_EQ(slurp(dir / "victim"), "a file of the user's own\n") << run;
        }
    }
}

TEST(HdrtweakJournalTrust, DevicesAreRefusedWithoutReadingThem)
{
    ScratchDir dir;
    spit(dir / "img.fits", image());
    for (const char *device : {"/dev/zero", "/dev/null"}) {
        ProgramResult undo = hdrtweak(dir.path(), {"--undo", device});
        EXPECT_EQ(undo.signal, 0) << device;
        EXPECT_EQ(undo.exit_status, 1) << device;
        EXPECT_NE(undo.err.find("not a regular file"), std::string::npos) << undo.err;
        ProgramResult run = hdrtweak(dir.path(), {"--journal", device, "-s", "A=1", "img.fits"});
        EXPECT_EQ(run.exit_status, 1) << device;
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
    EXPECT_EQ(slurp(dir / "img.fits"), image());
}

TEST(HdrtweakJournalTrust, ANewJournalIsWritableByItsOwnerAloneWhateverTheUmask)
{
    ScratchDir dir;
    spit(dir / "img.fits", image());
    ProgramResult r = hdrtweak(dir.path(), {"--journal", "night.jsonl", "-s", "A=1", "img.fits"},
                               [] { umask(0); });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    struct stat status;
    ASSERT_EQ(stat((dir / "night.jsonl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A journal that names a file the run edits would have the run wait for
// its own lock: refused at once, the file untouched.
TEST(HdrtweakJournalTrust, TheJournalIsNeverAFileTheRunEdits)
{
    ScratchDir dir;
    spit(dir / "a.fits", image());
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--journal", "a.fits", "-s", "K=1", "a.fits"},
          {"--journal", "a.fits", "a.fits", "K", "1"}}) {
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_EQ(r.signal, 0) << "a run that hangs is ended by SIGALRM";
        EXPECT_EQ(r.exit_status, 1);
        // An image is no journal: refused as the journal is opened.
        EXPECT_NE(r.err.find("cannot open the journal a.fits: it is not a journal"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir / "a.fits"), image());
    }
}

// Two real users of one group directory: the second can neither append to
// the owner's journal, nor aim the owner's journaled run at the owner's
// files through a link, nor have the owner's undo act on a journal of
// theirs.  Root's undo refuses that journal too.
TEST(HdrtweakJournalTrust, AnotherUserCannotSteerTheOwnersJournal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    ScratchDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), 0, shared_group), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 02775), 0);
    fs::create_directory(dir / "home");
    spit(dir / "home" / ".bashrc", "# the owner's shell start-up\n");
    spit(dir / "img.fits", image());
    for (const fs::path &p : {dir / "home", dir / "home" / ".bashrc", dir / "img.fits"})
        ASSERT_EQ(chown(p.c_str(), owner_uid, shared_group), 0);
    ASSERT_EQ(chmod((dir / "home").c_str(), 0711), 0);
    ASSERT_EQ(chmod((dir / "img.fits").c_str(), 0664), 0);
    const std::string bashrc = slurp(dir / "home" / ".bashrc");
    auto as_owner = [] {
        become(owner_uid);
        umask(002);
    };

    // A link planted at the journal's name.
    ASSERT_TRUE(as_user(other_uid, [&] {
        if (symlink((dir / "home" / ".bashrc").c_str(), (dir / "night.jsonl").c_str()) != 0)
            _exit(1);
    }));
    ProgramResult linked = hdrtweak(
        dir.path(), {"--journal", "night.jsonl", "-s", "OBSERVER=x", "img.fits"}, as_owner);
    EXPECT_EQ(linked.exit_status, 1) << linked.err;
    EXPECT_EQ(slurp(dir / "home" / ".bashrc"), bashrc);
    EXPECT_EQ(slurp(dir / "img.fits"), image());
    fs::remove(dir / "night.jsonl");

    // The owner's own journal, in the group directory under umask 002.
    ProgramResult owned = hdrtweak(
        dir.path(), {"--journal", "night.jsonl", "-s", "OBJECT=M33", "img.fits"}, as_owner);
    ASSERT_EQ(owned.exit_status, 0) << owned.err;
    EXPECT_FALSE(as_user(other_uid, [&] {
        int fd = open((dir / "night.jsonl").c_str(), O_WRONLY | O_APPEND);
        _exit(fd >= 0 ? 0 : 1);
    })) << "a group member could open the owner's journal for writing";

    // A journal of the other user's making, aimed at the owner's file.
    std::string record = slurp(dir / "night.jsonl");
    record = std::regex_replace(record, std::regex("\"path\":\"[^\"]*\""),
                                "\"path\":\"" + (dir / "home" / ".bashrc").string() + "\"");
    ASSERT_TRUE(as_user(other_uid, [&] {
        int fd = open((dir / "evil.jsonl").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || write(fd, record.data(), record.size()) != (ssize_t)record.size() ||
            fchmod(fd, 0666) != 0)
            _exit(1);
        close(fd);
    }));
    for (auto in_child : {std::function<void()>(as_owner), std::function<void()>()}) {
        ProgramResult undo = hdrtweak(dir.path(), {"--undo", "evil.jsonl"}, in_child);
        EXPECT_EQ(undo.exit_status, 1) << undo.err;
        EXPECT_NE(undo.err.find("it belongs to another user"), std::string::npos) << undo.err;
    }
    EXPECT_EQ(slurp(dir / "home" / ".bashrc"), bashrc);

    // The owner's undo of the owner's journal still works.
    ProgramResult undo = hdrtweak(dir.path(), {"--undo", "night.jsonl"}, as_owner);
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(slurp(dir / "img.fits"), image());
}

std::string sha256(const std::string &bytes)
{
    char hex[65];
    journal_sha256_hex(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), hex);
    return hex;
}

// A journal's "dev" and "ino" numbers as written.
std::string replace_number(const std::string &journal, const std::string &member,
                           const std::function<std::string(const std::string &)> &change)
{
    std::smatch found;
    std::regex pattern("\"" + member + "\":([0-9]+)");
    std::string out, rest = journal;
    while (std::regex_search(rest, found, pattern)) {
        out += found.prefix().str() + "\"" + member + "\":" + change(found[1].str());
        rest = found.suffix().str();
    }
    return out + rest;
}

struct RecordCase {
    const char *what;
    // Makes the journal and the files; returns the file undo must leave alone.
    std::function<fs::path(const fs::path &dir)> make;
    const char *reason;
};

// Undo writes only into the file its record describes.  The journal is
// the user's own here: what is refused is the record's target.
TEST(HdrtweakJournalTrust, UndoWritesOnlyIntoTheFileTheRecordDescribes)
{
    auto journaled_edit = [](const fs::path &dir) {
        spit(dir / "a.fits", image());
        ProgramResult r = hdrtweak(dir, {"--journal", "j.jsonl", "-s", "OBJECT=M33", "a.fits"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
    };
    const RecordCase cases[] = {
        {"a file that is not FITS, its first 2880 bytes as the record wrote them",
         [](const fs::path &dir) {
             // The file holds text; the record says the run wrote that text
             // over a header of the attacker's choosing.
             std::string card_now(80, ' '), card_planted(80, ' ');
             card_now.replace(0, 30, "# .bashrc: alias ll=ls -l     ");
             card_planted.replace(0, 22, "touch ~/PWNED # owned!");
             std::string now = card_now + std::string(2800, ' ');
             spit(dir / "bashrc", now);
             struct stat status;
             stat((dir / "bashrc").c_str(), &status);
             std::string header = "[\"" + card_planted + "\"";
             for (int c = 1; c < 36; ++c)
                 header += ",\"" + std::string(80, ' ') + "\"";
             std::string record =
                 "{\"record\":\"change\",\"id\":\"x-1\",\"time\":\"t\",\"tool\":\"hdrtweak\","
                 "\"args\":[],\"path\":\"" + (dir / "bashrc").string() + "\",\"dev\":" +
                 std::to_string(status.st_dev) + ",\"ino\":" + std::to_string(status.st_ino) +
                 ",\"size\":2880,\"mtime\":\"0.0\",\"hdu_offset\":0,\"header_length\":2880,"
                 "\"header\":" + header + "],\"header_length_after\":2880,\"size_after\":2880,"
                 "\"changes\":[{\"card\":0,\"old\":null,\"new\":\"" + card_now + "\"}],"
                 "\"digest_after\":\"sha256:" + sha256(now) + "\"}\n";
             spit(dir / "j.jsonl", record);
             return dir / "bashrc";
         },
         "no FITS header at the recorded place"},
        {"the edited file replaced since by a copy of itself",
         [&](const fs::path &dir) {
             journaled_edit(dir);
             fs::copy_file(dir / "a.fits", dir / "copy");
             fs::rename(dir / "copy", dir / "a.fits");
             return dir / "a.fits";
         },
         "not the file the journaled run left"},
        {"a record whose device is another",
         [&](const fs::path &dir) {
             journaled_edit(dir);
             auto other = [](const std::string &n) { return std::to_string(std::stoull(n) + 1); };
             std::string journal = replace_number(slurp(dir / "j.jsonl"), "dev", other);
             spit(dir / "j.jsonl", replace_number(journal, "dev_after", other));
             return dir / "a.fits";
         },
         "not the file the journaled run left"},
        {"a file the user can write but did not edit, with the same header",
         [&](const fs::path &dir) {
             journaled_edit(dir);
             fs::copy_file(dir / "a.fits", dir / "b.fits");
             std::string journal = slurp(dir / "j.jsonl");
             spit(dir / "j.jsonl", std::regex_replace(journal, std::regex("a\\.fits\""), "b.fits\""));
             return dir / "b.fits";
         },
         "not the file the journaled run left"},
    };
    for (const RecordCase &c : cases) {
        ScratchDir dir;
        fs::path target = c.make(dir.path());
        ASSERT_EQ(chmod((dir / "j.jsonl").c_str(), 0600), 0);
        const std::string before = slurp(target);
        for (const char *dry : {"--dry-run", ""}) {
            std::vector<std::string> args = {"--undo", "j.jsonl"};
            if (dry[0] != '\0')
                args.push_back(dry);
            ProgramResult r = hdrtweak(dir.path(), args);
            EXPECT_EQ(r.exit_status, 1) << c.what << " " << dry << ": " << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(r.out.find("restore"), std::string::npos) << c.what << ": " << r.out;
            EXPECT_TRUE(slurp(target) == before) << c.what;
        }
    }
}

// A record cut short (truncate -s -10) is a failure that names its line;
// the other records are undone.
TEST(HdrtweakJournalUndo, ADamagedLineIsAFailureThatNamesTheLine)
{
    ScratchDir dir;
    for (const char *name : {"img1.fits", "img2.fits", "img3.fits"}) {
        spit(dir / name, image());
        ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j.jsonl", "-s", "OBJECT=M33", name}).exit_status, 0);
    }
    const std::string edited = slurp(dir / "img3.fits");
    // (the last record's "done" mark off, and the record cut: line 5)
    std::string journal = slurp(dir / "j.jsonl");
    journal.erase(journal.rfind("{\"record\":\"done\""));
    spit(dir / "j.jsonl", journal.substr(0, journal.size() - 10));
    ProgramResult r = hdrtweak(dir.path(), {"--undo", "j.jsonl"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("j.jsonl: line 5 is not a journal record"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "img1.fits"), image());
    EXPECT_EQ(slurp(dir / "img2.fits"), image());
    EXPECT_EQ(slurp(dir / "img3.fits"), edited);
}

// An extension edited in place, then the primary header grown (which moves
// the extension): the dry run tells what the undo then does.
TEST(HdrtweakJournalUndo, TheDryRunFollowsAnExtensionMovedByAGrowth)
{
    ScratchDir dir;
    fixture::make_three_hdus(dir / "mef.fits");
    const std::string original = slurp(dir / "mef.fits");
    ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j.jsonl", "-e", "1", "-s", "EXPTIME=5", "mef.fits"})
                  .exit_status, 0);
    std::vector<std::string> grow = {"--journal", "j.jsonl"};
    for (int n = 0; n < 40; ++n)
        grow.insert(grow.end(), {"--history", "step " + std::to_string(n)});
    grow.push_back("mef.fits");
    ASSERT_EQ(hdrtweak(dir.path(), grow).exit_status, 0);
    ProgramResult dry = hdrtweak(dir.path(), {"--undo", "j.jsonl", "--dry-run"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    size_t first = dry.out.find("would restore"), second = dry.out.find("would restore", first + 1);
    EXPECT_NE(second, std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("EXPTIME =                    5"), std::string::npos) << dry.out;
    ProgramResult undo = hdrtweak(dir.path(), {"--undo", "j.jsonl"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_TRUE(slurp(dir / "mef.fits") == original);
}

// A lock held by a process that hung: with --lock-wait the run gives up on
// that file, says so, and ends; without it, it waits as before.
TEST(HdrtweakJournalUndo, LockWaitBoundsTheWaitForAHungRun)
{
    ScratchDir dir;
    spit(dir / "img.fits", image());
    ASSERT_EQ(hdrtweak(dir.path(), {"--journal", "j.jsonl", "-s", "OBJECT=M33", "img.fits"}).exit_status, 0);
    const std::string edited = slurp(dir / "img.fits");
    int held = testsupport::hold_lock(dir / "img.fits");
    ASSERT_GE(held, 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--lock-wait=0.3", "-s", "OBJECT=M1", "img.fits"},
          {"--lock-wait", "0.3", "img.fits", "OBJECT", "M1"},
          {"--lock-wait=0.3", "--undo", "j.jsonl"}}) {
        auto start = std::chrono::steady_clock::now();
        ProgramResult r = hdrtweak(dir.path(), args);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exit_status, 1) << args[1];
        EXPECT_NE(r.err.find("held its lock for longer than"), std::string::npos) << r.err;
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(slurp(dir / "img.fits"), edited);
    }
    close(held);
    EXPECT_EQ(hdrtweak(dir.path(), {"--lock-wait=x", "-s", "A=1", "img.fits"}).exit_status, 2);
}

// Control bytes of a name reach a terminal escaped, and stderr always;
// a pipe gets the bytes as they are, for scripts.
TEST(HdrtweakJournalUndo, ControlBytesAreEscapedForPeople)
{
    ScratchDir dir;
    const std::string name = "e\x1b]0;owned\a\x1b[2Jx.fits";
    spit(dir / name, image());
    ProgramResult piped = hdrtweak(dir.path(), {"-k", "OBJECT", name});
    EXPECT_EQ(piped.out, "FILE\tOBJECT\n" + name + "\tM31\n");
    ProgramResult missing = hdrtweak(dir.path(), {"-k", "OBJECT", name + "\x1b"});
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("e\\e]0;owned\\a\\e[2Jx.fits\\e"), std::string::npos) << missing.err;

    testsupport::Terminal terminal;
    ASSERT_TRUE(terminal.ready());
    ProgramResult shown = hdrtweak(dir.path(), {"-k", "OBJECT", name}, terminal.as({1}));
    EXPECT_EQ(shown.exit_status, 0);
    std::string seen = terminal.read();
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
    EXPECT_NE(seen.find("e\\e]0;owned\\a\\e[2Jx.fits"), std::string::npos) << seen;
}

} // namespace

namespace {

// Show mode on a real terminal: the card text escaped, its line end a line
// end (not the two characters "\n").
TEST(HdrtweakJournalUndo, ShowModeOnATerminalEndsItsLine)
{
    ScratchDir dir;
    spit(dir / "img.fits", image());
    testsupport::Terminal terminal;
    ASSERT_TRUE(terminal.ready());
    ProgramResult shown = hdrtweak(dir.path(), {"img.fits", "OBJECT"}, terminal.as({1}));
    EXPECT_EQ(shown.exit_status, 0);
    std::string seen = terminal.read();
    EXPECT_EQ(seen, "OBJECT = M31\r\n");  // the terminal's own line end
}

} // namespace
