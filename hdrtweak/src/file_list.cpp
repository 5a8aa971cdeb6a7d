/*
 * Yields file names in argument order, where "@PATH" or "-" names a list read line by line as a
 * source of names. A shard share then keeps some of all names by their position. expected_names
 * may count ahead by opening each @LIST, and the sources it opens are kept for start_list to read
 * from rather than opened again.
 */
#include "file_list.h"

#include "name_source.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

namespace {

bool is_list(const char *argument)
{
    return argument[0] == '@' || strcmp(argument, "-") == 0;
}

const char *list_path(const char *argument)
{
    return strcmp(argument, "-") == 0 ? "-" : argument + 1;
}

} // namespace

// Closes only the pre-opened sources that start_list never took, since taken ones were nulled in
// their slots.
FileNames::~FileNames()
{
    end_list();
    if (opened_ != nullptr)
        for (int i = 0; i < count_; ++i)
            name_source_close(opened_[i]);
    free(opened_);
}

void FileNames::end_list()
{
    name_source_close(list_);
    list_ = nullptr;
}

bool FileNames::start_list(int argument, Outcome *problem)
{
    const char *given = arguments_[argument];
    // For messages: "standard input", or the path without its "@".
    list_name_ = strcmp(given, "-") == 0 ? "standard input" : given + 1;
    if (opened_ != nullptr && opened_[argument] != nullptr) {
        list_ = opened_[argument];
        // The slot is emptied so that the destructor does not close the source start_list now
        // owns.
        opened_[argument] = nullptr;
        return true;
    }
    list_ = name_source_open(list_path(given), NAME_GRAMMAR_LINES, 0);
    if (list_ == nullptr) {
        *problem = failure_with_reason("Error opening file list: ", list_name_, errno);
        return false;
    }
    return true;
}

long FileNames::expected_names()
{
    // At least one slot, so calloc is never asked for zero.
    opened_ = static_cast<name_source **>(calloc(count_ > 0 ? count_ : 1, sizeof *opened_));
    if (opened_ == nullptr)
        return -1;
    long total = 0;
    for (int i = 0; i < count_; ++i) {
        if (!is_list(arguments_[i])) {
            ++total;
            continue;
        }
        // Opened once, here, and read from here later: standard input and
        // FIFOs are never counted (their names are read once, as they come).
        if (strcmp(arguments_[i], "-") == 0)
            return -1;
        opened_[i] = name_source_open(list_path(arguments_[i]), NAME_GRAMMAR_LINES, 1);
        long names = opened_[i] != nullptr ? name_source_total(opened_[i]) : -1;
        if (names < 0)
            return -1;
        // For example, "a.fits @l.txt b.fits" with three names in l.txt totals 5 before the share
        // is taken.
        total += names;
    }
    return shard_share_of(&share_, total);
}

FileNames::Next FileNames::next(const char **name, Outcome *problem)
{
    for (;;) {
        Next next = next_of_all(name, problem);
        // position_ counts only names, every name of every argument, so a name's position does not
        // depend on the share. End and failures return unfiltered.
        if (next != Next::name || shard_takes(&share_, position_++))
            return next;
    }
}

FileNames::Next FileNames::next_of_all(const char **name, Outcome *problem)
{
    for (;;) {
        if (list_ != nullptr) {
            size_t length = 0;
            switch (name_source_next(list_, name, &length)) {
            case NAME_SOURCE_NAME:
                return Next::name;
            // These two failures leave list_ set, so a further call reads from the same list
            // again.
            case NAME_SOURCE_TOO_LONG:
                *problem = failure("Error reading file list: a name of 4096 characters or more in ",
                                   list_name_);
                return Next::list_failed;
            case NAME_SOURCE_HAS_NUL:
                *problem = failure("Error reading file list: a name with a NUL byte in ", list_name_);
                return Next::list_failed;
            case NAME_SOURCE_ERROR: {
                // errno is kept before end_list, whose close may change it.
                int error = errno;
                end_list();
                *problem = failure_with_reason("Error reading file list: ", list_name_, error);
                return Next::list_failed;
            }
            case NAME_SOURCE_END:
                end_list();
                break;
            }
        }
        if (at_ >= count_)
            return Next::end;
        int argument = at_++;
        if (is_list(arguments_[argument])) {
            if (!start_list(argument, problem))
                return Next::list_failed;
            continue;
        }
        *name = arguments_[argument];
        return Next::name;
    }
}

} // namespace hdrtweak
