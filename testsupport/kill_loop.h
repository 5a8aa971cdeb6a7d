// Kill tests: a program stopped with SIGKILL at many moments of its run.
#pragma once

#include "run_program.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// How long one whole run of `start` takes here (sanitizers and disks
// differ), and its wait status.
inline std::chrono::steady_clock::duration time_one_run(const std::function<pid_t()> &start,
                                                        int *wait_status)
{
    auto started = std::chrono::steady_clock::now();
    *wait_status = wait_for(start());
    return std::chrono::steady_clock::now() - started;
}

// `kills` runs, each set up by `prepare`, started by `start` and killed at
// a moment spread evenly over twice `whole_run` (runs vary in length with
// the disk's writeback of the earlier copies).  `after` looks at what the
// kill left, given the kill's index; returning false stops the loop.
inline void kill_at_spread_moments(int kills, std::chrono::steady_clock::duration whole_run,
                                   const std::function<void()> &prepare,
                                   const std::function<pid_t()> &start,
                                   const std::function<bool(int)> &after)
{
    for (int i = 0; i < kills; ++i) {
        prepare();
        pid_t pid = start();
        std::this_thread::sleep_for(whole_run * i * 2 / kills);
        kill(pid, SIGKILL);
        wait_for(pid);
        if (!after(i))
            return;
    }
}

} // namespace testsupport
