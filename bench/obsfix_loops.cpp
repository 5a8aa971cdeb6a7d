// obsfix against the two plain CFITSIO loops over the same 1,000 small
// images, in one run, on the same disk:
//
//   one-open loop   open READWRITE, read DATE, update DATE-OBS, close.
//                   The least work, but CFITSIO rewrites on close a file it
//                   opened for writing even when nothing changed, so this
//                   loop alters files it fails on.
//   safe loop       open READONLY, read DATE, close; then open READWRITE,
//                   update DATE-OBS, close.  The floor for a tool that
//                   opens for writing only what it changes.
//
//   raw loop        no FITS library: open, flock, fstat, pread the header's
//                   first block, one pwrite of that block, close.  The
//                   machine's own floor for a header edit in place.
//
// obsfix plans each update with CFITSIO on the header in memory and writes
// it with one pwrite; the goals are at most 0.4 times the safe loop and at
// most 2.0 times the raw loop.  Each loop runs as a program of its own, as obsfix does (this
// program again, with --loop), so that every figure includes a program's
// start, which for anything linked with CFITSIO means loading some 36
// shared libraries.  The loops and obsfix's per-file step are also timed
// inside this process, without any start.  Each figure is the median of
// several rounds.
//
//   obsfix_loops [obsfix-binary [images [rounds]]]
#include "fits_image.h"
#include "fix_file.h"

#include <fitsio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> make_images(const fs::path &dir, int count)
{
    std::vector<std::string> names;
    std::ofstream list(dir / "list_all.dat");
    for (int i = 0; i < count; ++i) {
        std::string name = "img" + std::to_string(i) + ".fits";
        std::vector<testsupport::Key> keys;
        switch (i % 3) {
        case 0:
            keys = {testsupport::str("DATE", "2016-03-01T21:14:05"),
                    testsupport::str("DATE-BEG", "2016-03-01T21:13:35")};
            break;
        case 1:
            keys = {testsupport::str("DATE", "2015-01-10T00:10:00"),
                    testsupport::num("EXPOSURE", "30"), testsupport::num("READTIME", "1.0E-05")};
            break;
        default:
            keys = {testsupport::str("DATE", "2013-11-20T03:30:00")};
            break;
        }
        keys.push_back(testsupport::str("FRAME", "x"));
        keys.push_back(testsupport::str("DATE-OBS", "2000-01-01T00:00:00"));
        testsupport::ImageShape shape;
        shape.nx = shape.ny = 64;
        if (testsupport::write_image((dir / name).string(), keys, shape) != 0) {
            std::fprintf(stderr, "obsfix_loops: cannot write %s\n", name.c_str());
            std::exit(1);
        }
        list << name << '\n';
        names.push_back((dir / name).string());
    }
    return names;
}

long failures = 0;

void one_open(const std::string &name)
{
    int status = 0;
    fitsfile *file = nullptr;
    char date[FLEN_VALUE];
    fits_open_file(&file, name.c_str(), READWRITE, &status);
    fits_read_key_str(file, "DATE", date, nullptr, &status);
    fits_update_key(file, TSTRING, "DATE-OBS", date, "UT exposure start time", &status);
    fits_close_file(file, &status);
    failures += status != 0;
}

void safe(const std::string &name)
{
    int status = 0;
    fitsfile *file = nullptr;
    char date[FLEN_VALUE];
    fits_open_file(&file, name.c_str(), READONLY, &status);
    fits_read_key_str(file, "DATE", date, nullptr, &status);
    fits_close_file(file, &status);
    status = 0;
    fits_open_file(&file, name.c_str(), READWRITE, &status);
    fits_update_key(file, TSTRING, "DATE-OBS", date, "UT exposure start time", &status);
    fits_close_file(file, &status);
    failures += status != 0;
}

// The raw loop: what any header edit in place must do, and no more.  The
// block written back is the one read (the bytes need not change to cost a
// write).
void raw(const std::string &name)
{
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    struct stat status;
    char block[2880];
    bool ok = fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &status) == 0 &&
              pread(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block) &&
              pwrite(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block);
    failures += !ok;
    if (fd >= 0)
        close(fd);
}

// The least a tool can do that lets CFITSIO plan each update: the raw
// loop's calls, and between the read and the write, CFITSIO's memory
// driver on the header (open it, read DATE, update DATE-OBS, close).
void planned_raw(const std::string &name)
{
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    struct stat file_status;
    size_t size = 2 * 2880;
    void *header = std::malloc(size);
    bool ok = header != nullptr && fd >= 0 && flock(fd, LOCK_EX) == 0 &&
              fstat(fd, &file_status) == 0 &&
              pread(fd, header, 2880, 0) == static_cast<ssize_t>(2880);
    if (ok) {
        int status = 0;
        fitsfile *file = nullptr;
        char date[FLEN_VALUE];
        fits_open_memfile(&file, "mem://", READWRITE, &header, &size, 2880, std::realloc,
                          &status);
        fits_read_key_str(file, "DATE", date, nullptr, &status);
        fits_update_key(file, TSTRING, "DATE-OBS", date, "UT exposure start time", &status);
        fits_close_file(file, &status);
        ok = status == 0 && pwrite(fd, header, 2880, 0) == static_cast<ssize_t>(2880);
    }
    failures += !ok;
    std::free(header);
    if (fd >= 0)
        close(fd);
}

// obsfix's own step, in this process: what the tool does per file
// without its process start (loading CFITSIO and the libraries it needs).
void obsfix_step(const std::string &name)
{
    failures += obsfix::fix_file(name.c_str()).status != 0;
}

double seconds_of_loop(const std::vector<std::string> &names, void (*step)(const std::string &))
{
    auto start = Clock::now();
    for (const std::string &name : names)
        step(name);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `argv` in `dir` to its end; the seconds it took.
double seconds_of_program(const std::vector<std::string> &argv, const fs::path &dir)
{
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout))
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "obsfix_loops: %s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// --loop one-open|safe|raw|planned-raw|step: one loop over the names in ./list_all.dat
// (step: obsfix's own, for a profiler).
int run_loop(const char *which)
{
    std::ifstream list("list_all.dat");
    std::vector<std::string> names;
    for (std::string name; list >> name;)
        names.push_back(name);
    seconds_of_loop(names, std::strcmp(which, "safe") == 0   ? safe
                           : std::strcmp(which, "raw") == 0  ? raw
                           : std::strcmp(which, "step") == 0 ? obsfix_step
                           : std::strcmp(which, "planned-raw") == 0 ? planned_raw
                                                             : one_open);
    return failures == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--loop") == 0)
        return run_loop(argv[2]);
    std::string self = fs::canonical("/proc/self/exe").string();
    std::string obsfix = fs::absolute(argc > 1 ? argv[1] : "build/obsfix/obsfix").string();
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    char dir_template[] = "/tmp/obsfix_loops.XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        return 1;
    fs::path dir = dir_template;
    std::vector<std::string> names = make_images(dir, count);

    // One untimed pass of each, so that every file is as a run leaves it
    // and in the page cache.
    const std::vector<std::string> run_obsfix = {obsfix};
    const std::vector<std::string> run_one_open = {self, "--loop", "one-open"};
    const std::vector<std::string> run_safe = {self, "--loop", "safe"};
    const std::vector<std::string> run_raw = {self, "--loop", "raw"};
    const std::vector<std::string> run_planned = {self, "--loop", "planned-raw"};
    seconds_of_program(run_obsfix, dir);
    seconds_of_program(run_raw, dir);
    seconds_of_program(run_planned, dir);
    seconds_of_program(run_one_open, dir);
    seconds_of_program(run_safe, dir);
    seconds_of_loop(names, safe);
    seconds_of_loop(names, obsfix_step);
    fs::path empty = dir / "empty";
    fs::create_directory(empty);
    std::ofstream(empty / "list_all.dat").close();
    std::vector<double> one_open_s, safe_s, obsfix_s, start_s, safe_in_s, step_in_s, raw_s,
        raw_in_s, planned_s, planned_in_s;
    for (int round = 0; round < rounds; ++round) {
        raw_s.push_back(seconds_of_program(run_raw, dir));
        raw_in_s.push_back(seconds_of_loop(names, raw));
        planned_s.push_back(seconds_of_program(run_planned, dir));
        planned_in_s.push_back(seconds_of_loop(names, planned_raw));
        one_open_s.push_back(seconds_of_program(run_one_open, dir));
        safe_s.push_back(seconds_of_program(run_safe, dir));
        obsfix_s.push_back(seconds_of_program(run_obsfix, dir));
        start_s.push_back(seconds_of_program(run_obsfix, empty));
        safe_in_s.push_back(seconds_of_loop(names, safe));
        step_in_s.push_back(seconds_of_loop(names, obsfix_step));
    }
    fs::remove_all(dir);

    double one = median(one_open_s), floor = median(safe_s), tool = median(obsfix_s);
    double start = median(start_s), floor_in = median(safe_in_s), step_in = median(step_in_s);
    double raw_loop = median(raw_s), raw_in = median(raw_in_s);
    double planned = median(planned_s), planned_in = median(planned_in_s);
    if (failures != 0) {
        std::fprintf(stderr, "obsfix_loops: %ld loop steps failed\n", failures);
        return 1;
    }
    std::printf("%d images, median of %d rounds; each a program of its own:\n", count, rounds);
    std::printf("  one-open loop  %8.3f s\n", one);
    std::printf("  safe loop      %8.3f s\n", floor);
    std::printf("  obsfix         %8.3f s   (%.3f s of it is the start, with an empty list)\n",
                tool, start);
    std::printf("  raw loop       %8.3f s   (no FITS library)\n", raw_loop);
    std::printf("  obsfix / one-open loop = %.3f\n", tool / one);
    std::printf("  obsfix / safe loop     = %.3f (goal: at most 0.4)\n", tool / floor);
    std::printf("  obsfix / raw loop      = %.3f (goal: at most 2.0)\n", tool / raw_loop);
    std::printf("  raw loop with CFITSIO's plan in memory %.3f s: / safe loop = %.3f, the least\n"
                "    a tool that lets CFITSIO plan each update can reach\n",
                planned, planned / floor);
    std::printf("  obsfix / that planned floor = %.3f (goal: at most 1.2)\n", tool / planned);
    std::printf("inside this process, without a start:\n");
    std::printf("  safe loop      %8.3f s\n", floor_in);
    std::printf("  raw loop       %8.3f s\n", raw_in);
    std::printf("  obsfix's step  %8.3f s   (fix_file on each name)\n", step_in);
    std::printf("  obsfix's step / safe loop = %.3f (goal: at most 0.4)\n", step_in / floor_in);
    std::printf("  obsfix's step / raw loop  = %.3f (goal: at most 2.0)\n", step_in / raw_in);
    std::printf("  raw loop with CFITSIO's plan in memory %.3f s: / safe loop = %.3f\n", planned_in,
                planned_in / floor_in);
    std::printf("  obsfix's step / that planned floor = %.3f (goal: at most 1.2)\n",
                step_in / planned_in);
    return 0;
}
