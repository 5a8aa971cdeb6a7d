#include "fits_file.h"
#include "file_io.h"

#include "card.h"
#include "escape_text.h"

#include "fits_checksum.h"
#include "grow.h"
#include "gzip_view.h"
#include "safe_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdrtweak {

void announce_wait(const char *name)
{
    replace_say_waiting("hdrtweak", name);
}

namespace {

// The copy of a growth (".hdrtweak.<name>.copy") is never itself the file
// being edited: it is a run's work in progress, or its leftover.
Outcome refuse_own_temporary(const char *resolved_name)
{
    if (is_copy_name(resolved_name))
        return failure("Refusing to edit hdrtweak's own temporary file: ", resolved_name);
    return success();
}

Outcome open_failure(const char *name, int error)
{
    return failure_with_reason("Error opening file: ", name, error);
}

// An edit holds the file's lock for the whole read-modify-write, growth and
// rename included; a run that finds it held waits for the other.
Outcome open_found(bool for_edit, int fd, struct stat *opened, FitsFile *fits, double lock_wait)
{
    if (for_edit) {
        if (replace_lock_for_edit_within(&fd, fits->name, O_RDWR, announce_wait, opened,
                                         lock_wait) != 0) {
            int error = errno;
            close(fd);
            return failure_because(
                "Error locking file: ", fits->name,
                error == EWOULDBLOCK
                    ? "another run held its lock for longer than --lock-wait allows"
                    : replace_strerror(error));
        }
        Outcome own = refuse_own_temporary(fits->name);
        if (own.failed) {
            close(fd);
            return own;
        }
    }
    fits->descriptor = fd;
    fits->opened_size = static_cast<long long>(opened->st_size);
    return success();
}

// Tries the name as given, then with .fts, .fth and .fits appended.  Only
// a regular file is opened, and never with a wait (a FIFO would block).
// Sets *absent when none of the names exists.
Outcome open_named(const char *name, bool for_edit, FitsFile *fits, bool *absent,
                   double lock_wait)
{
    static const char *const suffixes[] = {"", ".fts", ".fth", ".fits"};
    *absent = false;
    int flags = for_edit ? O_RDWR : O_RDONLY;
    for (const char *suffix : suffixes) {
        snprintf(fits->name, sizeof fits->name, "%s%s", name, suffix);
        struct stat opened;
        int fd = replace_open_regular(fits->name, flags, &opened);
        if (fd >= 0)
            return open_found(for_edit, fd, &opened, fits, lock_wait);
        if (errno != ENOENT)
            return open_failure(fits->name, errno);
    }
    *absent = true;
    return open_failure(name, ENOENT);
}

// "NAME[HDU]": the name and the HDU, when the argument has that form.
bool split_bracket(const char *argument, char (&name)[name_capacity],
                   char (&hdu_text)[extname_capacity + 16])
{
    size_t length = strlen(argument);
    const char *open = strrchr(argument, '[');
    if (length < 3 || argument[length - 1] != ']' || open == nullptr || open == argument)
        return false;
    size_t name_length = static_cast<size_t>(open - argument);
    size_t hdu_length = length - name_length - 2;
    if (name_length >= sizeof name || hdu_length == 0 || hdu_length >= sizeof hdu_text)
        return false;
    memcpy(name, argument, name_length);
    name[name_length] = '\0';
    memcpy(hdu_text, open + 1, hdu_length);
    hdu_text[hdu_length] = '\0';
    return true;
}

Outcome choose_hdu(const char *hdu_text, FitsFile *fits)
{
    HduSelector selector;
    if (!parse_hdu_selector(hdu_text, &selector))
        return failure("Not an HDU (a number, an EXTNAME or EXTNAME,EXTVER): ", hdu_text);
    if (find_hdu(fits->bytes(), selector, &fits->hdu)) {
        fits->hdu_chosen = true;
        return success();
    }
    char hdus[512];
    describe_hdus(fits->bytes(), hdus, sizeof hdus);
    Outcome outcome = failure("No such HDU: ", "");
    snprintf(outcome.detail, sizeof outcome.detail, "%.100s in %.3700s, whose HDUs are %.500s",
             hdu_text, fits->name, hdus[0] != '\0' ? hdus : "unreadable");
    return outcome;
}

// The last HDU whose header a read needs: the one a number names, or
// every one when an EXTNAME names it (it is looked for among them all).
int hdu_needed(const char *hdu_text)
{
    HduSelector selector;
    if (hdu_text == nullptr)
        return 0;
    if (!parse_hdu_selector(hdu_text, &selector) || !selector.by_number ||
        selector.number > 1000000)
        return GZIP_VIEW_EVERY_HDU;
    return static_cast<int>(selector.number);
}

// A file just opened: its source made (for a listing, its first block
// read once and held); a gzip file is read through its view, and for an
// edit the view holds the data units that the checksum plan reads.
// Another compression is refused.
Outcome take_view(FitsFile *fits, bool for_edit, const char *hdu_text)
{
    if (for_edit)
        byte_source_of_file(&fits->source, fits->descriptor);
    else if (byte_source_of_file_start(&fits->source, fits->descriptor, FITS_BLOCK_LENGTH,
                                       fits->opened_size) != 0)
        return failure_with_reason("Error reading header file: ", fits->name, errno);
    return view_if_compressed(&fits->source, fits->name, hdu_needed(hdu_text), &fits->gzip,
                              for_edit);
}

} // namespace

Outcome refuse_compressed(const char *name, int kind)
{
    Outcome outcome = failure("Compressed file: ", "");
    snprintf(outcome.detail, sizeof outcome.detail,
             "%s is %s-compressed, which hdrtweak does not read; decompress it first "
             "(gzip files are read and edited)", name,
             gzip_view_kind_name(static_cast<gzip_view_kind>(kind)));
    return outcome;
}

Outcome view_if_compressed(byte_source *source, const char *name, int through_hdu, bool *gzip,
                           bool for_edit)
{
    *gzip = false;
    gzip_view_kind kind = gzip_view_sniff(source);
    if (kind == gzip_view_plain)
        return success();
    if (kind != gzip_view_gzip)
        return refuse_compressed(name, kind);
    // (an edit keeps the data units its checksum plan reads)
    gzip_view_request request{through_hdu, 0, for_edit ? fits_checksum_plan_needs_data : nullptr};
    gzip_view_facts facts;
    byte_source view{};
    if (gzip_view_open(source, &request, &facts, &view) != 0) {
        if (errno != EBADMSG)
            return failure_with_reason("Error reading gzip-compressed file: ", name, errno);
        return failure_because("Damaged gzip-compressed file: ", name, facts.refusal);
    }
    byte_source_free(source);
    *source = view;  // (the view's memory moves; nothing else points to it)
    *gzip = true;
    return success();
}

FitsFile::~FitsFile()
{
    byte_source_free(&source);
    if (descriptor >= 0)
        close(descriptor);
}

Outcome open_fits(const char *file_argument, bool for_edit, const char *hdu_text,
                  FitsFile *fits, double lock_wait)
{
    fits->hdu = Hdu{};
    fits->hdu.extver = 1;
    bool absent = false;
    Outcome opened = open_named(file_argument, for_edit, fits, &absent, lock_wait);
    char name[name_capacity], bracket_hdu[extname_capacity + 16];
    if (absent && split_bracket(file_argument, name, bracket_hdu)) {
        if (hdu_text != nullptr)
            return failure("The HDU is chosen twice, by -e and by the name: ", file_argument);
        Outcome bracket_opened = open_named(name, for_edit, fits, &absent, lock_wait);
        if (bracket_opened.failed)
            return absent ? opened : bracket_opened;
        Outcome viewed = take_view(fits, for_edit, bracket_hdu);
        if (viewed.failed)
            return viewed;
        return choose_hdu(bracket_hdu, fits);
    }
    if (opened.failed)
        return opened;
    Outcome viewed = take_view(fits, for_edit, hdu_text);
    if (viewed.failed || hdu_text == nullptr)
        return viewed;
    return choose_hdu(hdu_text, fits);
}

int open_regular_to_read(const char *path, bool *not_regular)
{
    *not_regular = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *not_regular = true;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Outcome close_fits(FitsFile *fits)
{
    int fd = fits->descriptor;
    fits->descriptor = -1;
    byte_source_free(&fits->source);
    if (close(fd) != 0)
        return failure("Error writing header file: ", fits->name);
    return success();
}

Outcome read_failed(const FitsFile &fits)
{
    return failure("Error reading header file: ", fits.name);
}

Outcome not_a_fits_file(const FitsFile &fits)
{
    return failure(fits.gzip ? "Not a fits file (a gzip file whose decompressed bytes are not "
                               "FITS): "
                             : "Not a fits file: ",
                   fits.name);
}

void warn_if_checksum_unverified(const FitsFile &fits, const fits_checksum_plan &plan)
{
    char shown_name[4 * name_capacity + 1];
    if (plan.state == fits_checksum_unverified)
        fprintf(stderr,
                "hdrtweak: warning: CHECKSUM of %s did not verify before this edit; "
                "it is left as it was\n",
                escape_into(shown_name, sizeof shown_name, fits.name, 1));
}

SavedHeader::~SavedHeader() { free(bytes_); }

Outcome SavedHeader::save(const FitsFile &fits)
{
    long long on_disk = 0;
    long long length =
        fits_header_read(fits.bytes(), fits.hdu.header_offset, &bytes_, &capacity_, &on_disk);
    if (length < 0)
        return errno == ENOMEM ? failure("Out of memory reading header file: ", fits.name)
                               : read_failed(fits);
    length_ = static_cast<size_t>(length);
    on_disk_ = static_cast<size_t>(on_disk);
    ended_ = true;
    return success();
}

Outcome SavedHeader::save_even_unended(const FitsFile &fits)
{
    long long on_disk = 0;
    long long length =
        fits_header_read(fits.bytes(), fits.hdu.header_offset, &bytes_, &capacity_, &on_disk);
    if (length < 0 && errno != ENODATA)
        return errno == ENOMEM ? failure("Out of memory reading header file: ", fits.name)
                               : read_failed(fits);
    ended_ = length >= 0;
    on_disk_ = static_cast<size_t>(on_disk);
    length_ = ended_ ? static_cast<size_t>(length) : on_disk_;
    return success();
}

int SavedHeader::cards() const
{
    return static_cast<int>(length_ / card_length);
}

void SavedHeader::card_text(int c, char (&out)[card_length + 1]) const
{
    memcpy(out, bytes_ + static_cast<size_t>(c) * card_length, card_length);
    out[card_length] = '\0';
}

size_t SavedHeader::write_length(const unsigned char *header, size_t length) const
{
    if (on_disk_ >= length_ || length != length_)
        return length;
    // A last block cut short after END stays short: through the new END
    // card, or as far as the file went.
    long long end = fits_header_end_card(header, length);
    size_t through_end = end < 0 ? length : static_cast<size_t>(end + 1) * card_length;
    return through_end > on_disk_ ? through_end : on_disk_;
}

Outcome SavedHeader::restore(const FitsFile &fits) const
{
    int reason = errno;
    if (file_io_write_all(fits.fd(), bytes_, on_disk_, fits.hdu.header_offset) != 0)
        return failure_with_reason(
            "Error writing header file, and the header could not be put back: ", fits.name,
            reason);
    return failure_with_reason("Error writing header file: ", fits.name, reason);
}

} // namespace hdrtweak
