// A pseudo-terminal for a test: a program's output as a user's screen
// receives it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class Terminal {
public:
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            name_ = ptsname(master_);
    }
    ~Terminal()
    {
        if (master_ >= 0)
            close(master_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool ready() const { return !name_.empty(); }

    // For a child, before it runs the program: the terminal becomes its
    // descriptors `fds` (1 for stdout, 2 for stderr).
    std::function<void()> as(std::vector<int> fds) const
    {
        std::string name = name_;
        return [name, fds] {
            int fd = open(name.c_str(), O_RDWR | O_NOCTTY);
            for (int target : fds)
                if (fd < 0 || dup2(fd, target) < 0)
                    _exit(126);
        };
    }

    // What was written: what is there now, or (with `until_closed`) all of
    // it until every writer has closed the terminal, read as it comes so
    // that no writer waits on a full buffer.
    std::string read(bool until_closed = false)
    {
        if (!until_closed)
            fcntl(master_, F_SETFL, O_NONBLOCK);
        std::string seen;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                seen.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return seen;  // nothing more now, or EIO: every writer closed it
        }
    }

private:
    int master_;
    std::string name_;
};

} // namespace testsupport
