// One value grammar: a value given to -s (or to an appended card) means
// the same in every file, whether the keyword is there as a string, as a
// number, or not at all.  Each written file is judged by fitsverify and
// read back by astropy; refused values and keyword names leave every file
// as it was.
#include "fits_checks.h"
#include "programs.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;

using testsupport::hdrtweak;

enum class Held { as_string, as_number, absent };

// A checksummed image whose KEY is a string card, a number card, or absent.
void make_image(const fs::path &path, Held held)
{
    int status = 0;
    fitsfile *f = nullptr;
    long axes[2] = {4, 4};
    std::string name = "!" + path.string();
    fits_create_file(&f, name.c_str(), &status);
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    if (held == Held::as_string)
        fits_write_key_str(f, "KEY", "old", "was a string", &status);
    else if (held == Held::as_number)
        fits_write_key_lng(f, "KEY", 7, "was a number", &status);
    fits_write_chksum(f, &status);
    fits_close_file(f, &status);
    if (status != 0)
        throw std::runtime_error("CFITSIO could not make the test image");
}

// astropy's repr of KEY in each file, one a line, each read with its
// checksums checked; "skip" when astropy is not installed.
std::string astropy_values(const std::vector<fs::path> &paths)
{
    std::string command =
        "/usr/bin/python3 -c \"import sys, warnings\n"
        "warnings.simplefilter('error')\n"
        "try:\n    from astropy.io import fits\nexcept ImportError:\n    print('skip'); sys.exit()\n"
        "for p in sys.argv[1:]:\n"
        "    with fits.open(p, checksum=True) as f:\n"
        "        print(repr(f[0].header['KEY']))\"";
    for (const fs::path &p : paths)
        command += " '" + p.string() + "'";
    command += " 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    if (pipe != nullptr)
        pclose(pipe);
    return out;
}

// The first card of KEY in the primary header, trailing blanks dropped.
std::string key_card(const fs::path &path)
{
    std::string bytes = slurp(path);
    for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
        if (bytes.compare(at, 8, "KEY     ") == 0) {
            std::string card = bytes.substr(at, 80);
            return card.substr(0, card.find_last_not_of(' ') + 1);
        }
        if (bytes.compare(at, 4, "END ") == 0)
            break;
    }
    return "";
}

TEST(ValueGrammar, AValueMeansTheSameInEveryFile)
{
    struct Case {
        const char *given;
        const char *card_value;  // columns 11 on, in a file that lacked KEY
        const char *astropy;     // repr of the value read back
        bool retyped_warned;     // string.fits's string card given another type
    } cases[] = {
        {"Bob Smith", "'Bob Smith'", "'Bob Smith'", false},
        {"'Bob'", "'Bob     '", "'Bob'", false},
        {"'it''s'", "'it''s   '", "\"it's\"", false},
        {"O'Neil", "'O''Neil '", "\"O'Neil\"", false},
        {"'  lead'", "'  lead  '", "'  lead'", false},
        {"'42'", "'42      '", "'42'", false},
        {"42", "42", "42", true},
        {"-3.5E2", "-3.5E2", "-350.0", true},
        {"1.5D3", "1.5D3", "1500.0", true},
        {"T", "T", "True", true},
        {"(1, 2)", "(1, 2)", "(1+2j)", true},
        {"a/b", "'a/b     '", "'a/b'", false},
        {"abc / the comment", "'abc     ' / the comment", "'abc'", false},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::vector<fs::path> files = {dir / "string.fits", dir / "number.fits", dir / "absent.fits"};
        make_image(files[0], Held::as_string);
        make_image(files[1], Held::as_number);
        make_image(files[2], Held::absent);
        ProgramResult r = hdrtweak(dir.path(), {"-s", std::string("KEY=") + c.given, "string.fits",
                                                "number.fits", "absent.fits"});
        ASSERT_EQ(r.exit_status, 0) << c.given << ": " << r.err;
        EXPECT_EQ(key_card(files[2]), std::string("KEY     = ") + c.card_value) << c.given;
        EXPECT_EQ(r.err.find("string.fits: KEY was a string and is now the ") != std::string::npos,
                  c.retyped_warned)
            << c.given << ": " << r.err;
        EXPECT_EQ(r.err.find("number.fits"), std::string::npos) << r.err;
        for (const fs::path &file : files) {
            std::string card = key_card(file);
            EXPECT_EQ(card.find(" /", 0) != std::string::npos,
                      std::string(c.card_value).find(" /") != std::string::npos ||
                          file != files[2])
                << card;  // a kept comment, and no " /" without one
            if (testsupport::fitsverify_installed()) {
                EXPECT_TRUE(testsupport::fitsverify_ok(file.string()))
                    << c.given << " in " << file.filename() << ": " << card;
            }
        }
        std::string read = astropy_values(files);
        if (read == "skip\n")
            continue;
        std::string expected;
        for (int i = 0; i < 3; ++i)
            expected += std::string(c.astropy) + "\n";
        EXPECT_EQ(read, expected) << c.given;
    }
}

TEST(ValueGrammar, RefusedValuesAndNamesTouchNoFile)
{
    struct Case {
        std::string edit;
        const char *reason;
    } cases[] = {
        {"KEY=NaN", "NaN or Inf"},
        {"KEY=-Infinity", "NaN or Inf"},
        {"KEY='abc", "no closing quote"},
        {"KEY='abc' def", "followed by more than a comment"},
        {"KEY=bell\a", "printable ASCII only"},
        {"BAD+KEY=1", "not a FITS keyword"},
        {"A B=1", "not a FITS keyword"},
        {"K\xc3\xa9Y=1", "not a FITS keyword"},
        {"TOOLONGKEY=1", "longer than 8 characters"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        make_image(dir / "string.fits", Held::as_string);
        make_image(dir / "absent.fits", Held::absent);
        std::string before_string = slurp(dir / "string.fits");
        std::string before_absent = slurp(dir / "absent.fits");
        ProgramResult r = hdrtweak(dir.path(), {"-s", c.edit, "string.fits", "absent.fits"});
        EXPECT_EQ(r.exit_status, 1) << c.edit;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.edit << ": " << r.err;
        EXPECT_TRUE(slurp(dir / "string.fits") == before_string) << c.edit;
        EXPECT_TRUE(slurp(dir / "absent.fits") == before_absent) << c.edit;
    }
}

// Classic mode appends a string given without quotes as a string; a FITS
// value stands as given, as it always did.
TEST(ValueGrammar, ClassicAppendQuotesAStringOnly)
{
    struct Case {
        const char *given;
        const char *card;
        int exit_status;
    } cases[] = {
        {"Bob Smith", "KEY     = 'Bob Smith'", 0},
        {"'Bob'", "KEY     = 'Bob'", 0},
        {"30", "KEY     = 30", 0},
        {"'Bob' / who", "KEY     = 'Bob' / who", 0},
        {"Bob / who", "KEY     = 'Bob     ' / who", 0},
        {"'Bob' x", "", 1},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        make_image(dir / "img.fits", Held::absent);
        std::string before = slurp(dir / "img.fits");
        ProgramResult r = hdrtweak(dir.path(), {"img.fits", "key", c.given});
        EXPECT_EQ(r.exit_status, c.exit_status) << c.given << ": " << r.err;
        if (c.exit_status == 0) {
            EXPECT_EQ(key_card(dir / "img.fits"), c.card) << c.given;
        } else {
            EXPECT_TRUE(slurp(dir / "img.fits") == before) << c.given;
        }
        ProgramResult bad = hdrtweak(dir.path(), {"img.fits", "a+b", "1"});
        EXPECT_EQ(bad.exit_status, 1);
        EXPECT_NE(bad.err.find("Not a FITS keyword"), std::string::npos) << bad.err;
    }
}

} // namespace
