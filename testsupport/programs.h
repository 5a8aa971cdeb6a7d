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

#ifdef OBSFIX_BINARY
inline ProgramResult obsfix(const std::filesystem::path &cwd, const std::vector<std::string> &args)
{
    return run_in_directory(OBSFIX_BINARY, cwd, args);
}
#endif

} // namespace testsupport
