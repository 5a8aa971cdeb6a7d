// Whether a tool's options, as its option table holds them, are each named
// in its --help, its manual page and the README.
#pragma once

#include "command_line.h"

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

} // namespace testsupport
