#include "grow.h"

#include "card.h"
#include "report.h"
#include "safe_replace.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char tmpfn[13] = "hdrtweak.___";
FILE *tmpf = nullptr;

namespace {

// The temporary file's descriptor.  It holds an exclusive lock on the file
// for the rest of the run, so that a second run in the same directory waits
// instead of writing into our copy.
int temporary_fd = -1;

// Creates (or takes over) tmpfn, locked and empty, and opens tmpf on it.
// A file of that name left by a killed run holds no lock and is reused; one
// that another run is filling makes us wait for that run to end.
void open_locked_temporary()
{
    temporary_fd = replace_open_locked(tmpfn);
    if (temporary_fd < 0 && errno == EEXIST)
        error("Refusing to use the temporary file, which is not a copy left by this user: ",
              tmpfn);
    if (temporary_fd < 0) {
        char detail[64];
        snprintf(detail, sizeof detail, ": %s", strerror(errno));
        error("Error creating temporary file", detail);
    }
    int stream_fd = dup(temporary_fd);
    if (stream_fd < 0)
        errtmp(0);
    tmpf = fdopen(stream_fd, "wb");
    if (tmpf == nullptr) {
        close(stream_fd);
        errtmp(0);
    }
}

void copy_cards(FILE *fits, int count)
{
    char card[hdrtweak::card_length];
    for (int i = 0; i < count; ++i) {
        if (fread(card, 1, sizeof card, fits) != sizeof card)
            errtmp(1);
        if (fwrite(card, 1, sizeof card, tmpf) != sizeof card)
            errtmp(1);
    }
}

} // namespace

void errtmp(int flag)
{
    int reason = errno;
    if (flag != 0 && tmpf != nullptr)
        fclose(tmpf);
    tmpf = nullptr;
    replace_remove_own(temporary_fd, tmpfn);
    char detail[sizeof tmpfn + 64];
    snprintf(detail, sizeof detail, "%s: %s", tmpfn, strerror(reason));
    error("Error writing/renaming temporary file: ", detail);
}

namespace {

// A copy of the file is given the file's owner, group and mode, and takes
// its name: where that cannot keep who owns the file, or would leave the
// file's other hard links with the old bytes, the user must say so.
void check_identity_kept(const struct stat &original, const char *resolved_name,
                         bool allow_owner_change)
{
    int refusal = allow_owner_change ? 0 : replace_keeps_identity(&original);
    if (refusal == EMLINK)
        error("Refusing to grow the header through a copy: the file has other hard links, "
              "which would keep the old bytes (--allow-owner-change accepts that): ",
              resolved_name);
    if (refusal != 0)
        error("Refusing to grow the header through a copy: the copy cannot keep the file's "
              "owner and group (--allow-owner-change accepts that): ",
              resolved_name);
}

// A copy beside the file left by a run killed while copying across file
// systems goes before this run makes its own.
void remove_stale_copy_beside(const char *target)
{
    char beside[PATH_MAX];
    if (replace_name_beside(target, "hdrtweak", beside, sizeof beside) == 0)
        (void)replace_remove_stale(beside);
}

} // namespace

namespace hdrtweak {

void grow_header(FILE *fits, const char *resolved_name, int end_card_number,
                 const char *new_card, const fits_checksum_plan *checksum,
                 bool allow_owner_change)
{
    // Rename over the file the name leads to, so that a symbolic link stays
    // a link.
    char target[PATH_MAX];
    struct stat original;
    if (replace_resolve(resolved_name, target, &original) != 0)
        error("Error reading header file: ", resolved_name);
    check_identity_kept(original, resolved_name, allow_owner_change);
    remove_stale_copy_beside(target);
    if (fseek(fits, 0, SEEK_SET) != 0)
        error("Error reading header file: ", resolved_name);

    open_locked_temporary();
    copy_cards(fits, end_card_number - 1);
    char end_card[card_length];
    if (fread(end_card, 1, sizeof end_card, fits) != sizeof end_card)
        errtmp(1);

    // The new card takes the END card's slot, the last of its block; a
    // fresh block starts with END and holds 35 blank cards.
    static char end_block[block_length];
    memset(end_block, ' ', sizeof end_block);
    memcpy(end_block, "END", 3);
    if (fwrite(new_card, 1, card_length, tmpf) != static_cast<size_t>(card_length) ||
        fwrite(end_block, 1, sizeof end_block, tmpf) != sizeof end_block || fflush(tmpf) != 0)
        errtmp(1);

    off_t data_offset = static_cast<off_t>(end_card_number) * card_length;
    off_t copy_offset = data_offset + block_length;
    if (replace_copy_to_end(fileno(fits), data_offset, temporary_fd, copy_offset) != 0 ||
        fits_checksum_update(temporary_fd, checksum) != 0)
        errtmp(1);
    int closed = fclose(tmpf);
    tmpf = nullptr;
    if (closed != 0)
        errtmp(0);

    switch (replace_commit(temporary_fd, tmpfn, target, &original, "hdrtweak")) {
    case replace_done:
        break;
    case replace_failed:
        errtmp(0);
    case replace_not_durable:
        error("File replaced, but its directory could not be synced to disk: ", target);
    }
    // Only read since the copy was made: closing it releases the lock.
    fclose(fits);
}

} // namespace hdrtweak
