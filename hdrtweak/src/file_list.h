// The files of the modes over many files: each argument is a name, or
// "@LIST" (a file of names, one a line), or "-" (names on standard input).
// Lists are read a line at a time, so that memory stays flat however many
// names they hold.
#pragma once

#include "report.h"

#include <stddef.h>
#include <stdio.h>

namespace hdrtweak {

class FileNames {
public:
    FileNames(char **arguments, int count) : arguments_(arguments), count_(count) {}
    FileNames(const FileNames &) = delete;
    FileNames &operator=(const FileNames &) = delete;
    ~FileNames();

    enum class Next { name, list_failed, end };

    // The next name into *name (valid until the next call); list_failed,
    // with *problem saying why, when a list cannot be opened or read: the
    // caller reports it and goes on.
    Next next(const char **name, Outcome *problem);

private:
    bool start_list(const char *argument, Outcome *problem);
    void end_list();

    char **arguments_;
    int count_;
    int at_ = 0;
    FILE *list_ = nullptr;
    const char *list_name_ = nullptr;
    char *line_ = nullptr;
    size_t line_capacity_ = 0;
};

} // namespace hdrtweak
