// Runs a built program as a child process, the way a user's shell would,
// and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exit_status = -1;  // -1 when the program did not exit normally
    int signal = 0;        // the signal that ended it, if any
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the child's peak resident memory
};

struct RunOptions {
    std::filesystem::path cwd;
    std::optional<std::string> stdin_text;      // nothing: stdin is /dev/null
    std::function<void()> in_child;             // runs in the child before exec
};

inline std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                                 const RunOptions &options = {})
{
    namespace fs = std::filesystem;
    char dir_template[] = "/tmp/run_program.XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    fs::path io_dir = dir_template;
    fs::path in_path = io_dir / "in", out_path = io_dir / "out", err_path = io_dir / "err";
    if (options.stdin_text)
        spit(in_path, *options.stdin_text);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(options.stdin_text ? in_path.c_str() : "/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0)
            _exit(126);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.in_child)
            options.in_child();
        // FITSTOOLS_TOOL_WRAPPER (e.g. "valgrind -q --error-exitcode=99")
        // runs the program under a checker.
        std::vector<std::string> wrapper;
        if (const char *w = std::getenv("FITSTOOLS_TOOL_WRAPPER")) {
            std::string word;
            for (const char *c = w;; ++c) {
                if (*c == ' ' || *c == '\0') {
                    if (!word.empty())
                        wrapper.push_back(word);
                    word.clear();
                    if (*c == '\0')
                        break;
                } else {
                    word += *c;
                }
            }
        }
        std::vector<char *> argv;
        for (std::string &w : wrapper)
            argv.push_back(w.data());
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    struct rusage usage {};
    while (wait4(pid, &wait_status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("wait4 failed");

    ProgramResult result;
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(wait_status))
        result.exit_status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    fs::remove_all(io_dir);
    return result;
}

// Runs `program` with `args` in the directory `cwd`, stdin empty.
inline ProgramResult run_in_directory(const std::string &program,
                                      const std::filesystem::path &cwd,
                                      const std::vector<std::string> &args)
{
    RunOptions options;
    options.cwd = cwd;
    return run_program(program, args, options);
}

// Starts a program in `cwd` with its standard streams on /dev/null (stderr
// into `err` when given, and then a run still going after 30 s is ended by
// SIGALRM) and does not wait: for tests that stop or watch it themselves.
inline pid_t start_program(const std::filesystem::path &cwd, const std::vector<std::string> &args,
                           const std::filesystem::path &err = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int null = open("/dev/null", O_RDWR);
        int err_fd = err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || err_fd < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
            dup2(err_fd, 2) < 0)
            _exit(126);
        if (!err.empty())
            alarm(30);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a child and returns its wait status.
inline int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    return status;
}

// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// In a child before exec: become the unprivileged user 65534, with
// `group` (if not 0) as its one supplementary group.  Ends the child with
// status 125 when it cannot.
inline void become_unprivileged(gid_t group = 0)
{
    gid_t groups[1] = {group};
    if (setgroups(group != 0 ? 1 : 0, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(125);
}

// A copy of `program` that any user can run, wherever the checkout lives:
// a test that drops to another user cannot reach a build tree under a
// mode-0700 home.  One copy per program, in a directory under /tmp that
// goes when the test process ends.  The programs link only system
// libraries, so the copy runs as the original does.
inline std::string reachable_by_anyone(const std::string &program)
{
    namespace fs = std::filesystem;
    static std::string directory;
    if (directory.empty()) {
        char dir_template[] = "/tmp/fitstools_programs.XXXXXX";
        if (mkdtemp(dir_template) == nullptr || chmod(dir_template, 0755) != 0)
            throw std::runtime_error("cannot make a directory for programs under /tmp");
        directory = dir_template;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(directory, ignored);
        });
    }
    fs::path copy = fs::path(directory) / fs::path(program).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    }
    return copy.string();
}

// A scratch directory that lives as long as the object.
class ScratchDir {
public:
    ScratchDir()
    {
        char dir_template[] = "/tmp/fitstools_test.XXXXXX";
        if (mkdtemp(dir_template) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = dir_template;
    }
    explicit ScratchDir(const std::filesystem::path &parent)
    {
        std::string dir_template = (parent / "fitstools_test.XXXXXX").string();
        if (mkdtemp(dir_template.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed under " + parent.string());
        path_ = dir_template;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
