#define _POSIX_C_SOURCE 200809L
#include "progress_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Runs this short are over before a line would help. */
#define FEWEST_FILES_SHOWN 300
#define SECONDS_BETWEEN_DRAWS 0.25

static double monotonic_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

void progress_line_begin(struct progress_line *line, const char *tool, long total)
{
    line->tool = tool;
    line->shown = isatty(STDERR_FILENO) == 1 && (total < 0 || total > FEWEST_FILES_SHOWN);
    line->drawn = 0;
    line->total = total;
    line->done = 0;
    line->start = line->last_draw = line->shown ? monotonic_now() : 0;
}

static void draw(struct progress_line *line, double now)
{
    line->last_draw = now;
    double rate = now > line->start ? (double)line->done / (now - line->start) : 0.0;
    if (line->total >= 0 && rate > 0) {
        long left = line->total > line->done
                        ? (long)((double)(line->total - line->done) / rate + 0.5)
                        : 0;
        fprintf(stderr, "\r\033[K%s: %ld of %ld files, %.0f/s, %ld:%02ld left\r", line->tool,
                line->done, line->total, rate, left / 60, left % 60);
    } else {
        fprintf(stderr, "\r\033[K%s: %ld files, %.0f/s\r", line->tool, line->done, rate);
    }
    fflush(stderr);
    line->drawn = 1;
}

void progress_line_file_done(struct progress_line *line)
{
    ++line->done;
    if (!line->shown || line->done % 16 != 0)
        return; /* the clock is read every 16 files, not every file */
    double now = monotonic_now();
    if (now - line->last_draw >= SECONDS_BETWEEN_DRAWS)
        draw(line, now);
}

void progress_line_clear(struct progress_line *line)
{
    if (!line->drawn)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    line->drawn = 0;
}

static int is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

long progress_line_count_names(const char *path, int one_a_line)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd < 0)
        return -1;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    /* Counted in large reads: a small part of what reading the names one
     * by one would cost. */
    long count = 0;
    int in_name = 0;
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
            int separator = one_a_line ? buffer[i] == '\n' || buffer[i] == '\r' : is_blank(buffer[i]);
            count += !separator && !in_name;
            in_name = !separator;
        }
    }
    close(fd);
    return count;
}

long progress_line_share_of(long total, long index, long count)
{
    if (total < 0 || count <= 0)
        return total;
    return total > index ? (total - index + count - 1) / count : 0;
}
