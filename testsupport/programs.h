// The two programs as most tests run them: in a directory, with these
// arguments, stdin empty (run_program.h's one runner).  A test that needs
// more (stdin, a limit, a child's setup) calls run_program itself.
#pragma once

#include "run_program.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

#ifdef HDRTWEAK_BINARY
inline ProgramResult hdrtweak(const std::filesystem::path &cwd,
                              const std::vector<std::string> &args)
{
    return run_in_directory(HDRTWEAK_BINARY, cwd, args);
}
#endif

#ifdef HDRTWEAK_BINARY
// hdrtweak --verify's word on a file: "" when every HDU's sums verify and
// its bytes have no problem, else its rows and messages.
inline std::string verify_problems(const std::filesystem::path &file)
{
    ProgramResult r = hdrtweak(file.parent_path(), {"--verify", file.filename().string()});
    return r.exit_status == 0 ? "" : r.out + r.err;
}
#endif

#ifdef OBSFIX_BINARY
inline ProgramResult obsfix(const std::filesystem::path &cwd, const std::vector<std::string> &args)
{
    return run_in_directory(OBSFIX_BINARY, cwd, args);
}
#endif

} // namespace testsupport
