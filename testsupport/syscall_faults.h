// Faults injected at the system-call level: strace fails the K-th call of
// one system call with an errno, below the C library and CFITSIO, so that
// a failure hidden inside fclose() or fflush() is seen as the kernel
// reports it.  (The LD_PRELOAD shim fails the library's functions, which
// cannot show that.)
#pragma once

#include "run_program.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct SyscallFaultRun {
    ProgramResult result;
    bool injected = false;  // the K-th call happened, and failed
};

// Why strace cannot inject faults here (no strace, ptrace not allowed), or
// "" when it can.
inline std::string why_no_syscall_faults()
{
    static const std::string why = [] {
        if (!std::filesystem::exists("/usr/bin/strace"))
            return std::string("strace is not installed");
        ProgramResult probe = run_program(
            "/usr/bin/strace", {"-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                                "inject=write:error=ENOSPC:when=1", "/bin/echo", "probe"});
        if (probe.err.find("No space left on device") == std::string::npos)
            return "strace cannot trace here: " + probe.err;
        return std::string();
    }();
    return why;
}

// Runs `program` with `args` in `cwd` under strace, failing the `when`-th
// call of `syscall` with `error` (an errno name).
inline SyscallFaultRun run_with_syscall_fault(const std::string &program,
                                              const std::vector<std::string> &args,
                                              const std::filesystem::path &cwd,
                                              const std::string &syscall,
                                              const std::string &error, int when)
{
    namespace fs = std::filesystem;
    char log_template[] = "/tmp/syscall_fault.XXXXXX";
    int log_fd = mkstemp(log_template);
    if (log_fd >= 0)
        close(log_fd);
    // LeakSanitizer cannot run under ptrace: a sanitized program leaves it
    // out when traced (the untraced runs of the suite keep it).
    std::vector<std::string> traced = {"-qq", "-o", log_template,
                                       "-E", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                       "-e", "trace=" + syscall,
                                       "-e",
                                       "inject=" + syscall + ":error=" + error +
                                           ":when=" + std::to_string(when),
                                       program};
    traced.insert(traced.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd;
    SyscallFaultRun run;
    run.result = run_program("/usr/bin/strace", traced, options);
    run.injected = slurp(log_template).find("(INJECTED)") != std::string::npos;
    fs::remove(log_template);
    return run;
}

// The system calls through which an edit writes, syncs, renames and cuts
// files.
inline const std::vector<std::string> &edit_syscalls()
{
    static const std::vector<std::string> calls = {"write",     "pwrite64",        "fsync",
                                                   "rename",    "ftruncate",       "copy_file_range",
                                                   "linkat",    "fdatasync"};
    return calls;
}

} // namespace testsupport
