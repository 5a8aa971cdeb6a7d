// Runs a built program with the fault shim preloaded: chosen I/O calls
// fail, and the calls that make a replacement durable are traced.
#pragma once

#include "run_program.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The functions the shim can fail, as it names them.
inline const std::vector<std::string> &faultable_calls()
{
    static const std::vector<std::string> calls = {
        "write", "pwrite", "fwrite", "copy_file_range", "fsync", "rename",
        "ftruncate", "fchmod", "fchown"};
    return calls;
}

struct FaultRun {
    ProgramResult result;
    std::vector<std::string> injected;  // "name k" of each call that was failed
    std::vector<std::string> trace;

    // Whether the k-th call of `name` was reached, and failed.
    bool failed(const std::string &name, int k) const
    {
        return std::find(injected.begin(), injected.end(), name + " " + std::to_string(k)) !=
               injected.end();
    }
};

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs `program` in `cwd` with FITSTOOLS_FAULTS = `faults` ("name:k:errno,...").
inline FaultRun run_with_faults(const std::string &program, const std::vector<std::string> &args,
                                const std::filesystem::path &cwd, const std::string &faults,
                                const std::string &stdin_text = "")
{
    ScratchDir logs;
    std::string fault_log = (logs / "faults").string(), trace = (logs / "trace").string();
    RunOptions options;
    options.cwd = cwd;
    if (!stdin_text.empty())
        options.stdin_text = stdin_text;
    options.in_child = [&] {
        setenv("LD_PRELOAD", FITSTOOLS_FAULT_SHIM, 1);
        setenv("FITSTOOLS_FAULTS", faults.c_str(), 1);
        setenv("FITSTOOLS_FAULT_LOG", fault_log.c_str(), 1);
        setenv("FITSTOOLS_TRACE", trace.c_str(), 1);
        // The sanitizers' runtime need not come first when the shim does.
        std::string asan = "verify_asan_link_order=0";
        if (const char *given = std::getenv("ASAN_OPTIONS"))
            asan = std::string(given) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    };
    FaultRun run;
    run.result = run_program(program, args, options);
    run.injected = lines_of(slurp(fault_log));
    run.trace = lines_of(slurp(trace));
    return run;
}

} // namespace testsupport
