// What obsfix tells the people who run it: the first card of a repeated
// keyword counts (with a warning), each failure is explained on stderr,
// and a dry run says what a run would do without changing anything.
#include "fits_image.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Key;
using testsupport::num;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

// The fixture gives each test its own scratch directory; make writes images into it and run starts
// obsfix with it as the working directory.
class ObsfixExplain : public ::testing::Test {
protected:
    ScratchDir dir;

    // A failing ASSERT_EQ here ends only make, not the calling test, but the failure is still
    // recorded along with the file name.
    void make(const std::string &name, const std::vector<Key> &keys, int cards_before_end = 0)
    {
        testsupport::ImageShape shape;
        shape.cards_before_end = cards_before_end;
        ASSERT_EQ(testsupport::write_image(dir / name, keys, shape), 0) << name;
    }
    ProgramResult run(const std::vector<std::string> &args = {})
    {
        testsupport::RunOptions options;
        options.cwd = dir.path();
        return testsupport::run_program(OBSFIX_BINARY, args, options);
    }
    // Every card of the header, as text.
    std::vector<std::string> cards(const std::string &name)
    {
        std::string bytes = slurp(dir / name);
        std::vector<std::string> result;
        // Walks the file in 80-byte records from its start, which is the first header only, and
        // stops after the END card; a short tail shorter than a card is dropped.
        for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
            std::string card = bytes.substr(at, 80);
            result.push_back(card);
            // The space after END means only the END keyword itself matches, not a longer keyword
            // that starts with those letters.
            if (card.rfind("END ", 0) == 0)
                break;
        }
        return result;
    }
    // The value text of the n-th card (from 0) named `keyword`.
    std::string nth_value(const std::string &name, const std::string &keyword, int n)
    {
        for (const std::string &card : cards(name)) {
            // The keyword is padded to the 8-character name field, for example "FRAME" becomes
            // "FRAME   "; n counts down past the earlier matches, so n is 1 for the second card.
            if (card.substr(0, 8) != (keyword + "        ").substr(0, 8) || n-- > 0)
                continue;
            char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
            int status = 0;
            // fits_parse_value splits the card into its value text and its comment, and the result
            // joins them as "value / comment", for example "'second' / c".
            fits_parse_value(const_cast<char *>(card.c_str()), value, comment, &status);
            return std::string(value) + " / " + comment;
        }
        return "(none)";
    }
};

// One header with repeated keywords, the value and comment its first DATE-OBS must have after the
// run, and the keywords that must draw a repeat warning.
struct RepeatCase {
    const char *name;
    std::vector<Key> keys;
    std::string first_date_obs;   // value / comment of the first DATE-OBS after the run
    std::vector<std::string> warned;
};

TEST_F(ObsfixExplain, TheFirstCardOfARepeatedKeywordCounts)
{
    // In the first row, EXPOSURE 60 and READTIME 1E-6 put the start 64 seconds before 00:10:00,
    // that is 00:08:56; if the second cards counted, the result would differ.
    const RepeatCase cases[] = {
        // the example: EXPOSURE 60 and READTIME 1E-6 count: 00:08:56
        {"exposure_first.fits",
         {str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "60"), num("READTIME", "1E-6"),
          num("EXPOSURE", "10"), num("READTIME", "9E-6"), str("FRAME", "f")},
         "'2015-01-10T00:08:56' / UT exposure start time", {"EXPOSURE", "READTIME"}},
        {"readtime_first.fits",
         {str("DATE", "2015-01-10T00:10:00"), num("READTIME", "1E-6"), num("READTIME", "9E-6"),
          num("EXPOSURE", "60"), num("EXPOSURE", "10"), str("FRAME", "f")},
         "'2015-01-10T00:08:56' / UT exposure start time", {"EXPOSURE", "READTIME"}},
        // DATE-OBS between two DATE cards: the first DATE picks the rule
        {"two_dates.fits",
         {str("DATE", "2010-01-01T00:00:00"), str("DATE-OBS", "old"), str("DATE", "2016-01-01T00:00:00")},
         "'2010-01-01T00:00:00' / UT exposure start time", {"DATE"}},
        {"two_dates_reversed.fits",
         {str("DATE-OBS", "old"), str("DATE", "2016-01-01T00:00:00"), str("DATE-BEG", "2016-01-01T00:00:01"),
          str("DATE", "2010-01-01T00:00:00"), str("DATE-BEG", "2016-01-01T00:00:02")},
         "'2016-01-01T00:00:01' / UT exposure start time", {"DATE", "DATE-BEG"}},
        // the first DATE-OBS is the one updated; a second stays as it was
        {"two_date_obs.fits",
         {str("DATE-OBS", "first"), str("DATE", "2010-01-01T00:00:00"), str("DATE-OBS", "second")},
         "'2010-01-01T00:00:00' / UT exposure start time", {"DATE-OBS"}},
        {"two_frames.fits",
         {str("FRAME", "one"), str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"),
          num("READTIME", "0"), str("FRAME", "two")},
         "'2015-01-10T00:09:30' / UT exposure start time", {"FRAME"}},
    };
    std::string list;
    for (const RepeatCase &c : cases) {
        make(c.name, c.keys);
        list += std::string(c.name) + "\n";
    }
    spit(dir / "list_all.dat", list);
    ProgramResult r = run();
    std::string expected_out, expected_err;
    for (const RepeatCase &c : cases) {
        expected_out += "./obsfix file=" + std::string(c.name) + " status=0\n";
        // Warnings are expected in this fixed keyword order, so obsfix must report them in this
        // order whatever order the cards come in, and whatever order c.warned lists them.
        for (const char *keyword : {"DATE", "DATE-BEG", "EXPOSURE", "READTIME", "DATE-OBS", "FRAME"})
            for (const std::string &w : c.warned)
                if (w == keyword)
                    expected_err += "obsfix: " + std::string(c.name) + ": keyword " + w +
                                    " appears 2 times; the first one counts\n";
    }
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(r.err, expected_err);
    for (const RepeatCase &c : cases)
        EXPECT_EQ(nth_value(c.name, "DATE-OBS", 0), c.first_date_obs) << c.name;
    // The second DATE-OBS keeps both its old value and its old comment.
    EXPECT_EQ(nth_value("two_date_obs.fits", "DATE-OBS", 1), "'second' / c");
    // The first FRAME keeps its value but carries the comment "UT file save time" after the run;
    // the second FRAME is untouched.
    EXPECT_EQ(nth_value("two_frames.fits", "FRAME", 0), "'one' / UT file save time");
    EXPECT_EQ(nth_value("two_frames.fits", "FRAME", 1), "'two' / c");
}

// " (status N: CFITSIO's text for N)".
std::string because(int status)
{
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    return " (status " + std::to_string(status) + ": " + text + ")";
}

// One file of the failure batch, the status obsfix must print for it and the explanation expected
// on stderr, where empty means none.
struct FailureCase {
    const char *name;
    std::vector<Key> keys;  // none: the file is not made by CFITSIO
    int status;
    std::string explained;
};

TEST_F(ObsfixExplain, EachFailureIsExplainedOnStderr)
{
    const std::vector<Key> computed = {str("DATE", "2015-01-10T00:10:00"), str("FRAME", "f")};
    // Puts DATE and FRAME in front of the case's own keys, so that each of these files reaches the
    // computed rule and fails only on the part being tested.
    auto with = [&](std::vector<Key> keys) {
        keys.insert(keys.begin(), computed.begin(), computed.end());
        return keys;
    };
    // missing.fits is never created, text.fits gets plain text below, and reference.fits is made
    // but is expected to be skipped without a status line.
    const FailureCase cases[] = {
        {"good.fits", {str("DATE", "2010-01-01T00:00:00")}, 0, ""},
        {"missing.fits", {}, FILE_NOT_OPENED,
         "cannot open the file: No such file or directory" + because(FILE_NOT_OPENED)},
        {"text.fits", {}, 0, ""},  // made below; its status is CFITSIO's
        {"nobeg.fits", {str("DATE", "2016-01-01T00:00:00")}, KEY_NO_EXIST,
         "keyword DATE-BEG not found" + because(KEY_NO_EXIST)},
        {"nodate.fits", {str("OBJECT", "x")}, KEY_NO_EXIST,
         "keyword DATE not found" + because(KEY_NO_EXIST)},
        {"baddate.fits", {str("DATE", "yesterday")}, BAD_DATE,
         "keyword DATE is not a FITS date: 'yesterday'" + because(BAD_DATE)},
        {"badread.fits", with({str("READTIME", "fast"), num("EXPOSURE", "1")}), BAD_C2D,
         "keyword READTIME is not a number" + because(BAD_C2D)},
        {"noexp.fits", with({num("READTIME", "0")}), KEY_NO_EXIST,
         "keyword EXPOSURE not found" + because(KEY_NO_EXIST)},
        {"huge.fits", with({num("READTIME", "1E+20"), num("EXPOSURE", "1")}), BAD_DATE,
         "the computed start falls outside the years 0 to 9999" + because(BAD_DATE)},
        {"noframe.fits",
         {str("DATE", "2015-01-10T00:10:00"), num("READTIME", "0"), num("EXPOSURE", "1")},
         KEY_NO_EXIST,
         "keyword FRAME not found; DATE-OBS is written all the same" + because(KEY_NO_EXIST)},
        {"reference.fits", {str("DATE", "2010-01-01T00:00:00")}, 0, ""},  // skipped
    };
    std::string list;
    for (const FailureCase &c : cases) {
        // An empty key list leaves the file to be made by other means, or not at all.
        if (!c.keys.empty())
            make(c.name, c.keys);
        list += std::string(c.name) + "\n";
    }
    // CFITSIO's status for a plain text file is not fixed here, so the test reads it back from
    // stdout and builds the expected message around it.
    spit(dir / "text.fits", "this is not a FITS file\n");
    spit(dir / "list_all.dat", list);
    ProgramResult r = run();
    EXPECT_EQ(r.exit_status, 0);

    // stdout: the status lines exactly as before
    std::istringstream out(r.out);
    std::map<std::string, int> statuses;
    std::string line;
    while (std::getline(out, line)) {
        ASSERT_EQ(line.rfind("./obsfix file=", 0), 0u) << line;
        size_t blank = line.find(" status=");
        // 14 is the length of "./obsfix file=", and blank + 8 skips " status=", so the line
        // "./obsfix file=good.fits status=0" maps good.fits to 0.
        statuses[line.substr(14, blank - 14)] = std::stoi(line.substr(blank + 8));
    }
    // Every file gets one status line except reference.fits, which is skipped.
    EXPECT_EQ(statuses.size(), std::size(cases) - 1);
    std::string expected_err;
    for (const FailureCase &c : cases) {
        std::string name = c.name;
        if (name == "reference.fits")
            continue;
        if (name == "text.fits") {
            ASSERT_NE(statuses[name], 0);
            expected_err += "obsfix: text.fits: cannot open the file as FITS" +
                            because(statuses[name]) + "\n";
            continue;
        }
        EXPECT_EQ(statuses[name], c.status) << name;
        if (!c.explained.empty())
            expected_err += "obsfix: " + name + ": " + c.explained + "\n";
    }
    // noframe.fits got its DATE-OBS: updated, though its status is 202.
    expected_err += "obsfix: 2 updated, 8 failed, 1 skipped as references\n";
    EXPECT_EQ(r.err, expected_err);

    // a run where everything succeeds says nothing on stderr
    spit(dir / "list_all.dat", "good.fits\nreference.fits\n");
    ProgramResult quiet = run();
    EXPECT_EQ(quiet.out, "./obsfix file=good.fits status=0\n");
    EXPECT_EQ(quiet.err, "");
}

// Both the bytes and the modification time are kept, since a dry run must not even rewrite a file
// with the same content.
struct FileState {
    std::string bytes;
    struct timespec mtime;
};

FileState state_of(const fs::path &path)
{
    // st is zeroed first, so a stat that fails gives zero times instead of garbage.
    struct stat st {};
    stat(path.c_str(), &st);
    return {slurp(path), st.st_mtim};
}

std::vector<std::string> split(const std::string &line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // getline keeps empty fields between separators but drops an empty trailing one; every dry-run
    // row ends in a non-empty field, so each splits into 6 fields.
    while (std::getline(in, field, separator))
        fields.push_back(field);
    return fields;
}

// A batch of every kind: the three rules, a header that must grow, failures
// and a reference.  The dry run changes nothing; the real run then writes
// exactly what the dry run said, file by file.
TEST_F(ObsfixExplain, DryRunChangesNothingAndAgreesWithTheRun)
{
    make("beg.fits", {str("DATE", "2016-03-01T21:14:05"), str("DATE-BEG", "2016-03-01T21:13:35.250")});
    make("computed.fits", {str("DATE", "2015-01-10T00:10:00"), num("EXPOSURE", "30"),
                           num("READTIME", "1.0E-05"), str("FRAME", "f"), str("DATE-OBS", "old")});
    make("date.fits", {str("DATE", "2013-11-20T03:30:00")});
    make("grows.fits", {str("DATE", "2013-11-20T03:30:00")}, 35);
    make("nobeg.fits", {str("DATE", "2016-01-01T00:00:00")});
    make("noframe.fits", {str("DATE", "2015-01-10T00:10:00"), num("READTIME", "0"), num("EXPOSURE", "1")});
    make("m31_thref.fits", {str("DATE", "2010-01-01T00:00:00")});
    const std::vector<std::string> names = {"beg.fits", "computed.fits", "date.fits", "grows.fits",
                                            "nobeg.fits", "noframe.fits", "m31_thref.fits",
                                            "missing.fits"};
    std::string list;
    for (const std::string &n : names)
        list += n + "\n";
    spit(dir / "list_all.dat", list);
    std::map<std::string, FileState> before;
    for (auto &entry : fs::directory_iterator(dir.path()))
        before[entry.path().filename()] = state_of(entry.path());

    // Both spellings of the dry-run option must leave the directory exactly as it was.
    for (const char *option : {"--dry-run", "-n"}) {
        ProgramResult dry = run({option});
        EXPECT_EQ(dry.exit_status, 0) << option;
        std::map<std::string, FileState> after;
        for (auto &entry : fs::directory_iterator(dir.path()))
            after[entry.path().filename()] = state_of(entry.path());
        // Same count of entries, list_all.dat included, so the dry run neither left a temporary
        // file behind nor removed one.
        ASSERT_EQ(after.size(), before.size()) << option;  // nothing created or removed
        for (auto &[name, state] : before) {
            EXPECT_TRUE(after[name].bytes == state.bytes) << name;
            // The times are compared down to the nanosecond, which catches a rewrite even when it
            // leaves the bytes the same.
            EXPECT_EQ(after[name].mtime.tv_sec, state.mtime.tv_sec) << name;
            EXPECT_EQ(after[name].mtime.tv_nsec, state.mtime.tv_nsec) << name;
        }
    }

    ProgramResult dry = run({"--dry-run"});
    // m31_thref.fits has no row; it appears only in the count of skipped references. noframe's
    // value is 00:10:00 less EXPOSURE 1 with READTIME 0, that is 00:09:59.
    const std::string expected =
        "# file\trule\tDATE-OBS now\tDATE-OBS to write\tstatus\treason\n"
        "beg.fits\tDATE-BEG\t-\t'2016-03-01T21:13:35.250'\t0\t-\n"
        "computed.fits\tcomputed\t'old'\t'2015-01-10T00:08:48'\t0\t-\n"
        "date.fits\tDATE\t-\t'2013-11-20T03:30:00'\t0\t-\n"
        "grows.fits\tDATE\t-\t'2013-11-20T03:30:00'\t0\t-\n"
        "nobeg.fits\tDATE-BEG\t-\t-\t202\tkeyword DATE-BEG not found" + because(KEY_NO_EXIST) + "\n"
        "noframe.fits\tcomputed\t-\t'2015-01-10T00:09:59'\t202\tkeyword FRAME not found; DATE-OBS is "
        "written all the same" + because(KEY_NO_EXIST) + "\n"
        "missing.fits\t-\t-\t-\t104\tcannot open the file: No such file or directory" +
        because(FILE_NOT_OPENED) + "\n";
    EXPECT_EQ(dry.out, expected);
    // Would be updated: beg, computed, date, grows and noframe, which makes 5; would fail: nobeg
    // and missing, which makes 2.
    EXPECT_EQ(dry.err, "obsfix: dry run: 5 would be updated, 2 would fail, 1 skipped as references\n");

    ProgramResult real = run();
    std::istringstream real_lines(real.out), dry_lines(dry.out);
    std::string real_line, dry_line;
    // The first dry-run line holds the column names, not a file.
    std::getline(dry_lines, dry_line);  // the column names
    while (std::getline(dry_lines, dry_line)) {
        ASSERT_TRUE(std::getline(real_lines, real_line));
        std::vector<std::string> fields = split(dry_line, '\t');
        ASSERT_EQ(fields.size(), 6u) << dry_line;
        // Field 0 is the file name and field 4 the status, so the real run's status line must
        // match the dry run's row for the same file.
        EXPECT_EQ(real_line, "./obsfix file=" + fields[0] + " status=" + fields[4]);
        if (fields[0] == "missing.fits")
            continue;
        std::string written = nth_value(fields[0], "DATE-OBS", 0);
        // If the dry run planned no value ("-"), the current DATE-OBS is compared with itself; the
        // byte check below is the real test that such a file is untouched.
        std::string expected_value = fields[3] == "-" ? nth_value(fields[0], "DATE-OBS", 0)
                                                      : fields[3] + " / UT exposure start time";
        EXPECT_EQ(written, expected_value) << fields[0];
        if (fields[3] == "-") {
            EXPECT_TRUE(slurp(dir / fields[0]) == before[fields[0]].bytes) << fields[0];
        }
    }
    // The real run prints no more lines than the dry run has rows, so the skipped reference gets
    // no status line in either.
    EXPECT_FALSE(std::getline(real_lines, real_line)) << real_line;
}

TEST_F(ObsfixExplain, HelpMentionsTheDryRun)
{
    ProgramResult help = run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
    // Both the long and the short spelling of the dry-run option must appear in --help.
    EXPECT_NE(help.out.find("-n"), std::string::npos);
}

} // namespace
