// The progress line as a terminal receives it: drawn for a long run only,
// erased before another line and drawn again after it, gone at the end;
// and nothing at all where stderr is not a terminal.
#include "progress_line.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// What `steps` write to stderr in a child whose stderr is `terminal` (or,
// without one, a pipe).
std::string stderr_of(const std::function<void()> &steps, bool on_terminal)
{
    testsupport::Terminal terminal;
    int pipe_fds[2] = {-1, -1};
    if (on_terminal) {
        if (!terminal.ready())
            return "no terminal";
    } else if (pipe(pipe_fds) != 0) {
        return "no pipe";
    }
    std::function<void()> attach = terminal.as({2});
    pid_t child = fork();
    if (child == 0) {
        if (on_terminal) {
            attach();
        } else {
            dup2(pipe_fds[1], 2);
            close(pipe_fds[0]);
        }
        steps();
        fflush(stderr);
        _exit(0);
    }
    std::string seen;
    if (on_terminal) {
        seen = terminal.read(true);
    } else {
        close(pipe_fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            seen.append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return seen;
}

// 2,000 files over more than a quarter of a second: long enough to draw.
void long_run(struct progress_line *line)
{
    progress_line_begin(line, "tool", 2000);
    struct timespec pause = {0, 300 * 1000 * 1000};
    for (int i = 0; i < 1000; ++i)
        progress_line_file_done(line);
    nanosleep(&pause, nullptr);
    for (int i = 0; i < 16; ++i)
        progress_line_file_done(line);
}

TEST(ProgressLine, DrawnGivingWayAndClearedOnATerminal)
{
    std::string seen = stderr_of(
        [] {
            struct progress_line line;
            long_run(&line);
            progress_line_suspend(&line);
            fputs("tool: a message\n", stderr);
            progress_line_resume(&line);
            progress_line_clear(&line);
        },
        true);
    if (seen == "no terminal")
        GTEST_SKIP() << "no pseudo-terminal here";
    // Drawn, with the count and the total.
    size_t drawn = seen.find("tool: 1008 of 2000 files");
    ASSERT_NE(drawn, std::string::npos) << seen;
    // Erased before the message, which has its screen line alone.
    size_t message = seen.find("tool: a message");
    ASSERT_NE(message, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(message - 4, 4), "\r\033[K") << seen;
    // Drawn again after it, and erased at the end.
    EXPECT_NE(seen.find("tool: 1016 of 2000 files", message), std::string::npos) << seen;
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << seen;
}

TEST(ProgressLine, ShortRunsAndOtherStreamsSeeNothing)
{
    auto steps = [](long total) {
        return [total] {
            struct progress_line line;
            progress_line_begin(&line, "tool", total);
            struct timespec pause = {0, 300 * 1000 * 1000};
            for (int i = 0; i < 250; ++i)
                progress_line_file_done(&line);
            nanosleep(&pause, nullptr);
            for (int i = 0; i < 16; ++i)
                progress_line_file_done(&line);
            progress_line_suspend(&line);
            progress_line_resume(&line);
            progress_line_clear(&line);
        };
    };
    EXPECT_EQ(stderr_of(steps(2000), false), "") << "stderr is a pipe";
    std::string short_run = stderr_of(steps(266), true);
    if (short_run == "no terminal")
        GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(short_run, "") << "300 files or fewer";
}

} // namespace
