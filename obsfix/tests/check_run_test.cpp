// obsfix --check end to end: the built program over real files, its table
// in each format, its counts and exit status; and every MJD it compares or
// writes held against astropy.time, an independent reader built on ERFA.
#include "fits_image.h"
#include "fits_time.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;
using testsupport::str;

// Fixture for the end-to-end runs: each test gets its own ScratchDir, writes images there with
// make, and runs the obsfix binary with that directory as its working directory, so bare names and
// the default list_all.dat resolve inside it.
class ObsfixCheck : public ::testing::Test {
protected:
    ScratchDir dir;

    // Writes one image with the given keywords; a nonzero return from write_image fails the test,
    // and as a fatal assertion in a void helper it returns from make only.
    void make(const std::string &name, const std::vector<testsupport::Key> &keys)
    {
        ASSERT_EQ(testsupport::write_image(dir / name, keys), 0) << name;
    }
    // Runs obsfix with exactly these arguments and no environment or standard input of its own;
    // the result holds stdout, stderr and the exit status that the tests compare.
    ProgramResult run(const std::vector<std::string> &args)
    {
        testsupport::RunOptions options;
        options.cwd = dir.path();
        return testsupport::run_program(OBSFIX_BINARY, args, options);
    }
    // A night with one case of each kind. good.fits has no finding. stale.fits has MJD-OBS
    // 58849.0, midnight of 2020-01-01 and ten hours before its DATE-OBS, hence 36000 s in the
    // table. space.fits has a blank where the T belongs. thref_1.fits has the same flaw but is
    // passed over by the name rule.
    void make_night()
    {
        make("good.fits", {str("DATE-OBS", "2020-01-01T10:00:00"), str("DATE-BEG", "2020-01-01T10:00:00")});
        make("stale.fits", {str("DATE-OBS", "2020-01-01T10:00:00"),
                            testsupport::num("MJD-OBS", "58849.0")});
        make("space.fits", {str("DATE-OBS", "2020-01-01 10:00:00")});
        make("thref_1.fits", {str("DATE-OBS", "2020-01-01 10:00:00")});
        spit(dir / "list_all.dat", "good.fits\nstale.fits\nthref_1.fits\nspace.fits\n");
    }
};

// Expected --check output for make_night, in list order: a header, then one tab-separated row per
// finding. DIFFERENCE_S is filled only where two times are compared, so the date-space row ends in
// an empty cell.
const char night_table[] =
    "FILE\tHDU\tCODE\tKEYWORDS\tVALUES\tDIFFERENCE_S\n"
    "stale.fits\t0\tdate-mjd\tDATE-OBS,MJD-OBS\t2020-01-01T10:00:00|58849.0\t36000.000000\n"
    "space.fits\t0\tdate-space\tDATE-OBS\t2020-01-01 10:00:00\t\n";

TEST_F(ObsfixCheck, ReadsTheListReportsEachFindingAndChangesNothing)
{
    make_night();
    // Byte copies of every image, the skipped reference included, to show afterwards that --check
    // wrote nothing.
    std::vector<std::string> before;
    for (const char *name : {"good.fits", "stale.fits", "space.fits", "thref_1.fits"})
        before.push_back(slurp(dir / name));

    // With no file arguments, the names come from list_all.dat in the working directory.
    ProgramResult r = run({"--check"});
    // Exit status 1 means at least one finding; the clean run below gives 0.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, night_table);
    // (the reference the name rule passed over is counted, not silent)
    EXPECT_EQ(r.err, "obsfix: checked 3 images, 2 with findings, 1 name skipped as references "
                     "(\"thref\" or \"reference\")\n"
                     "obsfix: findings by code: date-mjd 1, date-space 1\n");
    // i walks through before in the same order as the names it was filled from.
    int i = 0;
    for (const char *name : {"good.fits", "stale.fits", "space.fits", "thref_1.fits"})
        EXPECT_EQ(slurp(dir / name), before[static_cast<size_t>(i++)]) << name;

    // Files and @LISTs named on the command line instead of the list.
    spit(dir / "two.list", "stale.fits\nspace.fits\n");
    // Named files replace the list. @two.list expands to the names in that file, so the order
    // good, stale, space yields the same rows as the night table.
    ProgramResult named = run({"--check", "good.fits", "@two.list"});
    EXPECT_EQ(named.exit_status, 1);
    EXPECT_EQ(named.out, night_table);
    ProgramResult clean = run({"--check", "good.fits"});
    EXPECT_EQ(clean.exit_status, 0);
    // The header is printed even with no row, and the count reads "1 image" in the singular.
    EXPECT_EQ(clean.out, "FILE\tHDU\tCODE\tKEYWORDS\tVALUES\tDIFFERENCE_S\n");
    EXPECT_EQ(clean.err, "obsfix: checked 1 image, 0 with findings\n");
    // The tolerance is the user's: a day apart is within 86,400 s.
    EXPECT_EQ(run({"--check", "--tolerance=86400", "stale.fits"}).exit_status, 0);
}

TEST_F(ObsfixCheck, CsvAndJsonFollowTheTableRules)
{
    make_night();
    // CSV rows end in CRLF. KEYWORDS is quoted because it holds a comma, while VALUES, joined by
    // '|', needs no quotes. A missing difference is a trailing empty field.
    ProgramResult csv = run({"--check", "--format=csv"});
    EXPECT_EQ(csv.out, "FILE,HDU,CODE,KEYWORDS,VALUES,DIFFERENCE_S\r\n"
                       "stale.fits,0,date-mjd,\"DATE-OBS,MJD-OBS\",2020-01-01T10:00:00|58849.0,"
                       "36000.000000\r\n"
                       "space.fits,0,date-space,DATE-OBS,2020-01-01 10:00:00,\r\n");
    // --format also takes its value as a separate argument. JSON splits keywords and values into
    // arrays and writes null where TSV leaves the cell empty.
    ProgramResult json = run({"--check", "--format", "json"});
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_EQ(json.out,
              "[\n  {\"file\": \"stale.fits\", \"hdu\": 0, \"code\": \"date-mjd\", \"keywords\": "
              "[\"DATE-OBS\", \"MJD-OBS\"], \"values\": [\"2020-01-01T10:00:00\", \"58849.0\"], "
              "\"difference_s\": 36000.000000},\n"
              "  {\"file\": \"space.fits\", \"hdu\": 0, \"code\": \"date-space\", \"keywords\": "
              "[\"DATE-OBS\"], \"values\": [\"2020-01-01 10:00:00\"], \"difference_s\": null}\n]\n");
    spit(dir / "out.json", json.out);
    // std::system returns 0 only if Python exits normally, so a parse error in the table fails the
    // expectation; Python's stderr is discarded.
    std::string command = "/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                          (dir / "out.json").string() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "Python's json does not read the table";
    // A run with no findings prints the empty array, not an empty output.
    EXPECT_EQ(run({"--check", "--format=json", "good.fits"}).out, "[]\n");
}

TEST_F(ObsfixCheck, UsageErrorsAndFilesThatCannotBeChecked)
{
    make_night();
    struct Usage {
        std::vector<std::string> args;
        const char *message;
    } usages[] = {
        {{"--check", "--dry-run"},
         "obsfix: --check changes nothing; it takes no --dry-run, --journal, --undo, "
         "--allow-owner-change, --times or --complete-times\n"},
        {{"--check", "--journal", "j.jsonl"},
         "obsfix: --check changes nothing; it takes no --dry-run, --journal, --undo, "
         "--allow-owner-change, --times or --complete-times\n"},
        {{"--check", "--format=xml"}, "obsfix: --format takes tsv, csv or json: \"xml\"\n"},
        {{"--format=csv"}, "obsfix: --format is for --check\n"},
        {{"--check", "--tolerance=-1"},
         "obsfix: --tolerance takes a number of seconds, 0 or more: \"-1\"\n"},
        {{"good.fits"}, "obsfix: unknown argument \"good.fits\"\n"},
    };
    // Every usage error exits 2 with nothing on stdout. stderr is compared up to "usage:" because
    // a usage text follows the message; if "usage:" were absent, find returns npos and substr
    // keeps all of stderr.
    for (const Usage &u : usages) {
        ProgramResult r = run(u.args);
        EXPECT_EQ(r.exit_status, 2) << u.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find("usage:")), u.message);
    }
    // A missing file, a FIFO (never opened to block) and a text file.
    ASSERT_EQ(mkfifo((dir / "pipe.fits").c_str(), 0600), 0);
    // A text file with a .fits name, so it must be rejected by its content.
    spit(dir / "notes.fits", "# observing log\n");
    // Messages follow argument order, and good.fits is still checked after three failures. Exit
    // status 1 here comes only from the files that cannot be read, since good.fits has no finding.
    ProgramResult r = run({"--check", "missing.fits", "pipe.fits", "notes.fits", "good.fits"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "FILE\tHDU\tCODE\tKEYWORDS\tVALUES\tDIFFERENCE_S\n");
    EXPECT_EQ(r.err, "obsfix: cannot check missing.fits: No such file or directory\n"
                     "obsfix: cannot check pipe.fits: not a regular file\n"
                     "obsfix: cannot check notes.fits: not a FITS file (no header through END)\n"
                     "obsfix: checked 1 image, 0 with findings, 3 could not be read\n");
}

// Real archive files that Debian's python3-astropy ships, and what the
// check finds in them.  Each finding is the file's own:
//   chandra_time.fits (HDU 1) and memtest.fits: DATE-END is written to the
//     whole second, TSTOP (from MJDREF, in TT) to the microsecond; they
//     differ by 0.14 s and 0.05 s.
//   fixed-1890.fits: MJD-OBS holds 55820.44140625, a value rounded to
//     single precision, 112 s from DATE-OBS.
//   idcompspec.fits: an IRAF text database named .fits.
TEST_F(ObsfixCheck, RealArchiveFiles)
{
    const std::string data = "/usr/lib/python3/dist-packages/astropy/";
    std::vector<std::string> files = {
        "io/fits/tests/data/chandra_time.fits", "io/fits/tests/data/fixed-1890.fits",
        "io/fits/tests/data/memtest.fits",      "io/fits/tests/data/checksum.fits",
        "io/fits/tests/data/test0.fits",        "wcs/tests/data/header_with_time.fits",
        "modeling/tests/data/idcompspec.fits"};
    std::vector<std::string> args = {"--check"};
    for (const std::string &f : files) {
        // If any one file is missing, the whole test is skipped, because the expected rows and
        // counts assume all seven files.
        if (!fs::exists(data + f))
            GTEST_SKIP() << data + f << " is not here (Debian's python3-astropy ships it)";
        args.push_back(data + f);
    }
    ProgramResult r = run(args);
    // Only chandra_time, fixed-1890 and memtest (HDUs 0 and 1) give rows. checksum, test0 and
    // header_with_time have no finding, and idcompspec cannot be read, so 6 images are checked.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out,
              "FILE\tHDU\tCODE\tKEYWORDS\tVALUES\tDIFFERENCE_S\n" + data +
                  "io/fits/tests/data/chandra_time.fits\t1\ttstop\tTSTOP,DATE-END\t"
                  "5.7022475714153E+08|2016-01-26T19:45:57\t0.141530\n" +
                  data +
                  "io/fits/tests/data/fixed-1890.fits\t0\tdate-mjd\tDATE-OBS,MJD-OBS\t"
                  "2011-09-16T10:33:45.368|55820.44140625\t-112.132000\n" +
                  data +
                  "io/fits/tests/data/memtest.fits\t0\ttstop\tTSTOP,DATE-END\t"
                  "8.03551980472645E+07|2000-07-19T00:53:18\t0.047265\n" +
                  data +
                  "io/fits/tests/data/memtest.fits\t1\ttstop\tTSTOP,DATE-END\t"
                  "8.03551980472645E+07|2000-07-19T00:53:18\t0.047265\n");
    EXPECT_NE(r.err.find("checked 6 images, 3 with findings, 1 could not be read"),
              std::string::npos)
        << r.err;
}

// A keyword's value as CFITSIO reads it (a string unquoted), or "absent".
std::string value_of(const fs::path &path, const char *keyword)
{
    // CFITSIO calls do nothing when the status is already nonzero on entry. So a failed open also
    // skips the read, and either failure, or a keyword that is not there, yields "absent".
    int status = 0;
    fitsfile *file = nullptr;
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT];
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_read_keyword(file, keyword, value, comment, &status);
    std::string result = status == 0 ? value : "absent";
    // A string value comes back with its quotes and padding. For "'abc   '" (8 characters), the
    // last non-blank before the closing quote is at index 3, and substr(1, 3) gives abc; the
    // length equals that index because the text starts at 1.
    if (result.size() > 1 && result[0] == '\'')
        result = result.substr(1, result.find_last_not_of(' ', result.size() - 2));
    // The close uses its own zeroed status, so an earlier failure's status does not carry into it.
    int close_status = 0;
    fits_close_file(file, &close_status);
    return result;
}

// The repair's time keywords: what each option writes, and what it leaves.
// The images fall under the DATE-BEG rule: DATE-OBS becomes DATE-BEG.
TEST_F(ObsfixCheck, TheRepairKeepsTheTimeKeywordsItTouchesConsistent)
{
    // DATE-BEG 21:13:35 is 76415 s into the day, so an MJD written from it is 57448 + 76415/86400
    // = 57448.88443287037. FRAME keeps the image under the DATE-BEG rule.
    const testsupport::Key date = str("DATE", "2016-03-01T21:14:05");
    const testsupport::Key beg = str("DATE-BEG", "2016-03-01T21:13:35");
    const testsupport::Key stale_mjd = testsupport::num("MJD-OBS", "51544.0");
    const testsupport::Key frame = str("FRAME", "x");
    // One repair case: the keys to write, obsfix's arguments, the values value_of must read
    // afterwards ("absent" means the keyword must not exist), and the exact stderr.
    struct Case {
        const char *what;
        std::vector<testsupport::Key> keys;
        std::vector<std::string> args;
        std::vector<std::pair<const char *, const char *>> after;
        const char *err;
    } cases[] = {
        {"the default writes DATE-OBS alone and notes the stale MJD-OBS",
         {date, beg, stale_mjd, frame},
         {},
         // 16 years and 4 leap seconds apart, in SI seconds.
         {{"DATE-OBS", "2016-03-01T21:13:35"}, {"MJD-OBS", "51544.0"}, {"MJD-BEG", "absent"}},
         "obsfix: img.fits: MJD-OBS 51544.0 differs from the new DATE-OBS by 510182019.000000 s; "
         "--times writes it from DATE-OBS\n"},
        {"--times writes MJD-OBS from DATE-OBS",
         {date, beg, stale_mjd, frame},
         {"--times"},
         {{"DATE-OBS", "2016-03-01T21:13:35"}, {"MJD-OBS", "57448.88443287037"},
          {"MJD-BEG", "absent"}},
         ""},
        {"--times keeps an MJD-OBS that already agrees, digits and all",
         {date, beg, testsupport::num("MJD-OBS", "57448.884432870370"), frame},
         {"--times"},
         {{"MJD-OBS", "57448.884432870370"}},
         ""},
        {"--times adds no MJD-OBS where there was none",
         {date, beg, frame},
         {"--times"},
         {{"MJD-OBS", "absent"}},
         ""},
        {"--complete-times adds what follows and changes nothing present",
         {date, beg, stale_mjd, frame, testsupport::num("MJD-AVG", "57448.88460648148"),
          str("TIMEUNIT", "min"), testsupport::num("TELAPSE", "0.5")},
         {"--complete-times"},
         {{"MJD-OBS", "51544.0"},
          {"MJD-BEG", "57448.88443287037"},
          {"DATE-AVG", "2016-03-01T21:13:50"},
          {"DATE-END", "2016-03-01T21:14:05"},
          {"MJD-END", "absent"}},
         "obsfix: img.fits: MJD-OBS 51544.0 differs from the new DATE-OBS by 510182019.000000 s; "
         "--times writes it from DATE-OBS\n"},
        // DATE-END = DATE-BEG + TELAPSE in SI seconds, on the UTC day that
        // ends in the leap second 2016-12-31T23:59:60 (values from
        // astropy.time).
        {"--complete-times on a day of 86,401 s",
         {str("DATE", "2016-12-31T13:00:05"), str("DATE-BEG", "2016-12-31T12:00:00"), frame,
          testsupport::num("TELAPSE", "3600")},
         {"--complete-times"},
         {{"DATE-END", "2016-12-31T13:00:00"}},
         ""},
        {"--complete-times across the leap second",
         {str("DATE", "2017-01-01T00:00:05"), str("DATE-BEG", "2016-12-31T00:00:00"), frame,
          testsupport::num("TELAPSE", "86401")},
         {"--complete-times"},
         {{"DATE-END", "2017-01-01T00:00:00"}},
         ""},
        {"--complete-times ending in the leap second",
         {str("DATE", "2017-01-01T00:00:05"), str("DATE-BEG", "2016-12-31T00:00:00"), frame,
          testsupport::num("TELAPSE", "86400.5")},
         {"--complete-times"},
         {{"DATE-END", "2016-12-31T23:59:60.5"}},
         ""},
        {"both: every time keyword agrees afterwards",
         {date, beg, frame, str("DATE-END", "2016-03-01T21:14:05")},
         {"--times", "--complete-times"},
         {{"MJD-OBS", "57448.88443287037"},
          {"MJD-BEG", "57448.88443287037"},
          {"MJD-END", "57448.88478009259"}},
         ""},
    };
    // Each case writes img.fits and the one-line list again before its run.
    for (const Case &c : cases) {
        make("img.fits", c.keys);
        spit(dir / "list_all.dat", "img.fits\n");
        ProgramResult r = run(c.args);
        // Every case reports status 0, including those that also warn on stderr.
        EXPECT_EQ(r.out, "./obsfix file=img.fits status=0\n") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        for (const auto &[keyword, expected] : c.after)
            EXPECT_EQ(value_of(dir / "img.fits", keyword), expected) << c.what << ": " << keyword;
        // Only the case with both --times and --complete-times has two arguments. After it,
        // --check must find nothing. For example, MJD-END 57448.88478009259 is 21:14:05,
        // 76445/86400 of the day, the same instant as DATE-END.
        if (c.args.size() == 2) {
            EXPECT_EQ(run({"--check", "img.fits"}).exit_status, 0) << c.what;
        }
    }
}

TEST_F(ObsfixCheck, TheDryRunShowsTheTimeKeywordsAndAJournalUndoesThem)
{
    make("img.fits", {str("DATE", "2016-03-01T21:14:05"), str("DATE-BEG", "2016-03-01T21:13:35"),
                      testsupport::num("MJD-OBS", "51544.0"), str("FRAME", "x")});
    spit(dir / "list_all.dat", "img.fits\n");
    const std::string before = slurp(dir / "img.fits");
    // The dry run lists the MJD keywords that the two options would write. "DATE-OBS now" is "-"
    // because the image has none, and the file stays byte for byte as it was.
    ProgramResult dry = run({"--dry-run", "--times", "--complete-times"});
    EXPECT_EQ(dry.out, "# file\trule\tDATE-OBS now\tDATE-OBS to write\tstatus\treason\t"
                       "time keywords to write\n"
                       "img.fits\tDATE-BEG\t-\t'2016-03-01T21:13:35'\t0\t-\t"
                       "MJD-OBS=57448.88443287037 MJD-BEG=57448.88443287037\n");
    EXPECT_EQ(slurp(dir / "img.fits"), before);
    // The same options for real, with a journal: the bytes must change, and undoing the journal
    // must restore exactly the original bytes.
    ProgramResult fixed = run({"--times", "--complete-times", "--journal", "night.jsonl"});
    EXPECT_EQ(fixed.exit_status, 0) << fixed.err;
    EXPECT_NE(slurp(dir / "img.fits"), before);
    ProgramResult undo = run({"--undo", "night.jsonl"});
    EXPECT_EQ(undo.exit_status, 0) << undo.err;
    EXPECT_EQ(slurp(dir / "img.fits"), before);
    // Options that belong to a run, refused beside --check and --undo.
    EXPECT_EQ(run({"--check", "--times"}).exit_status, 2);
    EXPECT_EQ(run({"--undo", "night.jsonl", "--complete-times"}).exit_status, 2);
}

// Real files that Debian's python3-sunpy ships (solar archives: SOHO/EIT,
// SDO/EVE, Fermi/GBM, GOES, RHESSI), and what the check finds in them:
//   EIT: TIME-OBS holds the whole second only; DATE-OBS the millisecond.
//   EVE: DATE ends in "Z", which a FITS date never holds.
//   GBM: TIMESYS is TT, but DATE-END is written in UTC (Fermi writes its
//     dates so), so TSTOP (mission seconds from MJDREF, in TT) lands
//     64.5 s away; and DATE says the file was written the day before the
//     observation it holds ended.
//   GOES: dates written DD/MM/YYYY, a form FITS never had (the old form is
//     DD/MM/YY), and TIMESYS = 'MJD', which is no time scale.
//   RHESSI: TIMESYS = '1979.00', the mission's epoch, not a time scale.
TEST_F(ObsfixCheck, RealSolarArchiveFiles)
{
    const std::string data = "/usr/lib/python3/dist-packages/sunpy/data/test/";
    std::vector<std::string> files = {"EIT/efz20040301.000010_s.fits",
                                      "eve_l1_esp_2011046_00_truncated.fits",
                                      "gbm.fits",
                                      "go1520110607.fits",
                                      "hsi_image_20101016_191218.fits",
                                      "aia_171_level1.fits",
                                      "resampled_hmi.fits"};
    std::vector<std::string> args = {"--check"};
    // As above, a single missing file skips the whole test.
    for (const std::string &f : files) {
        if (!fs::exists(data + f))
            GTEST_SKIP() << data + f << " is not here (Debian's python3-sunpy ships it)";
        args.push_back(data + f);
    }
    ProgramResult r = run(args);
    EXPECT_EQ(r.exit_status, 1);
    std::string expected = "FILE\tHDU\tCODE\tKEYWORDS\tVALUES\tDIFFERENCE_S\n";
    // Rows come in argument order and by HDU within a file. aia_171_level1 and resampled_hmi give
    // none, so 5 of the 7 images have findings and the exit status is 1.
    const char *rows[] = {
        "EIT/efz20040301.000010_s.fits\t0\ttime-obs\tDATE-OBS,TIME-OBS\t"
        "2004-03-01T00:00:10.515|00:00:10\t0.515000",
        "eve_l1_esp_2011046_00_truncated.fits\t1\tdate-form\tDATE\t2017-11-08T16:44:41.000Z\t",
        "gbm.fits\t0\ttstop\tTSTOP,DATE-END\t329184005.307830|2011-06-08T00:00:05\t64.491830",
        "gbm.fits\t0\tdate-written\tDATE,DATE-END\t2011-06-07T02:48:45|2011-06-08T00:00:05\t"
        "-76213.816000",
        "gbm.fits\t1\ttstop\tTSTOP,DATE-END\t329184005.307830|2011-06-08T00:00:05\t64.491830",
        "gbm.fits\t1\tdate-written\tDATE,DATE-END\t2011-06-07T02:48:45|2011-06-08T00:00:05\t"
        "-76213.816000",
        "gbm.fits\t2\ttstop\tTSTOP,DATE-END\t329184005.307830|2011-06-08T00:00:05\t64.491830",
        "gbm.fits\t2\tdate-written\tDATE,DATE-END\t2011-06-07T02:48:45|2011-06-08T00:00:05\t"
        "-76213.816000",
        "gbm.fits\t3\ttstop\tTSTOP,DATE-END\t329184005.307830|2011-06-08T00:00:05\t64.491830",
        "gbm.fits\t3\tdate-written\tDATE,DATE-END\t2011-06-07T02:48:45|2011-06-08T00:00:05\t"
        "-76213.816000",
        "go1520110607.fits\t0\tdate-form\tDATE\t26/06/2012\t",
        "go1520110607.fits\t0\tdate-form\tDATE-OBS\t07/06/2011\t",
        "go1520110607.fits\t0\tdate-form\tDATE-END\t07/06/2011\t",
        "go1520110607.fits\t1\tdate-form\tDATE\t26/06/2012\t",
        "go1520110607.fits\t2\ttimesys\tTIMESYS\tMJD\t",
        "go1520110607.fits\t2\tdate-form\tDATE\t26/06/2012\t",
        "go1520110607.fits\t3\tdate-form\tDATE\t26/06/2012\t",
        "hsi_image_20101016_191218.fits\t0\ttimesys\tTIMESYS\t1979.00\t",
    };
    for (const char *row : rows)
        expected += data + row + "\n";
    EXPECT_EQ(r.out, expected);
    // stderr before "checked" is not compared. The per-code counts add up to the 18 rows above:
    // date-form 7 (one from EVE, six from GOES), date-written 4, time-obs 1, timesys 2, tstop 4.
    EXPECT_EQ(r.err.substr(r.err.find("checked")),
              "checked 7 images, 5 with findings\nobsfix: findings by code: date-form 7, "
              "date-written 4, time-obs 1, timesys 2, tstop 4\n");
}

// The dates of the table: 1900 to 2100, times with and without decimals,
// and the leap second at the end of 2016.
std::vector<std::string> table_dates()
{
    // Dates every 7 years from 1900 to 2096, two per year. Month 1 + year%12 and day 1 + year%28
    // are valid in any month, and minutes and seconds taken mod 60 never reach 60. For 1900: month
    // 5, day 25, 04:40:40.046100, since 1900·7919 = 15046100 and mod 10^6 that is 46100.
    std::vector<std::string> dates;
    for (int year = 1900; year <= 2100; year += 7) {
        char text[64];
        int month = 1 + year % 12, day = 1 + year % 28;
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", year, month, day,
                      year % 24, (year * 7) % 60, (year * 13) % 60, (year * 7919) % 1000000);
        dates.push_back(text);
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT00:00:00", year, month, day);
        dates.push_back(text);
    }
    // The 29 years give 58 dates; these two make 60: a time inside the 2016 leap second, and the
    // last microsecond of 2100.
    dates.push_back("2016-12-31T23:59:60.5");
    dates.push_back("2100-12-31T23:59:59.999999");
    return dates;
}

TEST(ObsfixTimes, MjdsAgreeWithAstropyToAMicrosecond)
{
    // Skips unless /usr/bin/python3 can import astropy.time.
    if (std::system("/usr/bin/python3 -c 'import astropy.time' 2>/dev/null") != 0)
        GTEST_SKIP() << "astropy is not installed for /usr/bin/python3";
    ScratchDir dir;
    std::vector<std::string> dates = table_dates();
    const char *scales[] = {"UTC", "TT", "TAI"};
    std::string input;
    // The leap-second date exists only in UTC, so it is written once, not three times: 3 × 60 − 2
    // = 178 lines. ":60" occurs nowhere else, because minutes and seconds stay below 60.
    for (const char *scale : scales)
        for (const std::string &date : dates)
            if (date.find(":60") == std::string::npos || std::string(scale) == "UTC")
                input += date + " " + scale + "\n";
    spit(dir / "dates.txt", input);
    // astropy prints each date as its two-part Julian date; repr keeps every digit of both
    // doubles.
    spit(dir / "jd.py",
         "import sys, warnings\n"
         "from astropy.time import Time\n"
         "warnings.simplefilter('ignore')\n"
         "for line in open(sys.argv[1]):\n"
         "    date, scale = line.split()\n"
         "    t = Time(date, format='isot', scale=scale.lower(), precision=9)\n"
         "    print(repr(t.jd1), repr(t.jd2))\n");
    std::string command = "/usr/bin/python3 " + (dir / "jd.py").string() + " " +
                          (dir / "dates.txt").string() + " > " + (dir / "jd.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Python's output and the input are read in step, so each JD pair belongs to the date and
    // scale on the same line.
    std::istringstream expected(slurp(dir / "jd.txt")), lines(input);
    std::string date, scale;
    int compared = 0;
    while (lines >> date >> scale) {
        double jd1 = 0, jd2 = 0;
        ASSERT_TRUE(expected >> jd1 >> jd2) << date;
        obsfix::FitsDate ours = obsfix::read_fits_date(date, scale);
        ASSERT_EQ(ours.form, obsfix::DateForm::date_time) << date << " " << scale;
        // As compared: the two-part date.  As written: the MJD text read back.
        obsfix::Instant written;
        // format_mjd followed by read_mjd checks the text obsfix would write, not only the value
        // it holds.
        ASSERT_TRUE(obsfix::read_mjd(obsfix::format_mjd(ours.instant), &written));
        for (const obsfix::Instant &instant : {ours.instant, written}) {
            // Adding 2400000.5 puts the MJD day on the JD scale. The day parts and the fraction
            // parts are subtracted separately before summing, so the difference is not lost in
            // rounding a number near 2.4 million; 86400 turns days into seconds for the 1e-6 s
            // bound.
            double seconds =
                ((instant.day + 2400000.5 - jd1) + (instant.fraction - jd2)) * 86400.0;
            EXPECT_LT(std::fabs(seconds), 1e-6) << date << " " << scale;
        }
        ++compared;
    }
    // Every one of the 178 input lines must have been compared.
    EXPECT_EQ(compared, 3 * static_cast<int>(dates.size()) - 2);
}

} // namespace

namespace {

// Differences beyond any real date: one that is not finite is JSON null and
// an empty cell; a huge finite one is printed whole, in the shortest form
// that reads back to the same double, and the JSON stays JSON.
TEST_F(ObsfixCheck, DifferencesThatAreNotFiniteOrHugeStayNumbers)
{
    // MJD-OBS 1.7E+308 is a finite double, but in seconds (times 86400) it exceeds the largest
    // double and becomes infinite. 1E300 days is 8.64e304 s, which is still finite.
    make("inf.fits", {str("DATE-OBS", "2020-01-01T10:00:00"), testsupport::num("MJD-OBS", "1.7E+308")});
    make("huge.fits", {str("DATE-OBS", "2020-01-01T10:00:00"), testsupport::num("MJD-OBS", "1E300")});
    ProgramResult json = run({"--check", "--format=json", "inf.fits", "huge.fits"});
    // The first "inf" in the JSON must be the start of the name inf.fits, so no bare inf token
    // comes before it.
    EXPECT_EQ(json.out.find("inf"), json.out.find("inf.fits")) << json.out;
    spit(dir / "out.json", json.out);
    spit(dir / "read.py",
         "import json, sys\n"
         "rows = json.load(open(sys.argv[1]))\n"
         "print([(r['file'], r['code'], r['difference_s']) for r in rows if r['code'] == 'date-mjd'])\n");
    std::string command = "cd " + dir.path().string() +
                          " && /usr/bin/python3 read.py out.json > read.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::slurp(dir / "read.txt");
    std::string read = testsupport::slurp(dir / "read.txt");
    EXPECT_NE(read.find("('inf.fits', 'date-mjd', None)"), std::string::npos) << read;
    // The difference is DATE-OBS minus MJD-OBS, as the 36000 s of stale.fits shows. A date in 2020
    // against 1E300 days is therefore negative, and Python reads it back as -8.64e+304.
    EXPECT_NE(read.find("('huge.fits', 'date-mjd', -8.64e+304)"), std::string::npos) << read;
    ProgramResult tsv = run({"--check", "inf.fits"});
    // In TSV, the non-finite difference is an empty last cell, like a row that compares no two
    // times.
    EXPECT_NE(tsv.out.find("\t2020-01-01T10:00:00|1.7E+308\t\n"), std::string::npos) << tsv.out;
}

} // namespace
