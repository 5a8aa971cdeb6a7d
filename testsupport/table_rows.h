// Tables as the modes print them, for comparing where the order of rows
// is the file system's (a directory's files come as it gives them).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

// The table with its rows after the header row sorted.
inline std::string sorted_rows(const std::string &table)
{
    size_t first = table.find('\n') + 1;
    std::vector<std::string> rows;
    for (size_t at = first, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(table.substr(at, end + 1 - at));
    std::sort(rows.begin(), rows.end());
    std::string out = table.substr(0, first);
    for (const std::string &row : rows)
        out += row;
    return out;
}

} // namespace testsupport
