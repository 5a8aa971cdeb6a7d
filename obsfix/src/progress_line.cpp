#include "progress_line.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace obsfix {

namespace {

// Runs this short are over before a line would help.
constexpr long fewest_files_shown = 300;
constexpr double seconds_between_draws = 0.25;

double monotonic_now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

ProgressLine::ProgressLine(long total)
    : shown_(isatty(STDERR_FILENO) == 1 && (total < 0 || total > fewest_files_shown)),
      total_(total)
{
    if (shown_)
        start_ = last_draw_ = monotonic_now();
}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::file_done()
{
    ++done_;
    if (!shown_ || done_ % 16 != 0)
        return;  // the clock is read every 16 files, not every file
    double now = monotonic_now();
    if (now - last_draw_ >= seconds_between_draws)
        draw(now);
}

void ProgressLine::draw(double now)
{
    last_draw_ = now;
    double rate = now > start_ ? static_cast<double>(done_) / (now - start_) : 0.0;
    // The cursor is left at the line's start: a message the run prints
    // before the next draw (a warning from deep in a file's update) writes
    // over the line instead of running on after it.
    if (total_ >= 0 && rate > 0) {
        long left = total_ > done_
                        ? static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5)
                        : 0;
        std::fprintf(stderr, "\r\033[Kobsfix: %ld of %ld files, %.0f/s, %ld:%02ld left\r", done_,
                     total_, rate, left / 60, left % 60);
    } else {
        std::fprintf(stderr, "\r\033[Kobsfix: %ld files, %.0f/s\r", done_, rate);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::clear()
{
    if (!drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

long count_listed_names(const char *path)
{
    // Never opened to block: a FIFO is read once, by the run itself.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd < 0)
        return -1;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    // Names are runs of non-blank bytes: counting the runs in large reads
    // costs a small part of what reading them one by one would.
    long count = 0;
    bool in_name = false;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            count = -1;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            bool blank = buffer[i] == ' ' || (buffer[i] >= '\t' && buffer[i] <= '\r');
            count += !blank && !in_name;
            in_name = !blank;
        }
    }
    close(fd);
    return count;
}

} // namespace obsfix
