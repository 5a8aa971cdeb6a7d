// The files of hdrtweak's modes over many files (file_names.h: names,
// @LISTs, "-", directories walked, a share), their problems said as
// hdrtweak's outcomes.
#pragma once

#include "file_names.h"
#include "report.h"

namespace hdrtweak {

class FileList {
public:
    using Next = FileNames::Next;

    FileList(char **arguments, int count, shard share = {0, 0}) : names_(arguments, count, share)
    {
    }
    void expand_directories() { names_.expand_directories(); }

    // The next name into *name; list_failed with *problem the failure to
    // report (the run goes on, and fails).
    Next next(const char **name, Outcome *problem)
    {
        NameProblem why;
        Next next = names_.next(name, &why);
        if (next == Next::list_failed)
            *problem = failure(why.message, why.detail);
        return next;
    }

    long expected_names() { return names_.expected_names(); }

private:
    FileNames names_;
};

} // namespace hdrtweak
