#include "file_list.h"

#include "progress_line.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

namespace hdrtweak {

FileNames::~FileNames()
{
    end_list();
    free(line_);
}

void FileNames::end_list()
{
    if (list_ != nullptr && list_ != stdin)
        fclose(list_);
    list_ = nullptr;
}

bool FileNames::start_list(const char *argument, Outcome *problem)
{
    if (strcmp(argument, "-") == 0) {
        list_ = stdin;
        list_name_ = "standard input";
        return true;
    }
    list_name_ = argument + 1;
    list_ = fopen(list_name_, "re");
    if (list_ == nullptr) {
        *problem = failure_with_reason("Error opening file list: ", list_name_, errno);
        return false;
    }
    return true;
}

long FileNames::expected_names() const
{
    long total = 0;
    for (int i = 0; i < count_; ++i) {
        const char *argument = arguments_[i];
        long names = 1;
        if (strcmp(argument, "-") == 0)
            return -1;
        if (argument[0] == '@')
            names = progress_line_count_names(argument + 1, 1);
        if (names < 0)
            return -1;
        total += names;
    }
    return progress_line_share_of(total, share_.index, share_.count);
}

FileNames::Next FileNames::next(const char **name, Outcome *problem)
{
    for (;;) {
        Next next = next_of_all(name, problem);
        if (next != Next::name || shard_takes(&share_, position_++))
            return next;
    }
}

FileNames::Next FileNames::next_of_all(const char **name, Outcome *problem)
{
    for (;;) {
        if (list_ != nullptr) {
            errno = 0;
            ssize_t length = getline(&line_, &line_capacity_, list_);
            if (length >= 0) {
                while (length > 0 && (line_[length - 1] == '\n' || line_[length - 1] == '\r'))
                    line_[--length] = '\0';
                if (length == 0)
                    continue;  // blank lines separate nothing
                *name = line_;
                return Next::name;
            }
            bool read_error = ferror(list_) != 0;
            int error = errno != 0 ? errno : EIO;
            end_list();
            if (read_error) {
                *problem = failure_with_reason("Error reading file list: ", list_name_, error);
                return Next::list_failed;
            }
        }
        if (at_ >= count_)
            return Next::end;
        const char *argument = arguments_[at_++];
        if (argument[0] == '@' || strcmp(argument, "-") == 0) {
            if (!start_list(argument, problem))
                return Next::list_failed;
            continue;
        }
        *name = argument;
        return Next::name;
    }
}

} // namespace hdrtweak
