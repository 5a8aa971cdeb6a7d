/* One line on a terminal's stderr while a long run goes: files done of
 * the total, the rate and the time left, redrawn at most four times a
 * second and removed at the end.  Nothing at all when stderr is not a
 * terminal, or the run has no more than 300 files.  Plain C over the C
 * library; both programs compile it in.
 *
 * The line is drawn as "\r", erase, the text, "\r": the cursor stays at
 * the line's start.  A program suspends the line around every line of its
 * own that goes to the same terminal, which erases it first and draws it
 * again after.
 *
 * Error convention: nothing here fails; a line that cannot be written
 * (a terminal gone) is simply not seen, and the run goes on. */
#ifndef PROGRESS_LINE_H
#define PROGRESS_LINE_H

#ifdef __cplusplus
extern "C" {
#endif

struct progress_line {
    const char *tool;
    int shown;  /* stderr is a terminal and the run long enough */
    int drawn;
    long total; /* < 0: not known (a list from a pipe) */
    long done;
    double start, last_draw;
    int suspended; /* erased for other output, to be drawn again */
};

/* Starts the line for a run of `total` files (< 0: not known; the line then
 * shows no total and no time left). */
void progress_line_begin(struct progress_line *line, const char *tool, long total);

/* One more file done. */
void progress_line_file_done(struct progress_line *line);

/* Removes the line, if drawn. */
void progress_line_clear(struct progress_line *line);

/* Around any other line that goes to the same terminal (stderr, or stdout
 * when it is the terminal too): suspend erases the line, if drawn, and
 * resume draws it again after the other line, so that the two never share
 * a screen line. */
void progress_line_suspend(struct progress_line *line);
void progress_line_resume(struct progress_line *line);

/* Whether a line may be drawn at all (stderr is a terminal): a run counts
 * its files for the total only then. */
int progress_line_possible(void);

#ifdef __cplusplus
}
#endif

#endif
