// The files of the modes over many files: each argument is a name, or
// "@LIST" (a file of names, one a line), or "-" (names on standard input).
// Lists are read a line at a time, so that memory stays flat however many
// names they hold.  With a share (--shard), only the share's names come:
// the names of all the arguments and lists make one list, by position.
#pragma once

#include "report.h"
#include "shard.h"

#include <stddef.h>
#include <stdio.h>

namespace hdrtweak {

class FileNames {
public:
    FileNames(char **arguments, int count, shard share = {0, 0})
        : arguments_(arguments), count_(count), share_(share)
    {
    }
    FileNames(const FileNames &) = delete;
    FileNames &operator=(const FileNames &) = delete;
    ~FileNames();

    enum class Next { name, list_failed, end };

    // The next name into *name (valid until the next call); list_failed,
    // with *problem saying why, when a list cannot be opened or read: the
    // caller reports it and goes on.
    Next next(const char **name, Outcome *problem);

    // How many names the arguments will give (this share of them), for a
    // progress line; -1 when a list comes from standard input or is not a
    // regular file.
    long expected_names() const;

private:
    Next next_of_all(const char **name, Outcome *problem);

    bool start_list(const char *argument, Outcome *problem);
    void end_list();

    char **arguments_;
    int count_;
    int at_ = 0;
    shard share_;
    unsigned long long position_ = 0;  // of the next name among all
    FILE *list_ = nullptr;
    const char *list_name_ = nullptr;
    char *line_ = nullptr;
    size_t line_capacity_ = 0;
};

} // namespace hdrtweak
