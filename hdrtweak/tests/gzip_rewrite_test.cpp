// Edits of gzip files, which rewrite the whole file through a copy: killed
// at many moments, the file under its name always decompresses to the old
// plain file or to the edited one, and nothing is left beside it; on a
// full disk the edit fails, says why, and the file is as it was.
#include "fits_fixture.h"
#include "kill_loop.h"
#include "run_program.h"
#include "small_tmpfs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

// The bytes gzip'd at `level` (zlib's gzip wrapper, as gzip writes it).
std::string gzipped(const std::string &plain, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The plain bytes of a gzip file, or "" when it does not inflate whole.
std::string gunzipped(const std::string &packed)
{
    z_stream z{};
    inflateInit2(&z, 16 + 15);
    std::string out;
    char piece[1 << 16];
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(piece);
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(piece, sizeof piece - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && z.avail_in == 0 ? out : "";
}

// Data that compresses a little, and takes deflate some time.
std::string noisy_data(size_t length)
{
    std::string data(length, '\0');
    uint32_t state = 7;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>((state >> 24) & 0x3f);
    }
    return data;
}

TEST(GzipEdit, KilledRewriteLeavesTheOldFileOrTheNewOneAndNothingBeside)
{
    ScratchDir dir;
    const std::string plain = fixture::fits({"OBJECT  = 'M31     '", "BITPIX  =                    8",
                                             "NAXIS   =                    1",
                                             "NAXIS1  =              8000000"},
                                            noisy_data(8000000));
    spit(dir / "pristine.fits.gz", gzipped(plain, 1));
    auto restore = [&] {
        fs::copy_file(dir / "pristine.fits.gz", dir / "img.fits.gz",
                      fs::copy_options::overwrite_existing);
    };
    auto start = [&] {
        return testsupport::start_program(dir.path(),
                                          {HDRTWEAK_BINARY, "img.fits.gz", "OBJECT", "M32"});
    };
    restore();
    int wait_status = 0;
    auto whole_run = testsupport::time_one_run(start, &wait_status);
    ASSERT_EQ(WEXITSTATUS(wait_status), 0);
    const std::string edited = gunzipped(slurp(dir / "img.fits.gz"));
    ASSERT_EQ(edited.size(), plain.size());
    ASSERT_NE(edited, plain);

    int old_seen = 0, new_seen = 0;
    auto check = [&](int i) {
        std::string now = gunzipped(slurp(dir / "img.fits.gz"));
        bool is_old = now == plain, is_new = now == edited;
        EXPECT_TRUE(is_old || is_new) << "kill " << i << ": " << now.size() << " plain bytes";
        (is_old ? old_seen : new_seen)++;
        // nothing beside the file: the copy had no name until it replaced it
        EXPECT_EQ(testsupport::names_in(dir.path()),
                  (std::vector<std::string>{"img.fits.gz", "pristine.fits.gz"}))
            << "kill " << i;
        return is_old || is_new;
    };
    testsupport::kill_at_spread_moments(30, whole_run, restore, start, check);
    std::printf("kills: %d left the old file, %d the new one\n", old_seen, new_seen);
    EXPECT_GT(old_seen, 0);
}

TEST(GzipEdit, AFullDiskLeavesTheFileAsItWas)
{
    testsupport::SmallTmpfs disk("8m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why_not();
    const std::string plain = fixture::fits({"OBJECT  = 'M31     '", "BITPIX  =                    8",
                                             "NAXIS   =                    1",
                                             "NAXIS1  =              3000000"},
                                            noisy_data(3000000));
    spit(disk / "img.fits.gz", gzipped(plain, 6));
    const std::string pristine = slurp(disk / "img.fits.gz");
    ASSERT_TRUE(disk.leave_free(256 * 1024));
    testsupport::RunOptions options;
    options.cwd = disk.path();
    auto r = testsupport::run_program(HDRTWEAK_BINARY, {"img.fits.gz", "OBJECT", "M32"}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(disk / "img.fits.gz") == pristine);
    EXPECT_EQ(testsupport::names_in(disk.path()),
              (std::vector<std::string>{"filler", "img.fits.gz"}));
}

} // namespace
