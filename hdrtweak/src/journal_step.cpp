#include "journal_step.h"

#include "journal.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace hdrtweak {

Outcome journal_change(struct journal *journal, const char *journal_path, const FitsFile &fits,
                       const unsigned char *before, size_t before_length,
                       const unsigned char *after, size_t after_length)
{
    if (journal == nullptr)
        return success();
    struct stat status;
    int failed = fstat(fits.fd(), &status);
    if (failed == 0) {
        long long size_after = static_cast<long long>(status.st_size) +
                               static_cast<long long>(after_length - before_length);
        failed = journal_add(journal, fits.name, &status, fits.hdu.header_offset, before,
                             before_length, after, after_length, size_after) != 0 ||
                 journal_commit(journal) != 0;
    }
    if (failed == 0)
        return success();
    int error = errno;
    Outcome outcome = failure("Error writing the journal, so nothing was changed: ", "");
    snprintf(outcome.detail, sizeof outcome.detail, "%.2000s: %s (before editing %.2000s)",
             journal_path, strerror(error), fits.name);
    outcome.stops_run = true;
    return outcome;
}

} // namespace hdrtweak
