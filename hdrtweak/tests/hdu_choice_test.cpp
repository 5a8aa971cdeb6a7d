// Working on an extension HDU: choosing it, editing and growing its header,
// and a tile-compressed image's keywords.  The files are made by CFITSIO
// and fpack, and judged by CFITSIO, fitsverify, astropy and funpack.
#include "fits_checks.h"
#include "mef_fixture.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;

// A show line's comment runs to column 80; the cases here compare it
// without its trailing blanks.
std::string without_trailing_blanks(const std::string &out)
{
    // Rebuilds the text line by line, so a line that is all blanks becomes empty: find_last_not_of
    // gives npos, and npos + 1 wraps to 0.
    std::string trimmed;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        line.erase(line.find_last_not_of(' ') + 1);
        // A newline is put back only where one was found, so "a  \n" becomes "a\n" and a last line
        // with no newline stays without one.
        trimmed += line + (end < out.size() ? "\n" : "");
        start = end + 1;
    }
    return trimmed;
}

// The program runs from `cwd`, so bare file names in `args` such as "mef.fits" are found in the
// scratch directory; its stdout is trimmed to match the expected strings.
ProgramResult hdrtweak(const fs::path &cwd, const std::vector<std::string> &args)
{
    testsupport::RunOptions options;
    options.cwd = cwd;
    ProgramResult r = testsupport::run_program(HDRTWEAK_BINARY, args, options);
    r.out = without_trailing_blanks(r.out);
    return r;
}

// CFITSIO's verdict on the checksums of HDU `number` (1 is the primary).
testsupport::ChecksumVerdict verify_hdu(const std::string &path, int number)
{
    testsupport::ChecksumVerdict verdict;
    int status = 0, type = 0;
    fitsfile *file = nullptr;
    // If the open fails, the verdict goes back exactly as it was default-built.
    if (fits_open_file(&file, path.c_str(), READONLY, &status) != 0)
        return verdict;
    // CFITSIO calls do nothing once `status` is nonzero, so a missing HDU skips the checksum check
    // and leaves `opened` false.
    fits_movabs_hdu(file, number, &type, &status);
    // CFITSIO sets each of the two results to 1 when the checksum is right, 0 when it is absent
    // and -1 when it is wrong, so the cases below demand 1.
    fits_verify_chksum(file, &verdict.data, &verdict.hdu, &status);
    verdict.opened = status == 0;
    // Closing uses its own status so that it cannot change the verdict already taken from
    // `status`.
    int close_status = 0;
    fits_close_file(file, &close_status);
    return verdict;
}

// The start and length of each HDU, as CFITSIO finds them.
struct HduBytes {
    // Byte offsets from the start of the file: the header's first card, the data's first byte, and
    // the byte just past the HDU's padded data.
    long long start, data_start, end;
};

std::vector<HduBytes> hdu_layout(const std::string &path)
{
    std::vector<HduBytes> layout;
    int status = 0, count = 0, type = 0;
    fitsfile *file = nullptr;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_get_num_hdus(file, &count, &status);
    // HDU n lands at index n - 1; the loop stops at the first CFITSIO error, and check_status
    // reports it only after the file is closed.
    for (int n = 1; n <= count && status == 0; ++n) {
        fits_movabs_hdu(file, n, &type, &status);
        LONGLONG start = 0, data = 0, end = 0;
        fits_get_hduaddrll(file, &start, &data, &end, &status);
        layout.push_back({start, data, end});
    }
    int close_status = 0;
    fits_close_file(file, &close_status);
    fixture::check_status(status, "reading the HDU layout");
    return layout;
}

std::string bytes_of(const std::string &file, long long from, long long to)
{
    // The bytes in [from, to), so `to` itself is excluded.
    return file.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// astropy's reading of one keyword of one HDU, with every checksum
// verified (a failed one is an error, not a warning).  Empty when astropy
// is not installed.
std::string astropy_value(const fs::path &path, int hdu, const std::string &key,
                          bool *available)
{
    // The script turns every warning into an error and exits with 77 when astropy can't be
    // imported. The path and keyword are single-quoted for the shell, and stderr is merged into
    // the output, so any error text fails the caller's comparison.
    std::string command =
        "/usr/bin/python3 -c \"import sys, warnings\n"
        "warnings.simplefilter('error')\n"
        "try:\n    from astropy.io import fits\nexcept ImportError:\n    sys.exit(77)\n"
        "with fits.open(sys.argv[1], checksum=True) as h:\n"
        "    print(h[int(sys.argv[2])].header[sys.argv[3]])\" '" +
        path.string() + "' " + std::to_string(hdu) + " '" + key + "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    int status = pipe != nullptr ? pclose(pipe) : -1;
    *available = !(WIFEXITED(status) && WEXITSTATUS(status) == 77);
    return out;
}

struct SelectionCase {
    const char *what;
    std::vector<std::string> args;
    // The exit status expected: 2 for errors in the command line's options, 1 for a selection the
    // file can't satisfy.
    int exit_status;
    std::string out;  // expected stdout
    std::string err;  // a piece stderr must hold ("" for none at all)
};

TEST(HduChoice, SelectionsByNumberNameVersionAndBracket)
{
    ScratchDir dir;
    fixture::make_three_hdus(dir / "mef.fits");
    // A copy under a name that looks like the bracket form, to show that an existing file name
    // wins over parsing "[1]" as an HDU.
    testsupport::spit(dir / "odd[1].fits", slurp(dir / "mef.fits"));
    // The tail of every "No such HDU" message, which lists the file's HDUs by number and EXTNAME.
    const std::string no_hdu =
        "whose HDUs are 0, 1 (SCI), 2 (SCI)\nExiting ...\n";
    const SelectionCase cases[] = {
        {"primary by number", {"-e", "0", "mef.fits", "OBJECT"}, 0, "OBJECT = primary\n", ""},
        {"number", {"-e", "1", "mef.fits", "EXPTIME"}, 0, "EXPTIME = 30. / exposure (s)\n", ""},
        {"long option", {"--hdu=2", "mef.fits", "TFIELDS"}, 0, "TFIELDS = 1 / number of fields in each row\n", ""},
        {"name in any case: the first match", {"-e", "sci", "mef.fits", "NAXIS"}, 0, "NAXIS = 2 / number of data axes\n", ""},
        {"name and version", {"-e", "SCI,2", "mef.fits", "EXTVER"}, 0, "EXTVER = 2\n", ""},
        {"name and version 1 (EXTVER absent)", {"-e", "SCI,1", "mef.fits", "EXPTIME"}, 0, "EXPTIME = 30. / exposure (s)\n", ""},
        {"bracket form", {"mef.fits[SCI,2]", "EXTVER"}, 0, "EXTVER = 2\n", ""},
        {"bracket form, number", {"mef.fits[1]", "EXPTIME"}, 0, "EXPTIME = 30. / exposure (s)\n", ""},
        {"a name with brackets that exists is taken literally", {"odd[1].fits", "OBJECT"}, 0, "OBJECT = primary\n", ""},
        {"unknown number", {"-e", "3", "mef.fits", "EXPTIME"}, 1, "", "No such HDU: 3 in mef.fits, " + no_hdu},
        {"unknown name", {"-e", "ERR", "mef.fits"}, 1, "", "No such HDU: ERR in mef.fits, " + no_hdu},
        {"unknown version", {"mef.fits[SCI,3]", "EXTVER"}, 1, "", "No such HDU: SCI,3 in mef.fits, " + no_hdu},
        {"not an HDU", {"-e", "SCI,x", "mef.fits"}, 2, "", "hdrtweak: not an HDU (a number, an EXTNAME or EXTNAME,EXTVER): SCI,x\nusage:"},
        {"not an HDU in brackets", {"mef.fits[,1]", "EXTVER"}, 1, "", "Not an HDU (a number, an EXTNAME or EXTNAME,EXTVER): ,1"},
        {"chosen twice", {"-e", "1", "mef.fits[2]"}, 1, "", "The HDU is chosen twice"},
        {"-e without its argument is a usage error", {"-e"}, 2, "", "option needs an argument: -e"},
    };
    for (const SelectionCase &c : cases) {
        ProgramResult r = hdrtweak(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        // An empty `err` means stderr must be wholly empty; otherwise it only has to contain
        // `err`.
        if (c.err.empty())
            EXPECT_EQ(r.err, "") << c.what;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    }
}

TEST(HduChoice, ListingAnExtensionShowsItsCardsAfterXtension)
{
    ScratchDir dir;
    fixture::make_three_hdus(dir / "mef.fits");
    ProgramResult r = hdrtweak(dir.path(), {"-e", "2", "mef.fits"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("BITPIX  =                    8 / 8-bit bytes\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nEXTVER  =                    2"), std::string::npos);
    EXPECT_EQ(r.out.find("XTENSION"), std::string::npos);
}

// An edit in place in extension 1: only that HDU's header changes, and
// every HDU's checksum verifies.
TEST(HduChoice, EditInPlaceKeepsEveryChecksum)
{
    ScratchDir dir;
    std::string path = (dir / "mef.fits").string();
    fixture::make_three_hdus(path);
    std::string before = slurp(path);
    // The layout is taken before the edit so the unchanged regions can be compared afterwards.
    std::vector<HduBytes> layout = hdu_layout(path);
    ProgramResult r = hdrtweak(dir.path(), {"-e", "SCI", "mef.fits", "EXPTIME", "60"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string after = slurp(path);
    // An equal size shows that the edit fitted in the existing header blocks.
    ASSERT_EQ(after.size(), before.size());
    // Everything before extension 1's header, and everything from its data to the end of HDU 3,
    // must be byte for byte the same, so only that one header differs.
    EXPECT_EQ(bytes_of(after, 0, layout[1].start), bytes_of(before, 0, layout[1].start));
    EXPECT_EQ(bytes_of(after, layout[1].data_start, layout[2].end),
              bytes_of(before, layout[1].data_start, layout[2].end));
    // All three HDUs must verify; extension 1's checksums can only pass if they were recomputed
    // after the edit.
    for (int hdu = 1; hdu <= 3; ++hdu) {
        testsupport::ChecksumVerdict verdict = verify_hdu(path, hdu);
        EXPECT_TRUE(verdict.opened && verdict.hdu == 1 && verdict.data == 1) << "HDU " << hdu;
    }
    EXPECT_EQ(hdrtweak(dir.path(), {"mef.fits[1]", "EXPTIME"}).out,
              "EXPTIME = 60 / exposure (s)\n");
    // The primary header has no EXPTIME: stdout says nothing, stderr names
    // the extension.
    r = hdrtweak(dir.path(), {"mef.fits", "EXPTIME"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hdrtweak: note: EXPTIME is not in the primary header; extension HDU 1 "
                     "(SCI) holds it\n");
}

// Extension 1's header is full (END is card 36): appending grows it by one
// block through a copy, and the HDUs before and after keep every byte.
TEST(HduChoice, GrowingAnExtensionHeaderKeepsTheOtherHdus)
{
    // The same append given two ways: as a keyword and value, and through the -s option. edit[2]
    // names the case in failure messages.
    for (const std::vector<std::string> &edit :
         {std::vector<std::string>{"-e", "1", "mef.fits", "FILTER", "'F555W'"},
          std::vector<std::string>{"-e", "1", "-s", "FILTER='F555W'", "mef.fits"}}) {
        ScratchDir dir;
        std::string path = (dir / "mef.fits").string();
        fixture::make_three_hdus(path, 35);
        std::vector<HduBytes> layout = hdu_layout(path);
        ASSERT_EQ(layout[1].data_start - layout[1].start, 2880) << "the fixture's header fills one block";
        std::string before = slurp(path);

        ProgramResult r = hdrtweak(dir.path(), edit);
        ASSERT_EQ(r.exit_status, 0) << edit[2] << r.err;
        std::string after = slurp(path);
        ASSERT_EQ(after.size(), before.size() + 2880);
        std::vector<HduBytes> grown = hdu_layout(path);
        EXPECT_EQ(grown[1].data_start - grown[1].start, 2 * 2880);
        // The old and new bytes are compared at their own offsets, because everything after the
        // grown header has moved by one block.
        EXPECT_EQ(bytes_of(after, 0, grown[1].start), bytes_of(before, 0, layout[1].start));
        EXPECT_EQ(bytes_of(after, grown[1].data_start, grown[2].end),
                  bytes_of(before, layout[1].data_start, layout[2].end));
        for (int hdu = 1; hdu <= 3; ++hdu) {
            testsupport::ChecksumVerdict verdict = verify_hdu(path, hdu);
            EXPECT_TRUE(verdict.opened && verdict.hdu == 1 && verdict.data == 1) << "HDU " << hdu;
        }
        // fitsverify and astropy are optional judges; each check runs only when the tool is
        // present.
        if (testsupport::fitsverify_installed()) {
            EXPECT_TRUE(testsupport::fitsverify_ok(path)) << testsupport::fitsverify_summary(path);
        }
        bool astropy = false;
        std::string value = astropy_value(path, 1, "FILTER", &astropy);
        if (astropy) {
            EXPECT_EQ(value, "F555W\n");
        }
        EXPECT_FALSE(fs::exists(dir / ".hdrtweak.img.fits.copy"));
    }
}

bool have_fpack()
{
    // std::system returns 0 only when both commands are found on PATH.
    return std::system("command -v fpack > /dev/null 2>&1 && command -v funpack > /dev/null 2>&1") == 0;
}

// fpack puts the image in a binary table (ZIMAGE = T); its keywords are
// the table's, and an edit there reaches the image funpack restores.
TEST(HduChoice, TileCompressedImageKeywordReachesTheRestoredImage)
{
    if (!have_fpack())
        GTEST_SKIP() << "fpack and funpack are not installed (Debian's libcfitsio-bin)";
    ScratchDir dir;
    fixture::make_three_hdus(dir / "img.fits");
    // `funpack -S` decodes the compressed file to /dev/null, which checks that fpack's output can
    // be read back before any edit.
    std::string command = "cd '" + dir.path().string() + "' && fpack img.fits && funpack -S img.fits.fz > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // The extension is chosen by name in the compressed file.
    ProgramResult r = hdrtweak(dir.path(), {"-e", "SCI", "img.fits.fz", "EXPTIME", "45"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The compression's own keywords stay out of reach of a delete.
    r = hdrtweak(dir.path(), {"-e", "1", "-d", "ZBITPIX", "img.fits.fz"});
    // Deleting a compression keyword is refused with exit status 2 and a message about the data's
    // layout.
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("lays out the HDU's data"), std::string::npos) << r.err;

    std::string fz = (dir / "img.fits.fz").string();
    // Only the header checksums of the first two HDUs are demanded here.
    for (int hdu = 1; hdu <= 2; ++hdu) {
        testsupport::ChecksumVerdict verdict = verify_hdu(fz, hdu);
        EXPECT_TRUE(verdict.opened && verdict.hdu == 1) << "HDU " << hdu;
    }
    command = "cd '" + dir.path().string() + "' && funpack -O restored.fits img.fits.fz";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(hdrtweak(dir.path(), {"restored.fits[1]", "EXPTIME"}).out,
              "EXPTIME = 45 / exposure (s)\n");
    // Empty stdout shows that the restored image carries no ZIMAGE keyword.
    EXPECT_EQ(hdrtweak(dir.path(), {"restored.fits[1]", "ZIMAGE"}).out, "");
}

} // namespace
