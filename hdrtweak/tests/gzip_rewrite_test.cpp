// Edits of gzip files, which rewrite the whole file through a copy: killed
// at many moments, the file under its name always decompresses to the old
// plain file or to the edited one, and nothing is left beside it; on a
// full disk the edit fails, says why, and the file is as it was.
#include "fault_injection.h"
#include "fits_checksum.h"
#include "fits_fixture.h"
#include "kill_loop.h"
#include "run_program.h"
#include "small_tmpfs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::slurp;
using testsupport::spit;

// The bytes gzip'd at `level` (zlib's gzip wrapper, as gzip writes it),
// with the member's header fields `header` where given.
std::string gzipped(const std::string &plain, int level, gz_header *header = nullptr)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    if (header != nullptr)
        deflateSetHeader(&z, header);
    std::string out(deflateBound(&z, plain.size()) + 4096, '\0');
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

// A gzip member whose header has FEXTRA, FNAME and FCOMMENT, as gzip -N
// and tools that tag their files write them.
std::string gzipped_with_fields(const std::string &plain, const std::string &extra,
                                const std::string &name, const std::string &comment)
{
    gz_header header{};
    header.time = 1234567890;
    header.os = 3;
    std::string extra_bytes = extra, name_bytes = name, comment_bytes = comment;
    header.extra = reinterpret_cast<Bytef *>(extra_bytes.data());
    header.extra_len = static_cast<uInt>(extra_bytes.size());
    header.name = reinterpret_cast<Bytef *>(name_bytes.data());
    header.comment = reinterpret_cast<Bytef *>(comment_bytes.data());
    return gzipped(plain, 9, &header);
}

// The header fields of a gzip member, as zlib reads them.
struct GzipFields {
    std::string extra, name, comment;
    unsigned long time = 0;
    int os = -1;
};

GzipFields fields_of(const std::string &packed)
{
    z_stream z{};
    inflateInit2(&z, 16 + 15);
    std::vector<unsigned char> extra(70000), name(4096), comment(8192);
    gz_header header{};
    header.extra = extra.data();
    header.extra_max = static_cast<uInt>(extra.size());
    header.name = name.data();
    header.name_max = static_cast<uInt>(name.size());
    header.comment = comment.data();
    header.comm_max = static_cast<uInt>(comment.size());
    inflateGetHeader(&z, &header);
    char piece[4096];
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef *>(piece);
    z.avail_out = sizeof piece;
    inflate(&z, Z_NO_FLUSH);
    GzipFields f;
    if (header.done == 1) {
        if (header.extra != Z_NULL)
            f.extra.assign(reinterpret_cast<char *>(extra.data()), header.extra_len);
        if (header.name != Z_NULL)
            f.name = reinterpret_cast<char *>(name.data());
        if (header.comment != Z_NULL)
            f.comment = reinterpret_cast<char *>(comment.data());
        f.time = header.time;
        f.os = header.os;
    }
    inflateEnd(&z);
    return f;
}

std::string command_output(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// An edit rewrites a gzip file through a copy: the copy takes the file's
// ACL, its extended attributes, its mode, and the gzip header's FEXTRA,
// FNAME, FCOMMENT, MTIME and OS, every one as it was.
TEST(GzipEdit, TheRewriteKeepsACLsAttributesAndTheGzipHeadersFields)
{
    if (system("command -v setfacl >/dev/null && command -v setfattr >/dev/null") != 0)
        GTEST_SKIP() << "setfacl and setfattr (Debian's acl and attr) are not installed";
    ScratchDir dir;
    const std::string plain = fixture::fits({"OBJECT  = 'M31     '", "BITPIX  =                    8",
                                             "NAXIS   =                    1",
                                             "NAXIS1  =                 5000"},
                                            noisy_data(5000));
    const std::string extra = std::string("AB\x04\x00wxyz", 8);  // one subfield, RFC 1952
    spit(dir / "img.fits.gz", gzipped_with_fields(plain, extra, "img.fits", "made for a test"));
    const std::string file = (dir / "img.fits.gz").string();
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    if (system(("setfacl -m u:65534:r " + file + " 2>/dev/null").c_str()) != 0 ||
        system(("setfattr -n user.archive.id -v 42 " + file + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no ACL or user attribute";
    const std::string acl_before = command_output("getfacl -c " + file);
    auto r = testsupport::run_in_directory(HDRTWEAK_BINARY, dir.path(),
                                           {"img.fits.gz", "OBJECT", "M32"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string packed = slurp(dir / "img.fits.gz");
    EXPECT_NE(gunzipped(packed).find("M32"), std::string::npos);
    EXPECT_EQ(command_output("getfacl -c " + file), acl_before);
    EXPECT_EQ(command_output("getfattr --only-values -n user.archive.id " + file), "42");
    GzipFields f = fields_of(packed);
    EXPECT_EQ(f.extra, extra);
    EXPECT_EQ(f.name, "img.fits");
    EXPECT_EQ(f.comment, "made for a test");
    EXPECT_EQ(f.time, 1234567890u);
    EXPECT_EQ(f.os, 3);
}

// A memory cgroup (version 1) of its own for one child, limited to
// `limit` bytes; skips with the reason where one cannot be made.
class MemoryCgroup {
public:
    explicit MemoryCgroup(long long limit)
    {
        path_ = "/sys/fs/cgroup/memory/fitstools_test_" + std::to_string(getpid());
        if (mkdir(path_.c_str(), 0755) != 0) {
            why_ = "no memory cgroup can be made here (" + path_ + ")";
            path_.clear();
            return;
        }
        if (!write_file("memory.limit_in_bytes", std::to_string(limit)))
            why_ = "the memory cgroup takes no limit";
    }
    ~MemoryCgroup()
    {
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    const std::string &why_not() const { return why_; }
    // Moves the calling process (the child, before exec) into the group.
    void enter() const
    {
        std::string procs = path_ + "/cgroup.procs";
        int fd = open(procs.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, "0", 1);
            close(fd);
        }
    }
    long long peak() const { return std::atoll(slurp(path_ + "/memory.max_usage_in_bytes").c_str()); }

private:
    bool write_file(const std::string &name, const std::string &text)
    {
        FILE *f = fopen((path_ + "/" + name).c_str(), "w");
        if (f == nullptr)
            return false;
        bool ok = fputs(text.c_str(), f) >= 0;
        return fclose(f) == 0 && ok;
    }
    std::string path_, why_;
};

// An edit of a gzip file whose CHECKSUM has no DATASUM sums the whole data
// unit as it inflates, and holds none of it: 512 MB of plain data edited
// in a memory cgroup of 96 MB (the view of the data unit is its sum
// alone), and its CHECKSUM verifies afterwards.
TEST(GzipEdit, AnEditHoldsHeadersNotDataWhateverTheFilesSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the program's own shadow memory and quarantine pass "
                    "any small limit; the normal build is held to it";
#endif
    const long long data_length = 512LL << 20;
    MemoryCgroup group(96LL << 20);
    if (!group.why_not().empty())
        GTEST_SKIP() << group.why_not();
    ScratchDir dir;
    // The header with a CHECKSUM over the header alone (the zeros sum to
    // nothing), made by the module's own encoder, then deflated with the
    // zeros streamed behind it.
    std::string header = fixture::fits({"BITPIX  =                    8",
                                        "NAXIS   =                    1",
                                        "NAXIS1  =            536870912",
                                        "CHECKSUM= '0000000000000000'   / HDU checksum",
                                        "OBJECT  = 'M31     '"});
    header.resize(2880);
    size_t at = header.find("CHECKSUM= '") + 11;
    uint32_t sum = fits_sum_bytes(0, reinterpret_cast<const unsigned char *>(header.data()), 2880);
    char text[17];
    fits_checksum_encode(~sum, static_cast<long long>(at), text);
    header.replace(at, 16, text, 16);
    {
        z_stream z{};
        deflateInit2(&z, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
        std::string out;
        std::vector<char> zeros(1 << 20, 0), piece(1 << 20);
        auto feed = [&](const char *bytes, size_t n, int flush) {
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = reinterpret_cast<Bytef *>(piece.data());
                z.avail_out = static_cast<uInt>(piece.size());
                deflate(&z, flush);
                out.append(piece.data(), piece.size() - z.avail_out);
            } while (z.avail_out == 0);
        };
        feed(header.data(), header.size(), Z_NO_FLUSH);
        // (the data unit with its fill: whole blocks)
        const long long unit = (data_length + 2879) / 2880 * 2880;
        for (long long done = 0; done < unit; done += 1 << 20) {
            size_t n = static_cast<size_t>(unit - done < (1 << 20) ? unit - done : 1 << 20);
            feed(zeros.data(), n, done + (1 << 20) < unit ? Z_NO_FLUSH : Z_FINISH);
        }
        deflateEnd(&z);
        spit(dir / "big.fits.gz", out);
    }
    auto before = testsupport::run_in_directory(HDRTWEAK_BINARY, dir.path(), {"--verify", "big.fits.gz"});
    ASSERT_NE(before.out.find("big.fits.gz\t0\tok\tmissing"), std::string::npos) << before.out;
    testsupport::RunOptions options;
    options.cwd = dir.path();
    options.in_child = [&group] { group.enter(); };
    auto r = testsupport::run_program(HDRTWEAK_BINARY, {"big.fits.gz", "OBJECT", "M32"}, options);
    EXPECT_EQ(r.exit_status, 0) << "signal " << r.signal << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(group.peak(), 64LL << 20) << "peak " << group.peak();
    auto verify = testsupport::run_in_directory(HDRTWEAK_BINARY, dir.path(), {"--verify", "big.fits.gz"});
    EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("big.fits.gz\t0\tok\tmissing"), std::string::npos) << verify.out;
}

// An attribute the copy cannot be given (its fsetxattr fails, as it does
// on a file system that keeps no such attribute, or for an attribute the
// user may not set) refuses the edit by name: the file is left as it was,
// and nothing beside it.
TEST(GzipEdit, AnAttributeThatCannotBeKeptRefusesTheEdit)
{
    if (system("command -v setfattr >/dev/null") != 0)
        GTEST_SKIP() << "setfattr (Debian's attr) is not installed";
    ScratchDir dir;
    spit(dir / "img.fits.gz", gzipped(fixture::fits({"OBJECT  = 'M31     '"}), 6));
    const std::string file = (dir / "img.fits.gz").string();
    if (system(("setfattr -n user.archive.id -v 42 " + file + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no user attribute";
    const std::string pristine = slurp(dir / "img.fits.gz");
    testsupport::FaultRun run = testsupport::run_with_faults(
        HDRTWEAK_BINARY, {"img.fits.gz", "OBJECT", "M32"}, dir.path(), "fsetxattr:1:95");
    ASSERT_TRUE(run.failed("fsetxattr", 1));
    EXPECT_EQ(run.result.exit_status, 1) << run.result.err;
    EXPECT_NE(run.result.err.find("user.archive.id"), std::string::npos) << run.result.err;
    EXPECT_TRUE(slurp(dir / "img.fits.gz") == pristine);
    EXPECT_EQ(testsupport::names_in(dir.path()), (std::vector<std::string>{"img.fits.gz"}));
}

} // namespace
