/*
 * Puts the record of each header edit in the journal before the file changes, then marks it done
 * once the edit has succeeded. It also refuses the edits that undo could not give back.
 * journal_change returns an Outcome whose stops_run flag, on a write failure, tells the caller to
 * change no further file. journal_change_done follows a successful edit. grow_journaled hands
 * grow_header a GrowthRecord only when the run keeps a journal. With no journal open, every
 * function here succeeds without doing anything.
 */
#include "journal_step.h"

#include "escape_text.h"
#include "grow.h"
#include "journal.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace hdrtweak {

Outcome journal_change(struct journal *journal, const char *journal_path, const FitsFile &fits,
                       const unsigned char *before, size_t before_length,
                       const unsigned char *after, size_t after_length,
                       const struct stat *after_file)
{
    if (journal == nullptr)
        return success();
    struct stat status;
    // The file's own status goes into the record and into the check against the journal. If fstat
    // fails, `failed` stays nonzero and the error path below reports fstat's errno.
    int failed = fstat(fits.fd(), &status);
    if (failed == 0 && journal_is_file(journal, &status))
        return failure("Refusing to edit the journal of this run: ", fits.name);
    // The expected size after the edit. In place, it is the current size plus the header's growth:
    // an 8640-byte file whose header goes from 2880 to 5760 bytes becomes 11520. For a gzip file,
    // the size is that of the copy already made.
    if (failed == 0) {
        // (a gzip file's size after is its copy's, which is made first)
        long long size_after =
            fits.gzip && after_file != nullptr
                ? static_cast<long long>(after_file->st_size)
                : static_cast<long long>(status.st_size) +
                      static_cast<long long>(after_length - before_length);
        ::journal_change change{fits.name, &status,      after_file,   fits.hdu.header_offset,
                              before,    before_length, after,        after_length,
                              size_after, fits.hdu.number};
        size_t failed_at = 0;
        // Exactly one change is recorded, so `failed_at` is not looked at.
        failed = journal_write_ahead(journal, &change, 1, &failed_at);
    }
    if (failed == 0)
        return success();
    // errno is taken at once, before failure() and snprintf can change it.
    int error = errno;
    Outcome outcome = failure("Error writing the journal, so nothing was changed: ", "");
    snprintf(outcome.detail, sizeof outcome.detail, "%.2000s: %s (before editing %.2000s)",
             journal_path, journal_strerror(error), fits.name);
    // Without its record no file may change, so the caller must stop the whole run, not just this
    // file.
    outcome.stops_run = true;
    return outcome;
}

void journal_change_done(const Settings &s, const FitsFile &fits, const Outcome &outcome)
{
    // No mark is written after a failed edit, so the record stays open. A journal_done that
    // returns 0 has written its mark.
    if (s.journal == nullptr || outcome.failed || journal_done(s.journal, 0) == 0)
        return;
    // errno is saved before escape_into and fprintf can change it.
    int error = errno;
    // Sized for each byte of the name becoming up to four characters when escaped, plus the NUL.
    char shown[4 * name_capacity + 1];
    fprintf(stderr, "hdrtweak: warning: %s was edited, but its journal record could not be "
                    "marked done (%s): the change log will call it interrupted\n",
            escape_into(shown, sizeof shown, fits.name, 1), journal_strerror(error));
}

Outcome refuse_short_block_for_journal(const Settings &s, const FitsFile &fits,
                                       const SavedHeader &saved)
{
    // Without a journal, a short last block is no obstacle, since nothing will need undoing.
    if (s.journal == nullptr || !saved.short_last_block())
        return success();
    return failure("Refusing to journal an edit of a header whose last block the file cuts "
                   "short (undo could not give the file back its length): ",
                   fits.name);
}

Outcome grow_journaled(const Settings &s, FitsFile *fits, const unsigned char *before,
                       size_t before_length, const unsigned char *after, size_t after_length)
{
    GrowthRecord record{s.journal, s.journal_path, fits, before, before_length};
    // A null record tells grow_header to write no journal entry. The old header's length is passed
    // as the span to replace.
    return grow_header(fits->fd(), fits->name, fits->hdu.header_offset,
                       static_cast<long long>(before_length), after, after_length,
                       s.allow_owner_change, s.journal != nullptr ? &record : nullptr, fits->gzip);
}

} // namespace hdrtweak
