// End-to-end runs of the built obsfix on real FITS files made with CFITSIO.
#include "fits_image.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

using testsupport::Key;
using testsupport::num;
using testsupport::str;

// An 8x8 16-bit image with the given keywords, then COMMENT cards until the
// header holds `cards_before_end` cards (0: none added).
void make_image(const fs::path &path, const std::vector<Key> &keys, int cards_before_end = 0)
{
    // Only `cards_before_end` differs from the default shape. The ASSERT returns from this helper
    // alone, not from the calling test, so a failed write is reported and the caller goes on with
    // a missing or partial file.
    testsupport::ImageShape shape;
    shape.cards_before_end = cards_before_end;
    ASSERT_EQ(testsupport::write_image(path, keys, shape), 0) << "creating " << path;
}

// `found` stays false when the keyword is absent or the file cannot be opened; `value` and
// `comment` are then empty.
struct KeyValue {
    bool found = false;
    std::string value;    // string keywords without quotes
    std::string comment;
};

// Every CFITSIO call shares `status`, and CFITSIO calls do nothing once it is nonzero. A failed
// open therefore skips the read and leaves `found` false. Numeric keywords come back as their
// text, so EXPOSURE 30 reads as "30".
KeyValue read_key(const fs::path &path, const char *keyword)
{
    KeyValue result;
    int status = 0;
    fitsfile *file = nullptr;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    fits_read_key_str(file, keyword, value, comment, &status);
    if (status == 0) {
        result.found = true;
        result.value = value;
        result.comment = comment;
    }
    // The close gets its own zero status so that it is attempted even after a failed open or read.
    int close_status = 0;
    fits_close_file(file, &close_status);
    return result;
}

// Bytes of the primary data unit.
std::string data_unit(const fs::path &path)
{
    // The byte offsets of the primary HDU's data start and end are taken from CFITSIO, then cut
    // from the raw file. Comparing these bytes before and after a run shows the data moved intact
    // when the header grows.
    int status = 0;
    fitsfile *file = nullptr;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    fits_get_hduaddrll(file, &header_start, &data_start, &data_end, &status);
    fits_close_file(file, &status);
    // One check covers open, address lookup and close, because the status is shared along the
    // chain.
    EXPECT_EQ(status, 0);
    return slurp(path).substr(static_cast<size_t>(data_start),
                              static_cast<size_t>(data_end - data_start));
}

// Each test gets a fresh scratch directory. `run` starts obsfix with that directory as its working
// directory, which is where obsfix reads list_all.dat and the listed names.
class ObsfixRun : public ::testing::Test {
protected:
    ScratchDir dir;

    fs::path image(const std::string &name) { return dir / name; }
    void write_list(const std::string &text) { spit(dir / "list_all.dat", text); }
    ProgramResult run(const std::vector<std::string> &args = {})
    {
        testsupport::RunOptions options;
        options.cwd = dir.path();
        return testsupport::run_program(OBSFIX_BINARY, args, options);
    }
    // The exact stdout line obsfix prints for each listed file it tries, with the CFITSIO status
    // that file ended with.
    static std::string status_line(const std::string &name, int status)
    {
        return "./obsfix file=" + name + " status=" + std::to_string(status) + "\n";
    }
};

// `frame_comment_changed` says whether FRAME's comment is expected to become "UT file save time"
// or to stay "c", as the image was written.
struct RuleCase {
    const char *date;
    std::vector<Key> extra;
    const char *expected_date_obs;
    bool frame_comment_changed;
};

TEST_F(ObsfixRun, EachRuleWritesItsStart)
{
    // The cases are grouped by the date rules their comments name, with cases on both sides of
    // each boundary. Some also cover subtraction across midnight and a year end (00:00:10 minus 20
    // s gives 2014-12-31T23:59:50), and a bare date read as midnight. With EXPOSURE 60.3, 00:10:00
    // gives 00:09:00, so no fraction shows in the result.
    const RuleCase cases[] = {
        // copy DATE-BEG from 2015-07-02 12:00 UT on, fractions kept
        {"2015-07-02T12:00:00", {str("DATE-BEG", "2015-07-02T11:58:00.123")},
         "2015-07-02T11:58:00.123", false},
        {"2020-05-01T03:00:00", {str("DATE-BEG", "2020-05-01T02:59:00")}, "2020-05-01T02:59:00",
         false},
        // computed start between 2014-09-26 0h and 2015-07-02 12h
        {"2015-07-02T11:59:59", {num("EXPOSURE", "30"), num("READTIME", "0")},
         "2015-07-02T11:59:29", true},
        {"2014-09-26T00:00:00", {num("EXPOSURE", "0"), num("READTIME", "0")},
         "2014-09-26T00:00:00", true},
        {"2015-01-10T00:10:00", {num("EXPOSURE", "30"), num("READTIME", "1.0E-05")},
         "2015-01-10T00:08:48", true},
        {"2015-01-01T00:00:10", {num("EXPOSURE", "20"), num("READTIME", "0")},
         "2014-12-31T23:59:50", true},
        {"2015-01-10T00:10:00", {num("EXPOSURE", "60.3"), num("READTIME", "0")},
         "2015-01-10T00:09:00", true},
        {"2015-01-10", {num("EXPOSURE", "10"), num("READTIME", "0")}, "2015-01-09T23:59:50",
         true},
        // READTIME written as a string still reads as a number
        {"2015-01-10T00:10:00", {num("EXPOSURE", "30"), str("READTIME", "1.0E-05")},
         "2015-01-10T00:08:48", true},
        // before 2014-09-26: DATE itself
        {"2014-09-25T23:59:59", {}, "2014-09-25T23:59:59", false},
        {"2014-09-25T23:59:59.25", {}, "2014-09-25T23:59:59.25", false},
        {"2010-03-04", {}, "2010-03-04", false},
        // the old DD/MM/YY form is 19YY: copied as it stands
        {"10/01/15", {}, "10/01/15", false},
    };
    std::string list;
    int n = 0;
    for (const RuleCase &c : cases) {
        // Each image starts with DATE-OBS "old", so every expected value proves an overwrite.
        // FRAME's value "frame time" must survive whatever happens to its comment.
        std::vector<Key> keys = {str("DATE", c.date), str("FRAME", "frame time"),
                                 str("DATE-OBS", "old")};
        keys.insert(keys.end(), c.extra.begin(), c.extra.end());
        make_image(image("img" + std::to_string(n) + ".fits"), keys);
        list += "img" + std::to_string(n) + ".fits\n";
        ++n;
    }
    write_list(list);
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected_out;
    for (int i = 0; i < n; ++i)
        expected_out += status_line("img" + std::to_string(i) + ".fits", 0);
    EXPECT_EQ(r.out, expected_out);
    // For each image, DATE must be unchanged, and DATE-OBS must carry the expected start and its
    // fixed comment.
    for (int i = 0; i < n; ++i) {
        const RuleCase &c = cases[i];
        fs::path path = image("img" + std::to_string(i) + ".fits");
        KeyValue date_obs = read_key(path, "DATE-OBS");
        EXPECT_EQ(date_obs.value, c.expected_date_obs) << c.date;
        EXPECT_EQ(date_obs.comment, "UT exposure start time") << c.date;
        KeyValue frame = read_key(path, "FRAME");
        EXPECT_EQ(frame.value, "frame time") << c.date;
        EXPECT_EQ(frame.comment, c.frame_comment_changed ? "UT file save time" : "c") << c.date;
        EXPECT_EQ(read_key(path, "DATE").value, c.date);
    }
}

TEST_F(ObsfixRun, FailuresLeaveTheFileUnchanged)
{
    // The expected statuses are CFITSIO error codes from fitsio.h. The exit status is still 0,
    // because per-file failures show only in the status lines.
    struct Case { const char *name; std::vector<Key> keys; int status; };
    const Case cases[] = {
        {"no_date_beg.fits", {str("DATE", "2016-01-01T00:00:00")}, KEY_NO_EXIST},
        {"no_date.fits", {str("DATE-BEG", "2016-01-01T00:00:00")}, KEY_NO_EXIST},
        {"no_readtime.fits", {str("DATE", "2015-01-01T00:00:00"), num("EXPOSURE", "1")},
         KEY_NO_EXIST},
        {"no_exposure.fits", {str("DATE", "2015-01-01T00:00:00"), num("READTIME", "0")},
         KEY_NO_EXIST},
        {"bad_readtime.fits",
         {str("DATE", "2015-01-01T00:00:00"), str("READTIME", "fast"), num("EXPOSURE", "1")},
         BAD_C2D},
        {"bad_exposure.fits",
         {str("DATE", "2015-01-01T00:00:00"), num("READTIME", "0"), str("EXPOSURE", "ten")},
         BAD_C2D},
        {"huge_readtime.fits",
         {str("DATE", "2015-01-01T00:00:00"), num("READTIME", "1E+20"), num("EXPOSURE", "1")},
         BAD_DATE},
        {"time_missing.fits", {str("DATE", "2015-01-10T00:10")}, BAD_DATE},
        {"not_a_date.fits", {str("DATE", "yesterday")}, BAD_DATE},
        {"nan_hour.fits", {str("DATE", "2015-01-10Tnan:00:00")}, BAD_DATE},
        {"bad_month.fits", {str("DATE", "2015-13-10T00:00:00")}, BAD_DATE},
        {"numeric_date.fits", {num("DATE", "2015")}, BAD_DATE},
        {"time_only.fits", {str("DATE", "12:00:00")}, BAD_DATE},
    };
    std::string list;
    std::vector<std::string> before;
    // FRAME and DATE-OBS are added to every image, so each failure comes from the keyword the case
    // leaves out or spoils. The whole file's bytes are kept, so any write at all would show.
    for (const Case &c : cases) {
        std::vector<Key> keys = c.keys;
        keys.push_back(str("FRAME", "x"));
        keys.push_back(str("DATE-OBS", "untouched"));
        make_image(image(c.name), keys);
        before.push_back(slurp(image(c.name)));
        list += std::string(c.name) + "\n";
    }
    write_list(list);
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 0);
    std::string expected_out;
    for (const Case &c : cases)
        expected_out += status_line(c.name, c.status);
    EXPECT_EQ(r.out, expected_out);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(slurp(image(cases[i].name)) == before[i]) << cases[i].name;
}

// Unlike the failures above, this file is changed: DATE-OBS is written before the missing FRAME
// gives KEY_NO_EXIST.
TEST_F(ObsfixRun, MissingFrameFailsAfterDateObsIsWritten)
{
    make_image(image("a.fits"), {str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"),
                                 num("READTIME", "1.0E-05")});
    write_list("a.fits\n");
    ProgramResult r = run();
    EXPECT_EQ(r.out, status_line("a.fits", KEY_NO_EXIST));
    EXPECT_EQ(read_key(image("a.fits"), "DATE-OBS").value, "2015-01-10T00:08:48");
    // the header is complete: CFITSIO reads every keyword back
    EXPECT_EQ(read_key(image("a.fits"), "EXPOSURE").value, "30");
}

// A file that cannot be opened gets its status line, and the run goes on to the next name.
TEST_F(ObsfixRun, MissingFileShowsTheOpenStatus)
{
    make_image(image("b.fits"), {str("DATE", "2010-01-01T00:00:00")});
    write_list("missing.fits\nb.fits\n");
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, status_line("missing.fits", FILE_NOT_OPENED) + status_line("b.fits", 0));
}

TEST_F(ObsfixRun, ListHandling)
{
    for (const char *name : {"a.fits", "b.fits", "Thref.fits", "m31_thref_01.fits",
                             "reference.fits", "c.fits"})
        make_image(image(name), {str("DATE", "2010-01-01T00:00:00")});
    std::string before_skipped = slurp(image("m31_thref_01.fits"));
    // Names are split on spaces, tabs, CR and blank lines. The two names that get no status line
    // are passed over, and the skipped one keeps its bytes. The word "xy" stops the reading: it is
    // named on stderr, c.fits after it never gets DATE-OBS, and the exit status is still 0.
    write_list("  a.fits\tm31_thref_01.fits\n\nreference.fits Thref.fits\r\nb.fits\nxy\nc.fits\n");
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, status_line("a.fits", 0) + status_line("Thref.fits", 0) +
                         status_line("b.fits", 0));
    EXPECT_NE(r.err.find("\"xy\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rest of list_all.dat was not read"), std::string::npos) << r.err;
    EXPECT_FALSE(read_key(image("c.fits"), "DATE-OBS").found);
    EXPECT_TRUE(slurp(image("m31_thref_01.fits")) == before_skipped);
}

TEST_F(ObsfixRun, EmptyListsAndLastLines)
{
    make_image(image("a.fits"), {str("DATE", "2010-01-01T00:00:00")});
    // An empty list, or one holding only whitespace, prints nothing and succeeds.
    for (const char *list : {"", " \n\t\n"}) {
        write_list(list);
        ProgramResult r = run();
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // A last name with no newline, or followed by blank lines, is handled exactly once.
    for (const char *list : {"a.fits", "a.fits\n", "a.fits\n\n"}) {
        write_list(list);
        EXPECT_EQ(run().out, status_line("a.fits", 0)) << list;
    }
}

TEST_F(ObsfixRun, OverlongNamesAreReportedAndSkipped)
{
    make_image(image("a.fits"), {str("DATE", "2010-01-01T00:00:00")});
    std::string long_name(250, 'q');
    std::string name_199(199, 'r');
    // The 250-character and 200-character names are reported on stderr and get no status line. The
    // 199-character name is tried and fails to open, since no such file exists, so 199 is within
    // the limit and 200 is over it. The stderr checks search for a ten-character run, so the whole
    // name need not appear.
    write_list(long_name + "\n" + std::string(200, 's') + " " + name_199 + "\na.fits\n");
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, status_line(name_199, FILE_NOT_OPENED) + status_line("a.fits", 0));
    EXPECT_NE(r.err.find("qqqqqqqqqq"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ssssssssss"), std::string::npos) << r.err;
}

TEST_F(ObsfixRun, UnreadableListIsAnError)
{
    // No list_all.dat exists yet: the run exits 1, prints no status lines, and names the file with
    // the system's error text. A directory of that name also exits 1.
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("list_all.dat"), std::string::npos);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

    fs::create_directory(dir / "list_all.dat");
    r = run();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("list_all.dat"), std::string::npos);
}

TEST_F(ObsfixRun, HelpAndVersionTouchNothing)
{
    make_image(image("a.fits"), {str("DATE", "2010-01-01T00:00:00")});
    write_list("a.fits\n");
    std::string before = slurp(image("a.fits"));
    ProgramResult help = run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("usage: obsfix"), std::string::npos);
    ProgramResult version = run({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("obsfix ", 0), 0u);
    EXPECT_TRUE(slurp(image("a.fits")) == before);

    // an argument obsfix does not know (a mistyped --dry-run) runs nothing
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--dryrun"}, {"whatever", "-x"}, {"-n", "--force"}}) {
        ProgramResult unknown = run(args);
        EXPECT_EQ(unknown.exit_status, 2) << args[0];
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err.rfind("obsfix: unknown argument \"", 0), 0u) << unknown.err;
        EXPECT_NE(unknown.err.find("usage: obsfix"), std::string::npos);
        EXPECT_TRUE(slurp(image("a.fits")) == before);
    }
}

TEST_F(ObsfixRun, FullHeaderGrowsAndDataComeThrough)
{
    // 35 cards and END fill the first block exactly
    make_image(image("full.fits"), {str("DATE", "2010-01-01T00:00:00")}, 35);
    std::string data_before = data_unit(image("full.fits"));
    // A one-block header plus one data block makes two 2880-byte blocks. The DATE-OBS card is the
    // 37th, so the header needs a second block and the file grows to three.
    ASSERT_EQ(slurp(image("full.fits")).size(), 2u * 2880);
    write_list("full.fits\n");
    ProgramResult r = run();
    EXPECT_EQ(r.out, status_line("full.fits", 0));
    EXPECT_EQ(read_key(image("full.fits"), "DATE-OBS").value, "2010-01-01T00:00:00");
    EXPECT_EQ(slurp(image("full.fits")).size(), 3u * 2880);
    EXPECT_TRUE(data_unit(image("full.fits")) == data_before);
}

TEST_F(ObsfixRun, UnwritableStdoutIsAnError)
{
    make_image(image("a.fits"), {str("DATE", "2010-01-01T00:00:00")});
    write_list("a.fits\n");
    testsupport::RunOptions options;
    options.cwd = dir.path();
    // This runs in the child before obsfix starts. Writes to /dev/full fail with "No space left on
    // device", so every status line fails to print, and obsfix must exit 1 naming them.
    options.in_child = [] {
        int full = open("/dev/full", O_WRONLY);
        if (full >= 0)
            dup2(full, 1);
    };
    ProgramResult r = testsupport::run_program(OBSFIX_BINARY, {}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("status lines"), std::string::npos) << r.err;
}

} // namespace

namespace {

// A header of 200 axes of length 1: the dry run plans it as the run does,
// on the header in memory, and reports the files after it too.
TEST_F(ObsfixRun, DryRunPlansAHeaderOfManyAxesAsTheRunDoes)
{
    std::string header;
    // Each card is padded with spaces to 80 bytes.
    auto add = [&header](const std::string &card) {
        header += card + std::string(80 - card.size(), ' ');
    };
    add("SIMPLE  =                    T");
    add("BITPIX  =                    8");
    add("NAXIS   =                  200");
    for (int axis = 1; axis <= 200; ++axis) {
        char card[81];
        // The keyword is padded to eight characters: axis 7 gives "NAXIS7  =" and axis 200 gives
        // "NAXIS200=".
        std::snprintf(card, sizeof card, "NAXIS%-3d=                    1", axis);
        add(card);
    }
    add("DATE    = '2010-01-01T00:00:00'");
    add("END");
    // The header has 205 cards: three, then 200 axes, then DATE and END. That is 16400 bytes,
    // rounded up to six blocks, or 17280 bytes.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    // The data unit holds one byte (BITPIX 8, every axis 1), padded to one zeroed block.
    spit(image("axes.fits"), header + std::string(2880, '\0'));
    make_image(image("b.fits"), {str("DATE", "2011-01-01T00:00:00")});
    write_list("axes.fits\nb.fits\n");
    std::string before = slurp(image("axes.fits"));

    // The dry run must plan both files, neither crash nor be killed by a signal, and leave
    // axes.fits byte for byte as it was.
    ProgramResult dry = run({"--dry-run"});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_EQ(dry.signal, 0);
    EXPECT_NE(dry.out.find("axes.fits\tDATE\t-\t'2010-01-01T00:00:00'\t0\t-\n"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("b.fits\tDATE\t-\t'2011-01-01T00:00:00'\t0\t-\n"), std::string::npos);
    EXPECT_TRUE(slurp(image("axes.fits")) == before);

    ProgramResult real = run();
    EXPECT_EQ(real.out, status_line("axes.fits", 0) + status_line("b.fits", 0));
    // (read from the bytes: CFITSIO's own reader of the disk file is not
    // the judge of a header it cannot read itself)
    EXPECT_NE(slurp(image("axes.fits")).find("DATE-OBS= '2010-01-01T00:00:00'"), std::string::npos);
}

} // namespace
