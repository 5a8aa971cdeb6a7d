/* Keeps the progress line's state in the caller's struct progress_line. progress_line_begin
   decides once whether the line is shown and records the start time. progress_line_file_done
   counts files and redraws at most every SECONDS_BETWEEN_DRAWS. Suspend and resume erase and
   redraw around other output, and clear removes the line. The POSIX level is needed for
   clock_gettime and CLOCK_MONOTONIC. */
#define _POSIX_C_SOURCE 200809L
#include "progress_line.h"

#include <stdio.h>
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
    /* An unknown total (< 0) is always shown on a terminal, since its length cannot be judged. */
    line->shown = isatty(STDERR_FILENO) == 1 && (total < 0 || total > FEWEST_FILES_SHOWN);
    line->drawn = 0;
    line->total = total;
    line->done = 0;
    /* The clock is read only for a shown line; otherwise both times stay 0. */
    line->start = line->last_draw = line->shown ? monotonic_now() : 0;
    line->suspended = 0;
}

static void draw(struct progress_line *line, double now)
{
    line->last_draw = now;
    /* The rate is 0 until time has passed, which avoids dividing by zero. */
    double rate = now > line->start ? (double)line->done / (now - line->start) : 0.0;
    if (line->total >= 0 && rate > 0) {
        /* Rounds to the nearest second: 992 files left at 100/s gives 9.92 + 0.5, so 10, shown as
           0:10. */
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

void progress_line_suspend(struct progress_line *line)
{
    /* Without a drawn line, suspended stays 0, so the matching resume draws nothing. */
    if (!line->drawn)
        return;
    progress_line_clear(line);
    line->suspended = 1;
}

void progress_line_resume(struct progress_line *line)
{
    if (!line->suspended)
        return;
    line->suspended = 0;
    /* Redraws at once, ignoring the quarter-second spacing, so the line reappears right after the
       other output. */
    draw(line, monotonic_now());
}

int progress_line_possible(void)
{
    return isatty(STDERR_FILENO) == 1;
}
