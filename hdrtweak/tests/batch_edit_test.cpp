// Many edits over many files, each file changed whole or not at all, and
// the scripting contract of the modes over many files.
#include "fits_checks.h"
#include "fits_fixture.h"
#include "programs.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;

using testsupport::hdrtweak;

// A CFITSIO-made image whose HDU checksums verify, with OBJECT, EXPOSURE
// and FILTER (or without FILTER).
void make_image(const fs::path &path, bool with_filter = true)
{
    int status = 0;
    fitsfile *f = nullptr;
    std::string name = "!" + path.string();
    fits_create_file(&f, name.c_str(), &status);
    long axes[2] = {16, 16};
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    std::vector<short> pixels(256);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<short>(i * 3);
    fits_write_img(f, TSHORT, 1, 256, pixels.data(), &status);
    fits_write_key_str(f, "OBJECT", "M 31", "target", &status);
    fits_write_key_dbl(f, "EXPOSURE", 120.0, -6, "seconds", &status);
    if (with_filter)
        fits_write_key_str(f, "FILTER", "R", "", &status);
    fits_write_chksum(f, &status);
    fits_close_file(f, &status);
    if (status != 0)
        throw std::runtime_error("CFITSIO could not make the test image");
}

bool checksums_verify(const fs::path &path)
{
    testsupport::ChecksumVerdict verdict = testsupport::verify_checksums(path.string());
    return verdict.opened && verdict.hdu == 1 && verdict.data == 1;
}

// astropy's verdict, as Python prints it: `expression` over `h`, the
// primary header, read with every checksum checked (a failure raises).
// "skip" when astropy is not installed.
std::string astropy(const fs::path &path, const std::string &expression)
{
    std::string command =
        "/usr/bin/python3 -c \"import sys, warnings\n"
        "warnings.simplefilter('error')\n"
        "try:\n    from astropy.io import fits\nexcept ImportError:\n    print('skip'); sys.exit()\n"
        "with fits.open(sys.argv[1], checksum=True) as f:\n"
        "    h = f[0].header\n"
        "    print(" + expression + ")\" '" + path.string() + "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    if (pipe != nullptr)
        pclose(pipe);
    return out;
}

// The 0-based card number of END in the primary header.
size_t end_card(const std::string &file)
{
    for (size_t c = 1; c * 80 < file.size(); ++c)
        if (file.compare(c * 80, 4, "END ") == 0)
            return c;
    return 0;
}

TEST(BatchEdit, AFileFailingHalfwayKeepsEveryByteAndTheOthersChange)
{
    ScratchDir dir;
    make_image(dir / "a.fits");
    make_image(dir / "b.fits", false);
    make_image(dir / "c.fits");
    std::string b_before = slurp(dir / "b.fits");
    ProgramResult r = hdrtweak(dir.path(), {"-s", "OBSERVER='Hubble'", "-d", "FILTER",
                                            "--history", "filter card removed", "a.fits",
                                            "b.fits", "c.fits"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hdrtweak: b.fits: -d FILTER: no such keyword in HDU 0\n");
    EXPECT_TRUE(slurp(dir / "b.fits") == b_before);
    for (const char *name : {"a.fits", "c.fits"}) {
        EXPECT_EQ(hdrtweak(dir.path(), {name, "OBSERVER"}).out, "OBSERVER = Hubble\n") << name;
        EXPECT_EQ(hdrtweak(dir.path(), {name, "FILTER"}).out, "") << name;
        EXPECT_EQ(hdrtweak(dir.path(), {name, "HISTORY"}).out, "HISTORY filter card removed\n")
            << name;
        EXPECT_TRUE(checksums_verify(dir / name)) << name;
    }
}

// A delete, a rename and HISTORY and COMMENT text over 72 characters, as
// fitsverify and astropy read them; the header keeps its length.
TEST(BatchEdit, DeleteRenameAndHistoryJudgedByAstropyAndFitsverify)
{
    ScratchDir dir;
    fs::path path = dir / "img.fits";
    make_image(path);
    std::string before = slurp(path);
    std::string history(72, 'h');
    history += "the rest";
    ProgramResult r = hdrtweak(dir.path(), {"-d", "OBJECT", "--rename", "EXPOSURE=EXPTIME",
                                            "--history", history, "--comment", "short note",
                                            "img.fits"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string after = slurp(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(end_card(after), end_card(before) + 2) << "one card deleted, three added";
    EXPECT_TRUE(after.substr(2880) == before.substr(2880)) << "the data unit is untouched";
    EXPECT_TRUE(checksums_verify(path));
    if (testsupport::fitsverify_installed()) {
        EXPECT_TRUE(testsupport::fitsverify_ok(path.string()))
            << testsupport::fitsverify_summary(path.string());
    }
    std::string verdict = astropy(path, "'OBJECT' in h, h['EXPTIME'], h.comments['EXPTIME'], "
                                        "list(h['HISTORY']), list(h['COMMENT'])[-1]");
    if (verdict != "skip\n") {
        EXPECT_EQ(verdict, "False 120.0 seconds ['" + std::string(72, 'h') +
                               "', 'the rest'] short note\n");
    }
}

TEST(BatchEdit, DeletesLeaveBlankCardsBeforeEndAndAddsReuseThem)
{
    ScratchDir dir;
    fs::path path = dir / "img.fits";
    make_image(path);
    std::string before = slurp(path);
    size_t end = end_card(before);
    ASSERT_EQ(hdrtweak(dir.path(), {"-d", "OBJECT", "-d", "FILTER", "img.fits"}).exit_status, 0);
    std::string after = slurp(path);
    EXPECT_EQ(end_card(after), end);
    EXPECT_EQ(after.substr((end - 2) * 80, 160), std::string(160, ' '));
    EXPECT_TRUE(checksums_verify(path));

    ASSERT_EQ(hdrtweak(dir.path(), {"-s", "AIRMASS=1.2", "img.fits"}).exit_status, 0);
    after = slurp(path);
    EXPECT_EQ(end_card(after), end);
    EXPECT_EQ(after.substr((end - 2) * 80, 80), fixture::card("AIRMASS = 1.2"));
    EXPECT_TRUE(checksums_verify(path));
}

// Far more cards than the header's block holds: one copy grows it by the
// blocks needed, the data moved whole, the checksum kept.
TEST(BatchEdit, ManyNewCardsGrowTheHeaderBySeveralBlocksInOneCopy)
{
    ScratchDir dir;
    fs::path path = dir / "img.fits";
    make_image(path);
    std::string before = slurp(path);
    std::vector<std::string> args;
    for (int n = 0; n < 100; ++n)
        args.insert(args.end(), {"--history", "step " + std::to_string(n)});
    args.push_back("img.fits");
    ProgramResult r = hdrtweak(dir.path(), args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string after = slurp(path);
    ASSERT_EQ(after.size(), before.size() + 3 * 2880);
    EXPECT_TRUE(after.substr(4 * 2880) == before.substr(2880));
    EXPECT_TRUE(checksums_verify(path));
    EXPECT_FALSE(fs::exists(dir / ".hdrtweak.img.fits.copy"));
    std::string verdict = astropy(path, "len(h['HISTORY']), h['HISTORY'][99]");
    if (verdict != "skip\n") {
        EXPECT_EQ(verdict, "100 step 99\n");
    }
}

struct RefusalCase {
    const char *what;
    std::vector<std::string> ops;
    std::string message;  // what follows "hdrtweak: img.fits: "
};

TEST(BatchEdit, RefusedEditsLeaveTheFileAlone)
{
    const RefusalCase cases[] = {
        {"delete END", {"-d", "END"}, "-d END: refusing to delete this card"},
        {"rename onto a structural keyword", {"--rename", "FILTER=EXTEND"}, "--rename FILTER=EXTEND: refusing to rename a keyword that defines the HDU's layout"},
        {"rename onto an existing keyword", {"--rename", "FILTER=OBJECT"}, "--rename FILTER=OBJECT: the new keyword is in the header already"},
        {"rename a missing keyword", {"--rename", "AIRMASS=AM"}, "--rename AIRMASS=AM: no such keyword in HDU 0"},
        {"rename to a commentary keyword", {"--rename", "FILTER=HISTORY"}, "--rename FILTER=HISTORY: a COMMENT or HISTORY card can only be renamed to one of these"},
        {"rename to a bad keyword", {"--rename", "FILTER=F/2"}, "--rename FILTER=F/2: only a keyword of up to 8 letters, digits, \"-\" and \"_\" can be renamed, and only to one"},
        {"set without =", {"-s", "OBJECT"}, "-s OBJECT: expected KEY=VALUE"},
        {"set COMMENT", {"-s", "COMMENT=x"}, "-s COMMENT=x: refusing to write a value to a card that holds none (use --history or --comment)"},
        {"set a control character", {"-s", "OBJECT='a\tb'"}, "-s OBJECT='a\\tb': a character that FITS does not allow (printable ASCII only)"},
        // (a string too long for one card goes on in CONTINUE cards; a plain value cannot)
        {"a plain value too long for the card", {"-s", "NEWKEY=" + std::string(80, '1')}, "-s NEWKEY=" + std::string(80, '1') + ": the new value does not fit in the card"},
        {"an edit after a good one", {"-s", "AIRMASS=1.5", "-d", "AIRMASS", "-d", "AIRMASS"}, "-d AIRMASS: no such keyword in HDU 0"},
    };
    for (const RefusalCase &c : cases) {
        ScratchDir dir;
        make_image(dir / "img.fits");
        std::string before = slurp(dir / "img.fits");
        std::vector<std::string> args = c.ops;
        args.push_back("img.fits");
        ProgramResult r = hdrtweak(dir.path(), args);
        EXPECT_EQ(r.exit_status, 1) << c.what;
        EXPECT_EQ(r.err, "hdrtweak: img.fits: " + c.message + "\n") << c.what;
        EXPECT_TRUE(slurp(dir / "img.fits") == before) << c.what;
    }
}

// A keyword that lays the data out is refused by every edit, as the
// command line is read: status 2, and no file is opened.
TEST(BatchEdit, LayoutKeywordsAreRefusedBeforeAnyFile)
{
    const std::vector<std::string> cases[] = {
        {"-d", "naxis"},           {"-d", "NAXIS1"},         {"--rename", "BITPIX=BITS"},
        {"--rename", "FOO=NAXIS2"}, {"-s", "NAXIS1=100"},     {"-s", "BITPIX=16"},
        {"-s", "PCOUNT=5"},        {"-s", "GCOUNT=2"},       {"-s", "TFIELDS=3"},
        {"-s", "THEAP=0"},         {"-s", "NAXIS=3"},        {"-s", "TFORM1='1J'"},
        {"-s", "ZBITPIX=32"},      {"-s", "ZTILE1=10"},      {"-d", "ZCMPTYPE"},
        {"-s", "XTENSION='IMAGE'"}, {"-s", "SIMPLE=T"},
        {"--allow-data-change", "-s", "NAXIS2=1"},
    };
    for (const auto &ops : cases) {
        ScratchDir dir;
        make_image(dir / "img.fits");
        std::string before = slurp(dir / "img.fits");
        std::vector<std::string> args = ops;
        args.push_back("img.fits");
        ProgramResult r = hdrtweak(dir.path(), args);
        std::string what = ops[ops.size() - 2] + " " + ops.back();
        EXPECT_EQ(r.exit_status, 2) << what;
        EXPECT_EQ(r.err.rfind("hdrtweak: " + what + ": refusing to change a keyword that lays "
                              "out the HDU's data",
                              0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find("no file was touched\n"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(dir / "img.fits") == before) << what;
    }
    // Classic mode too.
    ScratchDir dir;
    make_image(dir / "img.fits");
    std::string before = slurp(dir / "img.fits");
    ProgramResult r = hdrtweak(dir.path(), {"img.fits", "naxis1", "7"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("lays out the HDU's data"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(dir / "img.fits") == before);
}

TEST(BatchEdit, TableColumnsOfABinaryTableAreLayoutToo)
{
    ScratchDir dir;
    int status = 0;
    fitsfile *f = nullptr;
    std::string name = "!" + (dir / "tab.fits").string();
    fits_create_file(&f, name.c_str(), &status);
    char col_name[] = "FLUX", col_form[] = "1E";
    char *ttype[] = {col_name}, *tform[] = {col_form};
    fits_create_tbl(f, BINARY_TBL, 0, 1, ttype, tform, nullptr, "EVENTS", &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    for (const char *keyword : {"TFORM1", "TFIELDS", "PCOUNT", "GCOUNT", "XTENSION"}) {
        ProgramResult r = hdrtweak(dir.path(), {"-e", "EVENTS", "-d", keyword, "tab.fits"});
        EXPECT_EQ(r.exit_status, 2) << keyword;
        EXPECT_NE(r.err.find("lays out the HDU's data"), std::string::npos) << keyword << r.err;
    }
    ProgramResult r = hdrtweak(dir.path(), {"-e", "EVENTS", "-d", "TTYPE1", "tab.fits"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

struct UsageCase {
    const char *what;
    std::vector<std::string> args;
    std::string first_line;
};

TEST(BatchEdit, UsageErrorsExitWithTwo)
{
    const UsageCase cases[] = {
        {"table and edits", {"-k", "OBJECT", "-d", "OBJECT", "img.fits"}, "hdrtweak: a table (-k) and edits cannot be asked for in one run"},
        {"format without a table", {"--format=csv", "img.fits"}, "hdrtweak: --format is for a table (-k)"},
        {"unknown format", {"-k", "OBJECT", "--format=xml", "img.fits"}, "hdrtweak: unknown table format (tsv, csv or json): xml"},
        {"no file", {"-d", "OBJECT"}, "hdrtweak: no file named"},
        {"an option without its argument", {"-d"}, "hdrtweak: option needs an argument: -d"},
        {"an empty key", {"-k", "OBJECT,,EXPTIME", "img.fits"}, "hdrtweak: an empty keyword in -k: OBJECT,,EXPTIME"},
    };
    ScratchDir dir;
    make_image(dir / "img.fits");
    std::string before = slurp(dir / "img.fits");
    for (const UsageCase &c : cases) {
        ProgramResult r = hdrtweak(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, 2) << c.what << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << c.what;
        EXPECT_NE(r.err.find("usage: hdrtweak"), std::string::npos) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_TRUE(slurp(dir / "img.fits") == before);
}

TEST(BatchEdit, SetKeepsStringsAndTakesAComment)
{
    ScratchDir dir;
    make_image(dir / "img.fits");
    ProgramResult r = hdrtweak(dir.path(), {"-s", "OBJECT=NGC 224 / Andromeda", "-s",
                                            "FILTER=V/2 band", "-s", "NEWSTR='a / b' / quoted",
                                            "img.fits"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string verdict = astropy(dir / "img.fits", "repr(h['OBJECT']), h.comments['OBJECT'], "
                                                    "repr(h['FILTER']), repr(h['NEWSTR']), "
                                                    "h.comments['NEWSTR']");
    if (verdict != "skip\n") {
        EXPECT_EQ(verdict, "'NGC 224' Andromeda 'V/2 band' 'a / b' quoted\n");
    }
    EXPECT_TRUE(checksums_verify(dir / "img.fits"));
}

// --after and --before place the cards -s adds, in the order given;
// existing cards never move; a file without the keyword fails alone and
// keeps every byte.  Each file written is judged by fitsverify and astropy.
TEST(BatchEdit, AfterAndBeforePlaceTheCardsSetAdds)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;  // before the file
        std::vector<std::string> order;  // the keywords of the header, in order, from OBJECT on
    } cases[] = {
        {"before END by default", {"-s", "A=1", "-s", "B=2"}, {"OBJECT", "EXPOSURE", "FILTER", "A", "B"}},
        {"after OBJECT, in the order given", {"--after", "OBJECT", "-s", "A=1", "-s", "B=2"},
         {"OBJECT", "A", "B", "EXPOSURE", "FILTER"}},
        {"before FILTER", {"--before", "filter", "-s", "A=1", "-s", "B=2"},
         {"OBJECT", "EXPOSURE", "A", "B", "FILTER"}},
        {"an existing card stays where it is", {"--after", "OBJECT", "-s", "FILTER=R", "-s", "A=1"},
         {"OBJECT", "A", "EXPOSURE", "FILTER"}},
        {"a long string after OBJECT",
         {"--after", "OBJECT", "-s", "NOTE='" + std::string(100, 'n') + "'", "-s", "A=1"},
         {"OBJECT", "NOTE", "CONTINUE", "A", "EXPOSURE", "FILTER", "LONGSTRN"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        make_image(dir / "img.fits");
        std::vector<std::string> args = c.args;
        args.push_back("img.fits");
        ProgramResult r = hdrtweak(dir.path(), args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        std::string header = slurp(dir / "img.fits").substr(0, 2880);
        std::vector<std::string> keywords;
        bool from_object = false;
        for (size_t at = 0; at + 80 <= header.size(); at += 80) {
            std::string keyword = header.substr(at, 8);
            keyword.erase(keyword.find_last_not_of(' ') + 1);
            from_object |= keyword == "OBJECT";
            if (keyword == "END")
                break;
            if (from_object && !keyword.empty() && keyword != "CHECKSUM" && keyword != "DATASUM")
                keywords.push_back(keyword);
        }
        EXPECT_EQ(keywords, c.order);
        EXPECT_TRUE(checksums_verify(dir / "img.fits"));
        if (testsupport::fitsverify_installed()) {
            EXPECT_TRUE(testsupport::fitsverify_ok((dir / "img.fits").string()))
                << testsupport::fitsverify_summary((dir / "img.fits").string());
        }
        std::string verdict = astropy(dir / "img.fits", "h['A'] if 'A' in h else 'none'");
        if (verdict != "skip\n") {
            EXPECT_NE(verdict, "none\n");
        }
    }
    // A keyword that repeats: the first of its cards is the place.
    {
        ScratchDir dir;
        make_image(dir / "img.fits");
        ASSERT_EQ(hdrtweak(dir.path(), {"--history", "one", "--history", "two", "img.fits"})
                      .exit_status,
                  0);
        ASSERT_EQ(hdrtweak(dir.path(), {"--after", "HISTORY", "-s", "A=1", "img.fits"}).exit_status,
                  0);
        std::string header = slurp(dir / "img.fits").substr(0, 2880);
        size_t one = header.find("HISTORY one"), a = header.find("A       = 1"),
               two = header.find("HISTORY two");
        ASSERT_NE(a, std::string::npos);
        EXPECT_EQ(a, one + 80) << "right after the first HISTORY card";
        EXPECT_EQ(two, a + 80);
    }
    // A file without the keyword fails and keeps every byte; the others are
    // edited.
    ScratchDir dir;
    make_image(dir / "with.fits");
    make_image(dir / "without.fits", false);
    const std::string before = slurp(dir / "without.fits");
    ProgramResult r = hdrtweak(dir.path(), {"--after", "FILTER", "-s", "A=1", "with.fits",
                                            "without.fits"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "hdrtweak: without.fits: -s A=1: no card to put it after: FILTER\n");
    EXPECT_TRUE(slurp(dir / "without.fits") == before);
    EXPECT_NE(slurp(dir / "with.fits").find("A       = 1 "), std::string::npos);
    // Only batch edits place cards; one place, once.
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"--after", "OBJECT", "-k", "OBJECT", "with.fits"},
          std::vector<std::string>{"--after", "OBJECT", "with.fits", "OBJECT", "x"},
          std::vector<std::string>{"--after", "OBJECT", "--before", "FILTER", "-s", "A=2",
                                   "with.fits"},
          std::vector<std::string>{"--after", "NOT A KEY ABC", "-s", "A=2", "with.fits"}})
        EXPECT_EQ(hdrtweak(dir.path(), refused).exit_status, 2) << refused[2];
}

// A value too long to leave the whole comment beside it: the comment is
// cut, or left out with no dangling " /" when not one character fits,
// and either is said on stderr, naming the file and the keyword; the
// edit itself succeeds.
TEST(BatchEdit, ACommentTheNewValueCutsIsSaid)
{
    struct Case {
        size_t value_length;
        std::string card_end;  // columns 75 to 80 of the card written
        std::string err;
    } cases[] = {
        {40, "      ", ""},
        {63, "' / th", "hdrtweak: warning: img.fits: OBJECT: the new value leaves room for 2 "
                       "characters of the card's comment, which is cut there\n"},
        {64, "x' / t", "hdrtweak: warning: img.fits: OBJECT: the new value leaves room for 1 "
                       "character of the card's comment, which is cut there\n"},
        {65, "xx'   ", "hdrtweak: warning: img.fits: OBJECT: the new value leaves no room for "
                       "the card's comment, which is dropped\n"},
        {68, "xxxxx'", "hdrtweak: warning: img.fits: OBJECT: the new value leaves no room for "
                       "the card's comment, which is dropped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.value_length) + " characters");
        ScratchDir dir;
        make_image(dir / "img.fits");
        ASSERT_EQ(hdrtweak(dir.path(), {"-s", "OBJECT=x / the target", "img.fits"}).exit_status, 0);
        ProgramResult r = hdrtweak(
            dir.path(), {"-s", "OBJECT='" + std::string(c.value_length, 'x') + "'", "img.fits"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, c.err);
        std::string header = slurp(dir / "img.fits").substr(0, 2880);
        size_t at = header.find("OBJECT  = '");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(header.substr(at + 74, 6), c.card_end);
        std::string verdict = astropy(dir / "img.fits", "len(h['OBJECT'])");
        if (verdict != "skip\n") {
            EXPECT_EQ(verdict, std::to_string(c.value_length) + "\n");
        }
    }
}

} // namespace

namespace {

// Keywords that decide how the data read: refused in batch edits and in
// any edit of a tile-compressed HDU, made with --allow-data-change; one
// keyword of a plain primary header is edited as before.
TEST(BatchEdit, KeywordsThatDecideHowTheDataReadNeedTheirOption)
{
    const fs::path compressed = "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data/comp.fits";
    struct Case {
        const char *what;
        bool compressed;
        std::vector<std::string> args;  // before the file
    };
    const Case cases[] = {
        {"set BSCALE", false, {"-s", "BSCALE=2"}},
        {"delete BZERO", false, {"-d", "BZERO"}},
        {"rename BLANK", false, {"--rename", "BLANK=NULLVAL"}},
        {"rename onto TSCAL1", false, {"--rename", "OBJECT=TSCAL1"}},
        {"delete ZBLANK of a compressed image", true, {"-e", "1", "-d", "ZBLANK"}},
        {"set ZSCALE", true, {"-e", "1", "-s", "ZSCALE=2"}},
        {"delete the tile column's name", true, {"-e", "1", "-d", "TTYPE1"}},
        {"classic edit of ZQUANTIZ", true, {"-e", "1"}},
    };
    for (const Case &c : cases) {
        if (c.compressed && !fs::exists(compressed))
            continue;  // astropy's compressed sample is not installed
        ScratchDir dir;
        fs::path file = dir / "img.fits";
        if (c.compressed)
            fs::copy_file(compressed, file);
        else
            make_image(file);
        const std::string before = slurp(file);
        std::vector<std::string> args = c.args;
        args.push_back("img.fits");
        if (std::string(c.what).rfind("classic", 0) == 0)
            args.insert(args.end(), {"ZQUANTIZ", "'NONE'"});
        ProgramResult refused = hdrtweak(dir.path(), args);
        EXPECT_EQ(refused.exit_status, 1) << c.what;
        EXPECT_NE(refused.err.find("decides how the data read (--allow-data-change accepts that)"),
                  std::string::npos)
            << c.what << ": " << refused.err;
        EXPECT_TRUE(slurp(file) == before) << c.what;
        args.insert(args.begin(), "--allow-data-change");
        ProgramResult allowed = hdrtweak(dir.path(), args);
        EXPECT_EQ(allowed.err.find("decides how the data read"), std::string::npos)
            << c.what << ": " << allowed.err;
    }
    ScratchDir dir;
    make_image(dir / "img.fits");
    EXPECT_EQ(hdrtweak(dir.path(), {"img.fits", "BSCALE", "2"}).exit_status, 0)
        << "one keyword of a plain primary header";
}

} // namespace
