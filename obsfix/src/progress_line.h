// One line on a terminal's stderr while a long run goes: files done of
// the total, the rate and the time left, rewritten in place at most four
// times a second and removed at the end.  Nothing at all when stderr is no
// terminal, or the run has no more than a few hundred files.  Part of the
// program.
#pragma once

namespace obsfix {

class ProgressLine {
public:
    // `total`: the files the run will see; < 0 when not known (a list
    // read from a pipe), and the line then shows no total and no time
    // left.
    explicit ProgressLine(long total);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // One more file done.
    void file_done();
    // Removes the line before other text goes to the terminal.
    void clear();

private:
    void draw(double now);

    bool shown_;     // the run is one to show progress for
    bool drawn_ = false;
    long total_;
    long done_ = 0;
    double start_ = 0, last_draw_ = 0;
};

// The number of names in the list file `path`, or -1 when it is not a
// regular file (a pipe is read once) or cannot be read.
long count_listed_names(const char *path);

} // namespace obsfix
