// obsfix on lists and files that are not what it expects.
#include "fits_image.h"
#include "run_program.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

// Writes a 4x4 image whose one added card is DATE with the given value and the comment "file
// written"; an ASSERT failure here ends only this helper, so callers go on with whatever file
// exists.
void make_image(const fs::path &path, const char *date)
{
    testsupport::ImageShape shape;
    shape.nx = shape.ny = 4;
    ASSERT_EQ(testsupport::write_image(path, {testsupport::str("DATE", date, "file written")},
                                       shape),
              0);
}

ProgramResult run_in(const fs::path &dir)
{
    testsupport::RunOptions options;
    options.cwd = dir;
    // No arguments: the run works from `dir`, where each test first writes list_all.dat.
    return testsupport::run_program(OBSFIX_BINARY, {}, options);
}

// Status of each name's line, in order.
std::vector<std::pair<std::string, int>> status_lines(const std::string &out)
{
    std::vector<std::pair<std::string, int>> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // Splits on the last " status=", so a name that itself holds " status=" stays whole; for
        // "./obsfix file=good.fits status=0", file is 9 and status 23, giving the name substr(14,
        // 9) and the status stoi("0") = 0.
        std::string line = out.substr(start, end - start);
        size_t file = line.find("file="), status = line.rfind(" status=");
        // An rfind from position 0 is a starts-with test: every line must begin with the program's
        // own prefix.
        EXPECT_EQ(line.rfind("./obsfix file=", 0), 0u) << line;
        lines.emplace_back(line.substr(file + 5, status - file - 5),
                           std::stoi(line.substr(status + 8)));
        start = end + 1;
    }
    return lines;
}

TEST(ObsfixHostile, EveryNameGetsItsStatusAndNothingElseChanges)
{
    ScratchDir dir;
    make_image(dir / "good.fits", "2010-01-01T00:00:00");
    // A name with a control byte and a non-UTF-8 byte is still a valid image and is expected to be
    // repaired.
    make_image(dir / "odd\x01\xff-name.fits", "2010-01-01T00:00:00");
    spit(dir / "text.fits", "this is not a FITS file at all\n");
    spit(dir / "empty.fits", "");
    std::string whole = slurp(dir / "good.fits");
    spit(dir / "truncated.fits", whole.substr(0, 1000));
    fs::create_directory(dir / "adir.fits");
    make_image(dir / "bystander.fits", "2010-01-01T00:00:00");
    make_image(dir / "with blank.fits", "2010-01-01T00:00:00");  // a list cannot name it

    // Snapshots only files that must come out byte for byte unchanged; the two good images are
    // left out because they get repaired, and bystander.fits is never listed.
    std::map<std::string, std::string> before;
    for (const char *name : {"text.fits", "empty.fits", "truncated.fits", "bystander.fits",
                             "with blank.fits"})
        before[name] = slurp(dir / name);
    // good.fits appears twice, and the second run over it must also report status 0.
    spit(dir / "list_all.dat",
         "good.fits text.fits empty.fits truncated.fits adir.fits odd\x01\xff-name.fits "
         "good.fits missing.fits with blank.fits\n");
    ProgramResult r = run_in(dir.path());
    EXPECT_EQ(r.exit_status, 0);
    auto lines = status_lines(r.out);
    // Ten lines from nine listed entries, because the blank splits "with blank.fits" into the two
    // names "with" and "blank.fits".
    ASSERT_EQ(lines.size(), 10u) << r.out;
    const char *expected_names[] = {"good.fits", "text.fits", "empty.fits", "truncated.fits",
                                    "adir.fits", "odd\x01\xff-name.fits", "good.fits",
                                    "missing.fits", "with", "blank.fits"};
    // A missing file, a directory, text, an empty file and a truncated image each get a nonzero
    // status, while the run itself still exits 0.
    const bool expected_ok[] = {true, false, false, false, false, true, true, false, false, false};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first, expected_names[i]);
        EXPECT_EQ(lines[i].second == 0, expected_ok[i]) << lines[i].first << " " << lines[i].second;
    }
    for (auto &[name, bytes] : before)
        EXPECT_TRUE(slurp(dir / name) == bytes) << name;
    EXPECT_TRUE(fs::is_directory(dir / "adir.fits"));
}

// Ten thousand names: a line each, and the run's memory does not grow with
// the list.
TEST(ObsfixHostile, LongListInFlatMemory)
{
    ScratchDir dir;
    const int files = 100;
    for (int i = 0; i < files; ++i)
        make_image(dir / ("img" + std::to_string(i) + ".fits"), "2010-01-01T00:00:00");
    // Names cycle through the 100 images, so 10000 names touch each image 100 times.
    auto list_of = [&](int names) {
        std::string list;
        for (int i = 0; i < names; ++i)
            list += "img" + std::to_string(i % files) + ".fits\n";
        return list;
    };
    spit(dir / "list_all.dat", list_of(1000));
    ProgramResult short_run = run_in(dir.path());
    spit(dir / "list_all.dat", list_of(10000));
    ProgramResult long_run = run_in(dir.path());
    EXPECT_EQ(long_run.exit_status, 0);
    auto lines = status_lines(long_run.out);
    ASSERT_EQ(lines.size(), 10000u);
    for (auto &[name, status] : lines)
        ASSERT_EQ(status, 0) << name;
    std::printf("peak RSS: %ld KiB for 1000 names, %ld KiB for 10000\n", short_run.max_rss_kib,
                long_run.max_rss_kib);
    RecordProperty("rss_1000_kib", std::to_string(short_run.max_rss_kib));
    RecordProperty("rss_10000_kib", std::to_string(long_run.max_rss_kib));
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer's quarantine of freed memory grows with every file)
    EXPECT_LT(long_run.max_rss_kib, short_run.max_rss_kib + short_run.max_rss_kib / 10 + 1024);
#endif
}

} // namespace
