// Whether a tool's options, as its option table holds them, are each named
// in its --help, its manual page and the README.
#pragma once

#include "command_line.h"
#include "run_program.h"

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// "NAME in WHERE" for every short and long name of `options` that --help's
// text, the manual page's source (where groff writes a hyphen "\-") or the
// README leaves out; empty when each names them all.
inline std::vector<std::string> undocumented_options(const command_option *options,
                                                     std::size_t count, const std::string &help,
                                                     const std::string &manual,
                                                     const std::string &readme)
{
    std::vector<std::string> missing;
    auto in_manual = [&](const std::string &name) {
        std::string escaped;
        for (char c : name)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return manual.find(escaped) != std::string::npos;
    };
    for (std::size_t i = 0; i < count; ++i) {
        for (const char *name : {options[i].short_name, options[i].long_name}) {
            if (name == nullptr)
                continue;
            if (help.find(name) == std::string::npos)
                missing.push_back(std::string(name) + " in --help");
            if (!in_manual(name))
                missing.push_back(std::string(name) + " in the manual page");
            if (readme.find(name) == std::string::npos)
                missing.push_back(std::string(name) + " in README.md");
        }
    }
    return missing;
}

// The same for a tool whose --help printed `help`, with its manual page at
// `manual_page` and the README, both under the source tree `source_dir`.
inline std::vector<std::string> undocumented_options_in_tree(const command_option *options,
                                                     std::size_t count, const std::string &help,
                                                     const std::filesystem::path &source_dir,
                                                     const std::string &manual_page)
{
    std::string manual = slurp(source_dir / manual_page), readme = slurp(source_dir / "README.md");
    if (manual.empty() || readme.empty())
        return {"the manual page or the README: not found under " + source_dir.string()};
    return undocumented_options(options, count, help, manual, readme);
}

} // namespace testsupport
