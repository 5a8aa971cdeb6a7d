// --apply TABLE: how a cell is typed and when it changes nothing, where
// new cards go, what a malformed table is refused for (touching no file),
// and the scripting contract (status, stdin, a FIFO, shards, dry runs).
#include "fits_checks.h"
#include "fits_fixture.h"
#include "programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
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

using testsupport::hdrtweak;

// A header of archive kinds of card: a string with a comment, a string
// with trailing blanks, an integer, a real, a D exponent, a logical.
std::string image()
{
    return fixture::fits({"BITPIX  =                    8",
                          "NAXIS   =                    0",
                          "OBJECT  = 'M 31    '           / target",
                          "OBSERVER= 'Hubble'",
                          "LABEL   = 'first'",
                          "NUM     =                    7 / a count",
                          "EXPTIME =                 1.50 / seconds",
                          "DEXP    =               1.5D+03",
                          "FLAG    =                    T",
                          "COMMENT a comment card"});
}

// The card of `keyword` in the file's header, or "" when none.
std::string card_of(const std::string &file, const std::string &keyword)
{
    std::string key = keyword;
    key.resize(8, ' ');
    for (size_t at = 0; at + 80 <= file.size() && at < 2880; at += 80)
        if (file.compare(at, 8, key) == 0)
            return file.substr(at, 80);
    return "";
}

TEST(ApplyTable, CellsAreTypedByTheHeaderOrByTheirOwnJson)
{
    struct Case {
        const char *format;     // the table's extension
        std::string table;      // its rows after the header, for img.fits
        const char *keyword;
        std::string card;       // the card after; "same" for unchanged bytes
    } cases[] = {
        // A keyword held as a string takes the cell as the string's text.
        {"tsv", "FILE\tOBJECT\nimg.fits\t42\n", "OBJECT",
         fixture::card("OBJECT  = '42      ' / target")},
        {"csv", "FILE,OBJECT\r\nimg.fits,\"NGC 1, core\"\r\n", "OBJECT",
         fixture::card("OBJECT  = 'NGC 1, core' / target")},
        {"tsv", "FILE\tOBSERVER\nimg.fits\tO'Brien\n", "OBSERVER",
         fixture::card("OBSERVER= 'O''Brien'")},
        // Another keyword: the value grammar, as -s reads a value.
        {"tsv", "FILE\tNUM\nimg.fits\t42\n", "NUM",
         fixture::card("NUM     =                   42 / a count")},
        {"tsv", "FILE\tNUM\nimg.fits\t'42'\n", "NUM",
         fixture::card("NUM     = '42      ' / a count")},
        {"tsv", "FILE\tNEWKEY\nimg.fits\t2.5\n", "NEWKEY",
         fixture::card("NEWKEY  = 2.5")},
        {"tsv", "FILE\tNEWKEY\nimg.fits\tsome text\n", "NEWKEY",
         fixture::card("NEWKEY  = 'some text'")},
        {"csv", "FILE,NEWKEY\r\nimg.fits,F\r\n", "NEWKEY",
         fixture::card("NEWKEY  = F")},
        // A JSON cell's type is its own.
        {"json", "[{\"file\": \"img.fits\", \"keywords\": {\"LABEL\": 42}}]", "LABEL",
         fixture::card("LABEL   =                   42")},
        {"json", "[{\"file\": \"img.fits\", \"keywords\": {\"NUM\": \"8\"}}]", "NUM",
         fixture::card("NUM     = '8       ' / a count")},
        {"json", "[{\"file\": \"img.fits\", \"keywords\": {\"FLAG\": false}}]", "FLAG",
         fixture::card("FLAG    =                    F")},
        {"json", "[{\"file\": \"img.fits\", \"keywords\": {\"NEWKEY\": -1.5e3}}]", "NEWKEY",
         fixture::card("NEWKEY  = -1.5E3")},
        // What reads as the header already does changes nothing.
        {"tsv", "FILE\tOBJECT\tNUM\tEXPTIME\tDEXP\tFLAG\nimg.fits\tM 31\t7\t1.5\t1500\tT\n",
         "OBJECT", "same"},
        {"csv", "FILE,EXPTIME,NUM,DEXP\r\nimg.fits,1.500,007,1.5E3\r\n", "EXPTIME", "same"},
        {"json",
         "[{\"file\": \"img.fits\", \"keywords\": {\"OBJECT\": \"M 31\", \"NUM\": 7.0, "
         "\"EXPTIME\": 1.5, \"FLAG\": true, \"COMMENT\": \"a comment card\"}}]",
         "OBJECT", "same"},
        // An empty cell (null) never changes or deletes anything.
        {"tsv", "FILE\tOBJECT\tNEWKEY\nimg.fits\t\t\n", "OBJECT", "same"},
        {"json", "[{\"file\": \"img.fits\", \"keywords\": {\"OBJECT\": null, \"NEWKEY\": null}}]",
         "OBJECT", "same"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ScratchDir dir;
        spit(dir / "img.fits", image());
        spit(dir / (std::string("t.") + c.format), c.table);
        ProgramResult r = hdrtweak(dir.path(), {"--apply", std::string("t.") + c.format});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string after = slurp(dir / "img.fits");
        if (c.card == "same") {
            EXPECT_TRUE(after == image()) << "rewritten";
            EXPECT_EQ(card_of(after, "NEWKEY"), "");
        } else {
            EXPECT_EQ(card_of(after, c.keyword), c.card);
        }
        if (testsupport::fitsverify_installed()) {
            EXPECT_TRUE(testsupport::fitsverify_ok((dir / "img.fits").string()))
                << testsupport::fitsverify_summary((dir / "img.fits").string());
        }
    }
}

TEST(ApplyTable, MalformedTablesAreRefusedBeforeAnyFileIsTouched)
{
    // Each table's first row is a good edit of a.fits, which must not
    // happen: the table is judged whole first.
    const std::string good_tsv = "FILE\tOBJECT\na.fits\tchanged\n";
    struct Case {
        const char *name;
        std::string table;
        std::string message;  // after "hdrtweak: "
    } cases[] = {
        {"t.tsv", "NAME\tOBJECT\na.fits\tx\n",
         "t.tsv: line 1, column 1 (NAME): the first column is not the file column, FILE"},
        {"t.tsv", good_tsv + "b.fits\tx\textra\n",
         "t.tsv: line 3, column 3: the row's cells are not as many as the header's columns"},
        {"t.csv", "FILE,OBJECT\r\na.fits,changed\r\nb.fits,say \"hi\"\r\n",
         "t.csv: line 3, column 2 (OBJECT): a quote inside a cell that is not quoted (RFC 4180 "
         "quotes the whole cell, and doubles a quote inside)"},
        {"t.csv", "FILE,OBJECT\r\na.fits,changed\r\nb.fits,\"open\r\n",
         "t.csv: line 4, column 2 (OBJECT): a quoted cell is never closed"},
        {"t.json", "[{\"file\": \"a.fits\", \"keywords\": {\"OBJECT\": \"changed\"}},\n {\"file\": }]",
         "t.json: line 2, column 1: \"file\" is not a string"},
        {"t.json", "[{\"file\": \"a.fits\", \"keywords\": {\"OBJECT\": \"changed\"}}",
         "t.json: line 1: no \",\" or \"]\" after a row"},
        {"t.tsv", "FILE\tOBJECT\tBAD KEY\na.fits\tchanged\tx\n",
         "t.tsv: line 2, column 3 (BAD KEY): not a FITS keyword (up to 8 of A-Z, 0-9, \"-\" and "
         "\"_\", or HIERARCH and words without \"=\")"},
        {"t.tsv", "FILE\tOBJECT\tLONGERTHAN8\na.fits\tchanged\tx\n",
         "t.tsv: line 2, column 3 (LONGERTHAN8): not a FITS keyword (up to 8 of A-Z, 0-9, \"-\" "
         "and \"_\", or HIERARCH and words without \"=\")"},
        {"t.json", "[{\"file\": \"a.fits\", \"keywords\": {\"OBJECT\": \"changed\", \"x=y\": 1}}]",
         "t.json: line 1, column 3 (x=y): not a FITS keyword (up to 8 of A-Z, 0-9, \"-\" and "
         "\"_\", or HIERARCH and words without \"=\")"},
        {"t.tsv", good_tsv + "\tx\n", "t.tsv: line 3, column 1: no file named"},
        {"t.tsv", good_tsv + "b.fits\tcaf\xc3\xa9\n",
         "t.tsv: line 3, column 2 (OBJECT): a character that FITS does not allow (printable "
         "ASCII only)"},
        {"t.tsv", "FILE\tOBJECT\tOBJECT\na.fits\tchanged\tother\n",
         "t.tsv: line 2, column 3 (OBJECT): two columns of one keyword give it different values"},
        {"t.tsv", "", "t.tsv: line 1: no header row naming the columns"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ScratchDir dir;
        spit(dir / "a.fits", image());
        spit(dir / "b.fits", image());
        spit(dir / c.name, c.table);
        ProgramResult r = hdrtweak(dir.path(), {"--apply", c.name});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.err, "hdrtweak: " + c.message + "\n");
        EXPECT_TRUE(slurp(dir / "a.fits") == image());
        EXPECT_TRUE(slurp(dir / "b.fits") == image());
    }
}

TEST(ApplyTable, NewCardsGoWhereAfterAndBeforeSay)
{
    ScratchDir dir;
    spit(dir / "a.fits", image());
    spit(dir / "b.fits", fixture::fits({"BITPIX  =                    8",
                                        "NAXIS   =                    0", "OBJECT  = 'x'"}));
    spit(dir / "t.tsv", "FILE\tOBJECT\tA\tB\na.fits\tM 31\t1\t2\nb.fits\t\t1\t2\n");
    ProgramResult r = hdrtweak(dir.path(), {"--apply", "t.tsv", "--after", "NUM"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "hdrtweak: b.fits: --apply A: no card to put it after: NUM\n");
    std::string a = slurp(dir / "a.fits");
    size_t num = a.find("NUM     ="), first = a.find("A       = 1"), second = a.find("B       = 2");
    EXPECT_EQ(first, num + 80);
    EXPECT_EQ(second, num + 160);
    EXPECT_EQ(card_of(slurp(dir / "b.fits"), "A"), "") << "left as it was";

    spit(dir / "a.fits", image());
    ASSERT_EQ(hdrtweak(dir.path(), {"--before", "COMMENT", "--apply", "t.tsv"}).exit_status, 1);
    a = slurp(dir / "a.fits");
    EXPECT_EQ(a.find("B       = 2") + 80, a.find("COMMENT a comment card"));
}

TEST(ApplyTable, DryRunPrintsTheChangesInTheTablesFormat)
{
    ScratchDir dir;
    spit(dir / "a.fits", image());
    spit(dir / "t.csv", "FILE,OBJECT,NUM,NEWKEY\r\na.fits,\"M 33, core\",7,5\r\n");
    ProgramResult r = hdrtweak(dir.path(), {"--apply", "t.csv", "-n"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "FILE,HDU,KEYWORD,BEFORE,AFTER\r\n"
                     "a.fits,0,OBJECT,M 31,\"M 33, core\"\r\n"
                     "a.fits,0,NEWKEY,,5\r\n");
    spit(dir / "t.json",
         "[{\"file\": \"a.fits\", \"keywords\": {\"NUM\": 8, \"NEWKEY\": \"x\"}}]");
    r = hdrtweak(dir.path(), {"--dry-run", "--apply", "t.json"});
    EXPECT_EQ(r.out, "[\n  {\"file\": \"a.fits\", \"hdu\": 0, \"keyword\": \"NUM\", \"before\": "
                     "\"7\", \"after\": \"8\"},\n"
                     "  {\"file\": \"a.fits\", \"hdu\": 0, \"keyword\": \"NEWKEY\", \"before\": "
                     "null, \"after\": \"x\"}\n]\n");
    EXPECT_TRUE(slurp(dir / "a.fits") == image());
}

TEST(ApplyTable, ScriptingContract)
{
    ScratchDir dir;
    for (const char *name : {"a.fits", "b.fits", "c.fits", "d.fits"})
        spit(dir / name, image());
    const std::string table = "FILE\tNUM\na.fits\t1\nb.fits\t2\nmissing.fits\t3\nd.fits\t4\n";
    spit(dir / "t.tsv", table);
    // A file that fails leaves the others done, and the status is 1.
    ProgramResult r = hdrtweak(dir.path(), {"--apply", "t.tsv"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "hdrtweak: Error opening file: missing.fits: No such file or directory\n");
    EXPECT_EQ(card_of(slurp(dir / "d.fits"), "NUM"), fixture::card("NUM     =                    4 / a count"));

    // The table from standard input, and from a FIFO, read the same way.
    spit(dir / "a.fits", image());
    testsupport::RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = "FILE\tNUM\na.fits\t11\n";
    r = testsupport::run_program(HDRTWEAK_BINARY, {"--apply", "-"}, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(card_of(slurp(dir / "a.fits"), "NUM"), fixture::card("NUM     =                   11 / a count"));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    pid_t writer = fork();
    if (writer == 0) {
        FILE *fifo = std::fopen((dir / "fifo").c_str(), "w");
        std::fputs("[{\"file\": \"a.fits\", \"keywords\": {\"NUM\": 12}}]", fifo);
        std::fclose(fifo);
        _exit(0);
    }
    r = hdrtweak(dir.path(), {"--apply", "fifo", "--format=json"});
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(card_of(slurp(dir / "a.fits"), "NUM"), fixture::card("NUM     =                   12 / a count"));

    // A shard takes the rows at its positions.
    for (const char *name : {"a.fits", "b.fits", "c.fits", "d.fits"})
        spit(dir / name, image());
    spit(dir / "t.tsv", "FILE\tNUM\na.fits\t1\nb.fits\t2\nc.fits\t3\nd.fits\t4\n");
    EXPECT_EQ(hdrtweak(dir.path(), {"--apply", "t.tsv", "--shard", "2/2"}).exit_status, 0);
    EXPECT_TRUE(slurp(dir / "a.fits") == image());
    EXPECT_NE(slurp(dir / "b.fits"), image());
    EXPECT_TRUE(slurp(dir / "c.fits") == image());
    EXPECT_NE(slurp(dir / "d.fits"), image());

    // A table that cannot be opened; a COMMENT column that differs.
    r = hdrtweak(dir.path(), {"--apply", "none.tsv"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Cannot open the table none.tsv: No such file or directory\nExiting ...\n");
    spit(dir / "t.tsv", "FILE\tCOMMENT\na.fits\tanother\n");
    r = hdrtweak(dir.path(), {"--apply", "t.tsv"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "hdrtweak: a.fits: --apply COMMENT: COMMENT and HISTORY cards are not set "
                     "from a table (--comment and --history add them)\n");

    // What --apply does not go with.
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"--apply", "t.tsv", "a.fits"},
          std::vector<std::string>{"--apply", "t.tsv", "-s", "A=1"},
          std::vector<std::string>{"--apply", "t.tsv", "-k", "A"},
          std::vector<std::string>{"--apply", "t.tsv", "--undo", "j"},
          std::vector<std::string>{"--apply", "t.tsv", "--format=xml"}})
        EXPECT_EQ(hdrtweak(dir.path(), refused).exit_status, 2) << refused[2];
}

// A row's work grows with its width, not with its square: a row of 10,000
// columns (each keyword new to the header, which grows to 10,000 cards, or
// each already there) takes about ten times a row of 1,000, where judging
// each column against the ones before it, or looking each keyword up card
// by card, took a hundred times.  (Not under valgrind: it times.)
TEST(ApplyWidth, ARowsTimeIsLinearInItsColumns)
{
    ScratchDir dir;
    auto seconds_for = [&](int columns, bool present) {
        std::vector<std::string> cards;
        std::string names = "FILE", values = "img.fits";
        for (int i = 0; i < columns; ++i) {
            char key[24];  // (eight characters: i stays under 10^7)
            snprintf(key, sizeof key, "K%07d", i);
            if (present)
                cards.push_back(std::string(key) + "= " + std::to_string(i));
            names += std::string("\t") + key;
            values += "\t" + std::to_string(i + 1);
        }
        spit(dir / "t.tsv", names + "\n" + values + "\n");
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            spit(dir / "img.fits", fixture::fits(cards));
            auto start = std::chrono::steady_clock::now();
            ProgramResult r = hdrtweak(dir.path(), {"--apply", "t.tsv"});
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(r.exit_status, 0) << r.err;
            best = took < best ? took : best;
        }
        return best;
    };
    for (bool present : {false, true}) {
        double narrow = seconds_for(1000, present), wide = seconds_for(10000, present);
        EXPECT_LT(wide, 40 * narrow) << (present ? "keywords there" : "keywords new") << ": "
                                     << wide << " s against " << narrow << " s";
    }
}

// A table may carry layout columns (a -k export of NAXIS1 and BITPIX)
// and be applied back unchanged; a changed layout cell in any row refuses
// the whole table with status 2 before any file is touched.
TEST(ApplyTable, AChangedLayoutCellRefusesTheTableBeforeAnyFile)
{
    ScratchDir dir;
    for (const char *name : {"a.fits", "b.fits"})
        spit(dir / name, fixture::fits({"BITPIX  =                    8",
                                        "NAXIS   =                    1",
                                        "NAXIS1  =                   10", "OBJECT  = 'M31     '"},
                                       std::string(10, '\0')));
    const std::string a = slurp(dir / "a.fits"), b = slurp(dir / "b.fits");
    spit(dir / "same.csv", "FILE,NAXIS1,BITPIX,OBJECT\na.fits,10,8,M31\nb.fits,10,8,M31\n");
    ProgramResult r = hdrtweak(dir.path(), {"--apply", "same.csv"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(slurp(dir / "a.fits") == a && slurp(dir / "b.fits") == b);
    for (const char *table : {"FILE,NAXIS1,OBJECT\na.fits,10,M32\nb.fits,11,M33\n",
                              "FILE,OBJECT,BITPIX\na.fits,M32,8\nb.fits,M33,16\n"}) {
        spit(dir / "changed.csv", table);
        r = hdrtweak(dir.path(), {"--apply", "changed.csv"});
        EXPECT_EQ(r.exit_status, 2) << table;
        EXPECT_NE(r.err.find("b.fits: --apply "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("lays out the HDU's data"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no file was touched"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(dir / "a.fits") == a) << table;  // its row came first, and is not applied
        EXPECT_TRUE(slurp(dir / "b.fits") == b) << table;
    }
}

} // namespace
