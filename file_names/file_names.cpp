#include "file_names.h"

#include "gzip_view.h"
#include "safe_replace.h"

#include "name_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace fitstools {

namespace {

void problem_is(NameProblem *problem, const char *message, const char *detail)
{
    problem->message = message;
    snprintf(problem->detail, sizeof problem->detail, "%s", detail);
}

void problem_because(NameProblem *problem, const char *message, const char *name, int error)
{
    problem->message = message;
    snprintf(problem->detail, sizeof problem->detail, "%s: %s", name, replace_strerror(error));
}

bool is_list(const char *argument)
{
    return argument[0] == '@' || strcmp(argument, "-") == 0;
}

const char *list_path(const char *argument)
{
    return strcmp(argument, "-") == 0 ? "-" : argument + 1;
}

} // namespace

// A directory being walked: its entries are read as the walk goes, in the
// order the directory gives them, so that a directory of any size costs
// one open stream and its path.
struct FileNames::Directory {
    char *path;
    DIR *stream;
};

FileNames::~FileNames()
{
    while (depth_ > 0)
        leave_directory();
    free(directories_);
    free(walked_name_);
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

bool FileNames::start_list(int argument, NameProblem *problem)
{
    const char *given = arguments_[argument];
    list_name_ = strcmp(given, "-") == 0 ? "standard input" : given + 1;
    if (opened_ != nullptr && opened_[argument] != nullptr) {
        list_ = opened_[argument];
        opened_[argument] = nullptr;
        return true;
    }
    list_ = name_source_open(list_path(given), NAME_GRAMMAR_LINES, 0);
    if (list_ == nullptr) {
        problem_because(problem, "Error opening file list: ", list_name_, errno);
        return false;
    }
    return true;
}

long FileNames::expected_names()
{
    opened_ = static_cast<name_source **>(calloc(count_ > 0 ? count_ : 1, sizeof *opened_));
    if (opened_ == nullptr)
        return -1;
    long total = 0;
    for (int i = 0; i < count_; ++i) {
        if (!is_list(arguments_[i])) {
            struct stat status;
            if (expand_ && stat(arguments_[i], &status) == 0 && S_ISDIR(status.st_mode))
                return -1;  // its files are counted only as the walk finds them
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
        total += names;
    }
    return shard_share_of(&share_, total);
}

namespace {

char *joined(const char *directory, const char *name)
{
    size_t length = strlen(directory) + 1 + strlen(name) + 1;
    char *path = static_cast<char *>(malloc(length));
    if (path != nullptr)
        snprintf(path, length, "%s%s%s", directory,
                 directory[strlen(directory) - 1] == '/' ? "" : "/", name);
    return path;
}

// A FITS name: .fits, .fit, .fts or .fz, in any case, or one of those
// and .gz (a gzip-compressed FITS file).
bool has_fits_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    size_t length = strlen(base);
    if (length > 3 && strcasecmp(base + length - 3, ".gz") == 0)
        length -= 3;
    static const char *const endings[] = {".fits", ".fit", ".fts", ".fz"};
    for (const char *ending : endings) {
        size_t n = strlen(ending);
        if (length >= n && strncasecmp(base + length - n, ending, n) == 0)
            return true;
    }
    return false;
}

// A file below a directory that the walk gives: named as FITS, or
// beginning as FITS does.
bool is_fits_file(const char *path)
{
    if (has_fits_name(path))
        return true;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return true;  // let the mode say why it cannot be read
    char start[9];
    ssize_t got = read(fd, start, sizeof start);
    close(fd);
    return got == static_cast<ssize_t>(sizeof start) && memcmp(start, "SIMPLE  =", 9) == 0;
}

// A FITS name compressed by what no mode reads (img.fits.bz2, .xz, .Z,
// .zst, .zip).
bool has_other_compressed_fits_name(const char *path)
{
    static const char *const endings[] = {".bz2", ".xz", ".Z", ".zst", ".zip"};
    size_t length = strlen(path);
    for (const char *ending : endings) {
        size_t n = strlen(ending);
        if (length > n && strcmp(path + length - n, ending) == 0) {
            char *stem = strndup(path, length - n);
            bool fits = stem != nullptr && has_fits_name(stem);
            free(stem);
            return fits;
        }
    }
    return false;
}

// Why an entry below a directory is passed over though it may hold FITS,
// or null: a link (never followed), a FIFO, a device or a socket (never
// opened so as to block), a FITS file compressed by what is not read.
const char *passed_over(const char *path, const struct stat &status)
{
    if (S_ISLNK(status.st_mode))
        return "a symbolic link, which a directory's walk does not follow";
    if (!S_ISREG(status.st_mode))
        return "not a regular file (a FIFO, a device or a socket)";
    if (has_other_compressed_fits_name(path)) {
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        byte_source file{};
        byte_source_of_file(&file, fd);  // (holds nothing: nothing to free)
        gzip_view_kind kind = fd >= 0 ? gzip_view_sniff(&file) : gzip_view_plain;
        if (fd >= 0)
            close(fd);
        static char why[80];
        snprintf(why, sizeof why, "%s-compressed, which is not read (decompress it first)",
                 gzip_view_kind_name(kind));
        if (kind != gzip_view_plain && kind != gzip_view_gzip)
            return why;
    }
    return nullptr;
}

} // namespace

// Opens the directory as the walk's innermost level.
bool FileNames::enter_directory(const char *path, NameProblem *problem)
{
    if (depth_ == directory_capacity_) {
        int capacity = directory_capacity_ > 0 ? 2 * directory_capacity_ : 8;
        void *grown = realloc(directories_, static_cast<size_t>(capacity) * sizeof(Directory));
        if (grown == nullptr) {
            problem_is(problem, "Out of memory walking the directory ", path);
            return false;
        }
        directories_ = static_cast<Directory *>(grown);
        directory_capacity_ = capacity;
    }
    DIR *stream = opendir(path);
    if (stream == nullptr) {
        problem_because(problem, "Error reading the directory ", path, errno);
        return false;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        closedir(stream);
        problem_is(problem, "Out of memory walking the directory ", path);
        return false;
    }
    directories_[depth_++] = Directory{copy, stream};
    return true;
}

void FileNames::leave_directory()
{
    Directory &level = directories_[--depth_];
    closedir(level.stream);
    free(level.path);
}

// The next name, a directory's files in its place.
FileNames::Next FileNames::next_expanded(const char **name, NameProblem *problem)
{
    for (;;) {
        while (depth_ > 0) {
            Directory &level = directories_[depth_ - 1];
            errno = 0;
            struct dirent *entry = readdir(level.stream);
            if (entry == nullptr) {
                int error = errno;
                if (error != 0) {
                    problem_because(problem, "Error reading the directory ", level.path,
                                                   error);
                    leave_directory();
                    return Next::list_failed;
                }
                leave_directory();
                continue;
            }
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            free(walked_name_);
            walked_name_ = joined(level.path, entry->d_name);
            if (walked_name_ == nullptr) {
                problem_is(problem, "Out of memory walking the directory ", level.path);
                return Next::list_failed;
            }
            struct stat status;
            if (lstat(walked_name_, &status) != 0) {
                problem_because(problem, "Error reading the directory entry ", walked_name_,
                                               errno);
                return Next::list_failed;
            }
            if (S_ISDIR(status.st_mode)) {
                if (!enter_directory(walked_name_, problem))
                    return Next::list_failed;
                continue;
            }
            // Tables and journals beside the images are no FITS files and
            // pass quietly; what might hold FITS and is not read is said,
            // and counts as a file that could not be read.
            const char *why = passed_over(walked_name_, status);
            if (why != nullptr) {
                problem_is(problem, "Passed over: ", "");
                snprintf(problem->detail, sizeof problem->detail, "%s: %s", walked_name_, why);
                return Next::list_failed;
            }
            if (!S_ISREG(status.st_mode) || !is_fits_file(walked_name_))
                continue;
            *name = walked_name_;
            return Next::name;
        }
        Next next = next_of_all(name, problem);
        struct stat status;
        if (next != Next::name || stat(*name, &status) != 0 || !S_ISDIR(status.st_mode))
            return next;
        if (!enter_directory(*name, problem))
            return Next::list_failed;
    }
}

FileNames::Next FileNames::next(const char **name, NameProblem *problem)
{
    for (;;) {
        Next next = expand_ ? next_expanded(name, problem) : next_of_all(name, problem);
        if (next != Next::name || shard_takes(&share_, position_++))
            return next;
    }
}

FileNames::Next FileNames::next_of_all(const char **name, NameProblem *problem)
{
    for (;;) {
        if (list_ != nullptr) {
            size_t length = 0;
            switch (name_source_next(list_, name, &length)) {
            case NAME_SOURCE_NAME:
                return Next::name;
            case NAME_SOURCE_TOO_LONG:
                problem_is(problem, "Error reading file list: a name of 4096 characters or more in ",
                                   list_name_);
                return Next::list_failed;
            case NAME_SOURCE_HAS_NUL:
                problem_is(problem, "Error reading file list: a name with a NUL byte in ", list_name_);
                return Next::list_failed;
            case NAME_SOURCE_ERROR: {
                int error = errno;
                end_list();
                problem_because(problem, "Error reading file list: ", list_name_, error);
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

} // namespace fitstools
