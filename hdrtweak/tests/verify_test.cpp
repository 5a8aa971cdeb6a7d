// --verify's contract: the exit status for good, bad and unreadable files,
// --require-checksums, a directory's files in order, what is not a file,
// the other formats and shards.
#include "fits_image.h"
#include "programs.h"
#include "run_program.h"
#include "table_rows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::sorted_rows;
using testsupport::spit;

using testsupport::hdrtweak;

void make_image(const fs::path &path, bool checksum)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = 16;
    shape.checksum = checksum;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("OBJECT", "M31")}, shape), 0);
}

TEST(Verify, TheStatusSaysWhetherAnythingIsBad)
{
    ScratchDir dir;
    make_image(dir / "good.fits", true);
    make_image(dir / "nosums.fits", false);
    std::string flipped = slurp(dir / "good.fits");
    flipped[2880 + 7] ^= 0x10;
    spit(dir / "flipped.fits", flipped);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--verify", "good.fits"}, 0, "FILE\tHDU\tCHECKSUM\tDATASUM\tPROBLEMS\tZHECKSUM\tZDATASUM\ngood.fits\t0\tok\tok\t\t\t\n"},
        {{"--verify", "nosums.fits"}, 0,
         "FILE\tHDU\tCHECKSUM\tDATASUM\tPROBLEMS\tZHECKSUM\tZDATASUM\nnosums.fits\t0\tmissing\tmissing\t\t\t\n"},
        {{"--verify", "--require-checksums", "nosums.fits"}, 1,
         "FILE\tHDU\tCHECKSUM\tDATASUM\tPROBLEMS\tZHECKSUM\tZDATASUM\nnosums.fits\t0\tmissing\tmissing\t\t\t\n"},
        {{"good.fits", "--verify", "flipped.fits"}, 1,
         "FILE\tHDU\tCHECKSUM\tDATASUM\tPROBLEMS\tZHECKSUM\tZDATASUM\ngood.fits\t0\tok\tok\t\t\t\n"
         "flipped.fits\t0\tbad\tbad\t\t\t\n"},
        {{"--verify", "--format=csv", "good.fits"}, 0,
         "FILE,HDU,CHECKSUM,DATASUM,PROBLEMS,ZHECKSUM,ZDATASUM\r\ngood.fits,0,ok,ok,,,\r\n"},
        {{"--verify", "--format=json", "good.fits"}, 0,
         "[\n  {\"file\": \"good.fits\", \"hdu\": 0, \"checksum\": \"ok\", \"datasum\": \"ok\", "
         "\"problems\": [], \"zhecksum\": null, \"zdatasum\": null}\n]\n"},
    };
    for (const Case &c : cases) {
        ProgramResult r = hdrtweak(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.args[1] << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }

    // A file that cannot be read, or is no regular file, is trouble: said,
    // status 2, and the other files still verified.  A FIFO is not waited on.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ProgramResult r = hdrtweak(dir.path(), {"--verify", "missing.fits", "fifo", "good.fits"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "hdrtweak: Error opening file: missing.fits: No such file or directory\n"
                     "hdrtweak: Not a regular file: fifo\n");
    EXPECT_EQ(r.out, "FILE\tHDU\tCHECKSUM\tDATASUM\tPROBLEMS\tZHECKSUM\tZDATASUM\ngood.fits\t0\tok\tok\t\t\t\n");
}

// Each way a file is damaged gets its own problem name and status 1: a
// header cut short part of the way into a block (the primary's, or an
// extension's), a header that ends at a block's end without END, data
// cut short, counts that are negative or a BITPIX the standard does not
// allow, and a tile-compressed table whose cards describe no image.
TEST(Verify, DamageIsNamedForWhatItIs)
{
    ScratchDir dir;
    make_image(dir / "good.fits", false);
    const std::string good = slurp(dir / "good.fits");
    auto card = [](const std::string &text) {
        std::string c = text;
        c.resize(80, ' ');
        return c;
    };
    auto header = [&](const std::vector<std::string> &cards) {
        std::string h;
        for (const auto &c : cards)
            h += card(c);
        h += card("END");
        h.resize((h.size() + 2879) / 2880 * 2880, ' ');
        return h;
    };
    const std::string extension = header({"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                                          "NAXIS   =                    0",
                                          "PCOUNT  =                    0",
                                          "GCOUNT  =                    1"});
    spit(dir / "cut-primary.fits", good.substr(0, 1000));
    spit(dir / "cut-extension.fits", good + extension.substr(0, 500));
    std::string unended = card("SIMPLE  =                    T") +
                          card("BITPIX  =                    8") +
                          card("NAXIS   =                    0");
    unended.resize(2880, ' ');
    spit(dir / "no-end.fits", unended);
    spit(dir / "cut-data.fits", good.substr(0, 2880 + 100));
    spit(dir / "negative-gcount.fits",
         good + header({"XTENSION= 'BINTABLE'", "BITPIX  =                    8",
                        "NAXIS   =                    2", "NAXIS1  =                    4",
                        "NAXIS2  =                    1", "PCOUNT  =                    0",
                        "GCOUNT  =                   -1", "TFIELDS =                    1",
                        "TFORM1  = '1J      '"}));
    spit(dir / "bitpix-12.fits", header({"SIMPLE  =                    T",
                                         "BITPIX  =                   12",
                                         "NAXIS   =                    1",
                                         "NAXIS1  =                   10"}));
    std::string table = header({"XTENSION= 'BINTABLE'", "BITPIX  =                    8",
                                "NAXIS   =                    2", "NAXIS1  =                    8",
                                "NAXIS2  =                    1", "PCOUNT  =                    0",
                                "GCOUNT  =                    1", "TFIELDS =                    1",
                                "TTYPE1  = 'COMPRESSED_DATA'", "TFORM1  = '1PB(0)  '",
                                "ZIMAGE  =                    T",
                                "ZBITPIX =                   12",
                                "ZNAXIS  =                    1", "ZNAXIS1 =                    4",
                                "ZCMPTYPE= 'RICE_1  '"});
    table += std::string(2880, '\0');
    spit(dir / "impossible.fz",
         header({"SIMPLE  =                    T", "BITPIX  =                    8",
                 "NAXIS   =                    0", "EXTEND  =                    T"}) +
             table);
    const struct {
        const char *file;
        const char *row;  // the last row's problems and image sums
    } cases[] = {
        {"cut-primary.fits", "0\tmissing\tmissing\ttruncated\t\t"},
        {"cut-extension.fits", "1\tmissing\tmissing\ttruncated\t\t"},
        {"no-end.fits", "0\tmissing\tmissing\tno-end\t\t"},
        {"cut-data.fits", "0\tmissing\tmissing\tdata-short\t\t"},
        {"negative-gcount.fits", "1\tmissing\tmissing\tno-data-length\t\t"},
        {"bitpix-12.fits", "0\tmissing\tmissing\tno-data-length\t\t"},
        {"impossible.fz", "1\tmissing\tmissing\ttiled-image-impossible\tmissing\tmissing"},
    };
    for (const auto &c : cases) {
        ProgramResult r = hdrtweak(dir.path(), {"--verify", c.file});
        EXPECT_EQ(r.exit_status, 1) << c.file << r.err;
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(last, std::string(c.file) + "\t" + c.row + "\n") << r.out;
    }
}

TEST(Verify, ADirectoryStandsForTheFitsFilesBelowIt)
{
    ScratchDir dir;
    fs::create_directories(dir / "night" / "b");
    make_image(dir / "night" / "c.fits", true);
    make_image(dir / "night" / "a.fits", true);
    make_image(dir / "night" / "b" / "x.fits", true);
    fs::create_symlink(dir / "night" / "a.fits", dir / "night" / "link.fits");
    // Not images: passed over below a directory.
    spit(dir / "night" / "edits.jsonl", "{}\n");
    spit(dir / "night" / "b" / "notes.txt", "observing log\n");
    // The link is not followed, and is said: a file that may hold FITS
    // and was not judged is never passed over in silence (status 2).
    ProgramResult r = hdrtweak(dir.path(), {"--verify", "night"});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.err, "hdrtweak: Passed over: night/link.fits: a symbolic link, which a "
                     "directory's walk does not follow\n");
    const std::string all = "FILE\tHDU\tCHECKSUM\tDATASUM\tPROBLEMS\tZHECKSUM\tZDATASUM\n"
                            "night/a.fits\t0\tok\tok\t\t\t\n"
                            "night/b/x.fits\t0\tok\tok\t\t\t\n"
                            "night/c.fits\t0\tok\tok\t\t\t\n";
    EXPECT_EQ(sorted_rows(r.out), all);
    // (a FIFO and a FITS file compressed by what is not read, likewise)
    ASSERT_EQ(mkfifo((dir / "night" / "pipe.fits").c_str(), 0600), 0);
    spit(dir / "night" / "b" / "y.fits.bz2", std::string("BZh91AY&SY") + std::string(40, 'x'));
    r = hdrtweak(dir.path(), {"--verify", "night"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("Passed over: night/pipe.fits: not a regular file"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Passed over: night/b/y.fits.bz2: bzip2-compressed, which is not read"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sorted_rows(r.out), all);
    fs::remove(dir / "night" / "link.fits");
    fs::remove(dir / "night" / "pipe.fits");
    fs::remove(dir / "night" / "b" / "y.fits.bz2");
    r = hdrtweak(dir.path(), {"--verify", "night"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(sorted_rows(r.out), all);
    // A file that begins as FITS does is one, whatever its name; a file
    // named on the command line is judged whatever it holds.
    spit(dir / "night" / "b" / "raw.dat", slurp(dir / "night" / "a.fits").substr(0, 2880));
    r = hdrtweak(dir.path(), {"--verify", "night", "night/edits.jsonl"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find("night/b/raw.dat\t0\tbad\tbad\tdata-short\t\t\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("night/edits.jsonl\t0\tmissing\tmissing\tnot-fits\t\t\n"), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
    fs::remove(dir / "night" / "b" / "raw.dat");
    // Two shards share the walk's files between them.
    std::string first = hdrtweak(dir.path(), {"--verify", "night", "--shard", "1/2"}).out;
    std::string second = hdrtweak(dir.path(), {"--verify", "night", "--shard", "2/2"}).out;
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
    EXPECT_EQ(sorted_rows(first + second.substr(second.find('\n') + 1)), all);
    // What --verify does not go with.
    for (const std::vector<std::string> &refused :
         {std::vector<std::string>{"--verify"},
          std::vector<std::string>{"--verify", "-s", "A=1", "night"},
          std::vector<std::string>{"--require-checksums", "night/a.fits"},
          std::vector<std::string>{"--verify", "--journal", "j", "night"}})
        EXPECT_EQ(hdrtweak(dir.path(), refused).exit_status, 2) << refused.back();
}

} // namespace
