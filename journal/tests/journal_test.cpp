// The journal on its own: SHA-256 against the standard's examples, records
// that bring every byte back, a group that is never half written, and the
// states undo tells apart.
#include "journal.h"
#include "journal_console.h"
extern "C" {
#include "journal_undo_read.h"  // (a C header of the module's own, without C++ guards)
}
#include "run_program.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

std::string sha256(const std::string &bytes, bool portable = false)
{
    char hex[65];
    auto data = reinterpret_cast<const unsigned char *>(bytes.data());
    if (portable)
        journal_sha256_hex_portable(data, bytes.size(), hex);
    else
        journal_sha256_hex(data, bytes.size(), hex);
    return hex;
}

TEST(JournalDigest, Sha256OfTheStandardExamples)
{
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sha256(c.message), c.digest) << c.message.size() << " bytes";
        EXPECT_EQ(sha256(c.message, true), c.digest) << c.message.size() << " bytes, plain C";
    }
}

// A header (whole blocks) whose cards hold the given texts, then END.
std::string header_of(const std::vector<std::string> &cards, size_t blocks = 1)
{
    std::string header;
    for (const std::string &card : cards) {
        std::string c = card.substr(0, 80);
        c.resize(80, ' ');
        header += c;
    }
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize(blocks * 2880, ' ');
    return header;
}

void journal_change(const fs::path &journal_path, const fs::path &file,
                    const std::string &before, const std::string &after)
{
    struct journal journal;
    char tool[] = "test", argument[] = "--journal";
    char *argv[] = {tool, argument};
    ASSERT_EQ(journal_open(&journal, journal_path.c_str(), "test", 2, argv), 0);
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    ASSERT_EQ(journal_add(&journal, file.c_str(), &status, nullptr, 0, 0,
                          reinterpret_cast<const unsigned char *>(before.data()), before.size(),
                          reinterpret_cast<const unsigned char *>(after.data()), after.size(),
                          static_cast<long long>(status.st_size + after.size() - before.size())),
              0);
    ASSERT_EQ(journal_commit(&journal), 0);
    journal_close(&journal);
}

int undo(const fs::path &journal_path, bool dry_run = false)
{
    static char tool[] = "test";
    journal_undo_options options{tool, dry_run, nullptr, -1, journal_console_report, tool};
    return journal_undo(journal_path.c_str(), &options);
}

// Every byte value in a header, written as the journal keeps it and
// brought back by undo exactly, the growth of the header included.
TEST(JournalRecords, EveryByteComesBack)
{
    ScratchDir dir;
    std::string odd_card;
    for (int b = 0; b < 256; ++b)
        odd_card += static_cast<char>(b);
    std::string before = header_of({"SIMPLE  =                    T", "OBJECT  = 'caf\xc3\xa9'"});
    before.replace(160, 80, odd_card.substr(0, 80));
    std::string tail = odd_card.substr(80, 160);
    before.replace(2880 - 160, 160, tail);  // cards after END that are not blank
    std::string data(5000, '\x7f');
    std::string after = header_of({"SIMPLE  =                    T", "OBJECT  = 'M31'"}, 2);
    spit(dir / "img.fits", after + data);
    journal_change(dir / "journal.jsonl", dir / "img.fits", before, after);

    EXPECT_EQ(undo(dir / "journal.jsonl"), 0);
    EXPECT_TRUE(slurp(dir / "img.fits") == before + data);
    // A second undo finds the record done and changes nothing.
    EXPECT_EQ(undo(dir / "journal.jsonl"), 0);
    EXPECT_TRUE(slurp(dir / "img.fits") == before + data);
    std::string journal = slurp(dir / "journal.jsonl");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2) << journal;
    EXPECT_NE(journal.find("{\"record\":\"undone\""), std::string::npos);
}

struct StateCase {
    const char *what;
    std::string now;  // the header the file holds at undo
    int status;
    std::string restored;
};

TEST(JournalRecords, UndoTellsTheStatesApart)
{
    std::string before = header_of({"SIMPLE  =                    T", "A       = 1", "B       = 2"});
    std::string after = header_of({"SIMPLE  =                    T", "A       = 10", "B       = 20"});
    std::string half = header_of({"SIMPLE  =                    T", "A       = 10", "B       = 2"});
    std::string other = header_of({"SIMPLE  =                    T", "A       = 11", "B       = 20"});
    const StateCase cases[] = {
        {"as written: restored", after, 0, before},
        {"as before (never written, or already undone): left", before, 0, before},
        {"a write cut short: restored", half, 0, before},
        {"changed since: skipped", other, 1, other},
    };
    for (const StateCase &c : cases) {
        ScratchDir dir;
        spit(dir / "img.fits", c.now + "data");
        journal_change(dir / "j", dir / "img.fits", before, after);
        EXPECT_EQ(undo(dir / "j"), c.status) << c.what;
        EXPECT_TRUE(slurp(dir / "img.fits") == c.restored + "data") << c.what;
    }
    ScratchDir dir;
    spit(dir / "img.fits", after);
    journal_change(dir / "j", dir / "img.fits", before, after);
    fs::remove(dir / "img.fits");
    EXPECT_EQ(undo(dir / "j"), 1) << "a file no longer there";
}

// Records of one file from two runs undo newest first, back to the first
// header; a line that is not a record (a crash mid-append) does not stop
// the others, but makes the undo's status say that something was not read.
TEST(JournalRecords, ChainsUndoNewestFirst)
{
    ScratchDir dir;
    std::string a = header_of({"SIMPLE  =                    T", "V       = 1"});
    std::string b = header_of({"SIMPLE  =                    T", "V       = 2"});
    std::string c = header_of({"SIMPLE  =                    T", "V       = 3", "W       = 4"});
    spit(dir / "img.fits", c);
    journal_change(dir / "j", dir / "img.fits", a, b);
    {
        std::ofstream torn(dir / "j", std::ios::app);
        torn << "{\"record\":\"change\",\"id\":\"torn";
        torn << "\n";
    }
    journal_change(dir / "j", dir / "img.fits", b, c);
    EXPECT_EQ(undo(dir / "j", true), 1);
    EXPECT_TRUE(slurp(dir / "img.fits") == c) << "a dry run changes nothing";
    EXPECT_EQ(undo(dir / "j"), 1);
    EXPECT_TRUE(slurp(dir / "img.fits") == a);
}

TEST(JournalRecords, AJournalThatCannotBeWrittenIsAnError)
{
    ScratchDir dir;
    fs::create_directory(dir / "journal_is_a_directory");
    struct journal journal;
    char tool[] = "test";
    char *argv[] = {tool};
    EXPECT_EQ(journal_open(&journal, (dir / "journal_is_a_directory").c_str(), "test", 1, argv), -1);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(journal_open(&journal, (dir / "fifo").c_str(), "test", 1, argv), -1)
        << "a FIFO is refused without blocking";
}

} // namespace

namespace {

// A run killed while it appended leaves a line without its newline; the
// next append starts a line of its own, so its record is whole and undone.
TEST(JournalRecords, AnAppendAfterATornLineStartsANewLine)
{
    ScratchDir dir;
    std::string a = header_of({"SIMPLE  =                    T", "V       = 1"});
    std::string b = header_of({"SIMPLE  =                    T", "V       = 2"});
    spit(dir / "img.fits", b);
    {
        std::ofstream torn(dir / "j", std::ios::binary);
        torn << "{\"record\":\"change\",\"id\":\"torn";
    }
    chmod((dir / "j").c_str(), 0600);
    journal_change(dir / "j", dir / "img.fits", a, b);
    std::string journal = slurp(dir / "j");
    EXPECT_EQ(journal.find("\"torn\n{\"record\":\"change\""), 24u) << journal;
    EXPECT_EQ(undo(dir / "j"), 1) << "the torn line is reported";
    EXPECT_TRUE(slurp(dir / "img.fits") == a) << "the record after it is undone";
}

} // namespace

namespace {

// The write-ahead step: a group whose second change cannot be recorded
// (it names the journal itself) leaves nothing of the group in the
// journal, and says which change failed; a whole group lands in one append.
TEST(JournalWriteAhead, AGroupIsRecordedWholeOrNotAtAll)
{
    ScratchDir dir;
    fs::path journal_path = dir / "j.jsonl";
    const std::string before = header_of({"SIMPLE  =                    T"});
    const std::string after = header_of({"SIMPLE  =                    T", "OBJECT  = 'M31     '"});
    spit(dir / "a.fits", before);
    spit(dir / "b.fits", before);
    struct journal journal;
    char tool[] = "test";
    char *argv[] = {tool};
    ASSERT_EQ(journal_open(&journal, journal_path.c_str(), "test", 1, argv), 0);
    struct stat a_status, b_status, journal_status;
    ASSERT_EQ(stat((dir / "a.fits").c_str(), &a_status), 0);
    ASSERT_EQ(stat((dir / "b.fits").c_str(), &b_status), 0);
    ASSERT_EQ(stat(journal_path.c_str(), &journal_status), 0);
    auto bytes = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    const std::string a = (dir / "a.fits").string(), b = (dir / "b.fits").string();
    struct journal_change refused[] = {
        {a.c_str(), &a_status, nullptr, 0, bytes(before), before.size(), bytes(after), after.size(), 2880, 0},
        {journal_path.c_str(), &journal_status, nullptr, 0, bytes(before), before.size(), bytes(after),
         after.size(), 2880, 0},
    };
    size_t failed_at = 99;
    EXPECT_EQ(journal_write_ahead(&journal, refused, 2, &failed_at), -1);
    EXPECT_EQ(errno, JOURNAL_EDITED_FILE);
    EXPECT_EQ(failed_at, 1u);
    EXPECT_EQ(slurp(journal_path), "");

    struct journal_change group[] = {
        {a.c_str(), &a_status, nullptr, 0, bytes(before), before.size(), bytes(after), after.size(), 2880, 0},
        {b.c_str(), &b_status, nullptr, 0, bytes(before), before.size(), bytes(after), after.size(), 2880, 0},
    };
    EXPECT_EQ(journal_write_ahead(&journal, group, 2, &failed_at), 0);
    journal_close(&journal);
    std::string written = slurp(journal_path);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
    EXPECT_NE(written.find("a.fits"), std::string::npos);
    EXPECT_NE(written.find("b.fits"), std::string::npos);
}

// A group whose records pass the bound kept in memory goes to the journal
// as they are made, under the journal's lock: another run can neither
// append nor take the lock meanwhile, a dropped group leaves the journal
// exactly as it was, and a committed one holds every record once.
TEST(JournalGroup, RecordsBeyondTheMemoryBoundAreAppendedUnderTheLock)
{
    ScratchDir dir;
    fs::path journal_path = dir / "j.jsonl";
    const std::string before = header_of({"SIMPLE  =                    T"});
    const std::string after = header_of({"SIMPLE  =                    T", "OBJECT  = 'M31     '"});
    spit(dir / "a.fits", before);
    spit(journal_path, "{\"record\":\"undone\",\"id\":\"earlier\"}\n");
    const std::string earlier = slurp(journal_path);
    struct stat a_status;
    ASSERT_EQ(stat((dir / "a.fits").c_str(), &a_status), 0);
    auto bytes = [](const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); };
    const std::string a = (dir / "a.fits").string();
    struct journal_change change{a.c_str(), &a_status, nullptr, 0, bytes(before), before.size(),
                          bytes(after), after.size(), 2880, 0};
    // Enough records for several times the bound.
    const size_t record_count = 4 * JOURNAL_PENDING_LENGTH / 1000;

    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        struct journal journal;
        char tool[] = "test";
        char *argv[] = {tool};
        ASSERT_EQ(journal_open(&journal, journal_path.c_str(), "test", 1, argv), 0);
        for (size_t i = 0; i < record_count; ++i) {
            size_t failed_at = 99;
            ASSERT_EQ(journal_record_ahead(&journal, &change, 1, &failed_at), 0);
        }
        EXPECT_LT(journal.pending_length, JOURNAL_PENDING_LENGTH);
        EXPECT_GT(fs::file_size(journal_path), earlier.size() + 2 * JOURNAL_PENDING_LENGTH);
        int other = open(journal_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1) << "the group holds the journal's lock";
        close(other);
        if (commit)
            EXPECT_EQ(journal_commit(&journal), 0);
        else
            journal_drop(&journal);
        journal_close(&journal);
        std::string written = slurp(journal_path);
        if (!commit) {
            EXPECT_EQ(written, earlier);
            continue;
        }
        EXPECT_EQ(written.substr(0, earlier.size()), earlier);
        EXPECT_EQ(static_cast<size_t>(std::count(written.begin(), written.end(), '\n')),
                  record_count + 1);
        other = open(journal_path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the commit lets the lock go";
        close(other);
    }
}

// Where a file is now, after undos moved it: each case is the moves in
// the order the undos made them (inode numbers only; one device), the
// identity a record names, and where the file it named is now.  Inode
// numbers are reused once a file goes, so a move made before a copy took
// its number must not be followed.
TEST(UndoMoves, FollowedForwardInTimeFromTheLatestMove)
{
    struct Case {
        const char *what;
        std::vector<std::pair<unsigned long long, unsigned long long>> moves;
        unsigned long long named, now;
    } cases[] = {
        {"no move", {}, 5, 5},
        {"one move", {{5, 9}}, 5, 9},
        {"moved, edited and moved again", {{5, 9}, {9, 12}}, 5, 12},
        {"a copy took the number of a file an earlier move left", {{53, 27}, {34, 53}}, 34, 53},
        {"two records found the same number: the latest move is this one's",
         {{29, 94}, {58, 1}, {48, 48}, {29, 17}}, 29, 17},
        {"the number moved to is moved from again later", {{5, 9}, {7, 5}, {5, 11}}, 7, 11},
    };
    for (const Case &c : cases) {
        std::vector<move> moves;
        for (const auto &[from, to] : c.moves)
            moves.push_back(move{{1, from}, {1, to}});
        records r{};
        r.moves = moves.data();
        r.move_count = moves.size();
        identity now = undo_followed(&r, identity{1, c.named});
        EXPECT_EQ(now.ino, c.now) << c.what;
    }
}

} // namespace
