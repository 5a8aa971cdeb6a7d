// What other users and other runs do in a directory shared by a group:
// plant names where a tool makes its copies, and hold an image's lock.
#pragma once

#include "run_program.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Runs `action` in a child as the unprivileged user 65534; the child's
// exit status must be 0.
inline bool as_other_user(const std::function<void()> &action)
{
    pid_t child = fork();
    if (child == 0) {
        become_unprivileged();
        action();
        _exit(0);
    }
    int status = wait_for(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Something left at the name of a tool's copy: what a tool must refuse,
// never write into and never wait on.  A third file, "third", holds
// "third file" where a plant links to it.
struct Plant {
    const char *what;
    std::function<bool(const std::filesystem::path &copy, const std::filesystem::path &dir)> make;
};

inline const std::vector<Plant> &plants_at_a_copy_name()
{
    namespace fs = std::filesystem;
    static const std::vector<Plant> plants = {
        {"a file of another user, open to all",
         [](const fs::path &copy, const fs::path &) {
             return as_other_user([&] {
                 int fd = open(copy.c_str(), O_RDWR | O_CREAT, 0666);
                 if (fd < 0 || fchmod(fd, 0666) != 0)
                     _exit(1);
                 close(fd);
             });
         }},
        {"a FIFO of another user",
         [](const fs::path &copy, const fs::path &) {
             return as_other_user([&] {
                 if (mkfifo(copy.c_str(), 0666) != 0)
                     _exit(1);
             });
         }},
        {"a symbolic link to a third file",
         [](const fs::path &copy, const fs::path &dir) {
             spit(dir / "third", "third file");
             fs::create_symlink(dir / "third", copy);
             return true;
         }},
        {"a hard link to a third file",
         [](const fs::path &copy, const fs::path &dir) {
             spit(dir / "third", "third file");
             fs::create_hard_link(dir / "third", copy);
             return true;
         }},
    };
    return plants;
}

// An exclusive flock on `path`, as another run holds it while it edits;
// -1 where the name cannot be opened without blocking.  Close to release.
inline int hold_lock(const std::filesystem::path &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    return fd;
}

// Runs `program` in `cwd` (after `in_child`, e.g. dropping to another
// user, which is why it runs a copy that any user can reach); a run that
// hangs is ended by SIGALRM after 30 s, so that it fails the test instead
// of stopping the suite.
inline ProgramResult run_bounded(const std::string &program, const std::vector<std::string> &args,
                                 const std::filesystem::path &cwd,
                                 const std::function<void()> &in_child = {})
{
    RunOptions options;
    options.cwd = cwd;
    options.in_child = [in_child] {
        alarm(30);
        if (in_child)
            in_child();
    };
    return run_program(in_child ? reachable_by_anyone(program) : program, args, options);
}

// What a plant left after a run that had to refuse it: "" when the name is
// still there, its bytes (a regular file's) unchanged and the third file
// untouched; else what changed.
inline std::string plant_changes(const std::filesystem::path &copy,
                                 const std::filesystem::path &dir,
                                 const std::string &planted_bytes)
{
    namespace fs = std::filesystem;
    if (!fs::exists(fs::symlink_status(copy)))
        return "the planted name was removed";
    if (fs::is_regular_file(fs::symlink_status(copy)) && slurp(copy) != planted_bytes)
        return "the planted file was written";
    if (fs::exists(dir / "third") && slurp(dir / "third") != "third file")
        return "the third file was written";
    return "";
}

} // namespace testsupport
