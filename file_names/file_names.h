// The files a program's modes over many files take: each argument is a name, or
// "@LIST" (a file of names, one a line), or "-" (names on standard input),
// read through the one name source (name_source.h: one name a line, in
// bounded memory, each list opened once).  With a share (--shard), only
// the share's names come: the names of all the arguments and lists make
// one list, by position.
#pragma once

#include "shard.h"

#include <limits.h>
#include <stddef.h>

struct name_source;

namespace fitstools {

// Why a name could not come: a message (ending in ": " when a name
// follows) and its detail, the name and the reason; the program says it.
struct NameProblem {
    const char *message = "";
    char detail[PATH_MAX + 256] = "";
};

class FileNames {
public:
    FileNames(char **arguments, int count, shard share = {0, 0})
        : arguments_(arguments), count_(count), share_(share)
    {
    }
    // A name of a directory then stands for the FITS files below it,
    // walked depth first in the order the directory gives them, as find
    // walks (memory does not grow with a directory's size); symbolic
    // links below it are not followed.  A FITS file is a regular file
    // with a FITS name (.fits, .fit, .fts, .fz, in any case) or one that
    // begins as FITS does ("SIMPLE  ="): a journal or a table kept beside
    // the images is passed over, a damaged image still comes.
    void expand_directories() { expand_ = true; }
    FileNames(const FileNames &) = delete;
    FileNames &operator=(const FileNames &) = delete;
    ~FileNames();

    enum class Next { name, list_failed, end };

    // The next name into *name (valid until the next call); list_failed,
    // with *problem saying why, when a list cannot be opened or read, or
    // gives a name that cannot be one (too long, a NUL byte): the caller
    // reports it and goes on, and the run fails.
    Next next(const char **name, NameProblem *problem);

    // How many names the arguments will give (this share of them), for a
    // progress line, or -1 when a list is not a regular file (a pipe, a
    // FIFO, standard input).  Lists are opened here, once, and read from
    // where they are; call it only for a line that can be drawn, before
    // the first name.
    long expected_names();

private:
    Next next_of_all(const char **name, NameProblem *problem);
    Next next_expanded(const char **name, NameProblem *problem);
    bool enter_directory(const char *path, NameProblem *problem);
    void leave_directory();

    bool start_list(int argument, NameProblem *problem);
    void end_list();

    char **arguments_;
    int count_;
    int at_ = 0;
    shard share_;
    unsigned long long position_ = 0;  // of the next name among all
    name_source *list_ = nullptr;
    const char *list_name_ = nullptr;
    // Lists opened ahead by expected_names(), by argument; null where none.
    name_source **opened_ = nullptr;
    // The directories being walked, outermost first: each its path and its
    // open stream.
    struct Directory;
    bool expand_ = false;
    Directory *directories_ = nullptr;
    int depth_ = 0;
    int directory_capacity_ = 0;
    char *walked_name_ = nullptr;
};

} // namespace fitstools
