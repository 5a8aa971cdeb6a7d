#include "fix_file.h"
#include "fix_image.h"
#include "file_io.h"
#include "shown_name.h"

#include "fits_checksum.h"
#include "gzip_view.h"
#include "fits_header.h"
#include "safe_replace.h"

#include <fitsio.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace obsfix {

void fail_system(FileUpdate *update, int status, Failure failure, int error)
{
    update->status = status;
    update->failure = failure;
    update->system_error = error;
}

namespace {

// CFITSIO takes the name as a plain file name: no extended syntax.  A
// relative name goes as "./name", since CFITSIO still gives a leading "~"
// (a home directory) and "-" (standard input) meanings of their own.  The
// caller holds the image's lock, so the name leads to the file locked.
int open_fits(fitsfile **file, const char *path, int mode)
{
    std::string plain = path[0] == '/' ? std::string(path) : "./" + std::string(path);
    int status = 0;
    fits_open_diskfile(file, plain.c_str(), mode, &status);
    return status;
}

// CFITSIO, closing a file opened read-write, fills a data unit that is
// shorter than its header declares: the file would change, and grow, when
// nothing was to be written.  Such a file is refused before any write.
//
// The one test of both paths: the data unit, filled to whole blocks, must
// end within the file (`declared_end`, < 0 when the header does not say).
bool ends_within_file(const Image &image, long long declared_end, FileUpdate *update)
{
    if (declared_end < 0 || image.size() >= declared_end)
        return true;
    update->status = END_OF_FILE;
    update->failure = Failure::truncated;
    update->file_bytes = image.size();
    update->declared_bytes = declared_end;
    return false;
}

// ... by CFITSIO's addresses, for a header read by CFITSIO.
bool data_unit_complete(fitsfile *file, const Image &image, FileUpdate *update)
{
    int status = 0;
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    fits_get_hduaddrll(file, &header_start, &data_start, &data_end, &status);
    return ends_within_file(image, status == 0 ? data_end : -1, update);
}

// Adding cards (DATE-OBS, time keywords) to a header without that many
// free cards makes CFITSIO insert a block and move everything behind it.
bool update_needs_new_block(fitsfile *file, const FileUpdate &update)
{
    int added = (update.had_date_obs ? 0 : 1) + update.time_plan.cards_added();
    if (added == 0)
        return false;
    int status = 0, existing = 0, room = 0;
    fits_get_hdrspace(file, &existing, &room, &status);
    return status == 0 && room < added;
}

// The read-only open of the plan: the header already read, handed to
// CFITSIO in memory, which reads its keywords as from the file without
// touching the disk again; a header read without its END goes to CFITSIO
// from the file, which says what is wrong with it.
int open_header_read_only(fitsfile **file, Image &image)
{
    if (!image.header_whole)
        return open_fits(file, image.name, READONLY);
    void *bytes = image.buffer;
    std::size_t length = image.header_length;
    int status = 0;
    fits_open_memfile(file, image.name, READONLY, &bytes, &length, 0, nullptr, &status);
    return status;
}

// The plan, made on a read-only open (a dry run's, and a header read
// without its END): a file that the plan does not change is never opened
// for writing, since CFITSIO may rewrite such a file on close.  Returns
// true when there is something to write.
bool make_plan(Image &image, FileUpdate *update, bool *needs_new_block,
               const TimeOptions &times)
{
    fitsfile *file = nullptr;
    int status = open_header_read_only(&file, image);
    if (status != 0) {
        update->status = status;
        update->failure = Failure::open;
        fits_clear_errmsg();
        return false;
    }
    note_repeated_keywords(image.header(), image.header_length, image.name, update);
    if (data_unit_complete(file, image, update)) {
        plan_update(file, update, times);
        *needs_new_block = update_needs_new_block(file, *update);
    }
    status = 0;
    fits_close_file(file, &status);
    fits_clear_errmsg();
    bool planned_failure = update->status != 0 && update->failure != Failure::frame_missing;
    return update->writes && !planned_failure;
}

} // namespace

// A size other than the one expected means a write went astray.
bool has_size(int fd, long long expected, FileUpdate *update)
{
    struct stat now;
    if (fstat(fd, &now) != 0) {
        fail_system(update, WRITE_ERROR, Failure::write, errno);
        return false;
    }
    if (now.st_size == expected)
        return true;
    update->status = WRITE_ERROR;
    update->failure = Failure::wrong_size;
    update->file_bytes = now.st_size;
    update->declared_bytes = expected;
    return false;
}

namespace {

// The update's outcome as planned in memory, taken once it is written;
// the notes said so far stay (the plan's own are among them).
void adopt_applied(FileUpdate *update, const FileUpdate &applied)
{
    std::vector<std::string> notes = std::move(update->notes);
    *update = applied;
    update->notes = std::move(notes);
}

} // namespace

void note_if_checksum_unverified(const char *name, const fits_checksum_plan &plan,
                                 FileUpdate *update)
{
    if (plan.state == fits_checksum_unverified)
        add_note(update, name, "CHECKSUM did not verify before this update; it is left as it was");
}

struct PreparedFix {
    Image image;
    fits_checksum_plan checksum{};  // (absent: the zero state)
    bool needs_new_block = false;
    std::vector<unsigned char> after;  // the header as the update will leave it
    FileUpdate applied;                // the update's outcome, as CFITSIO gave it in memory
    // A journaled growth's copy, made before its record; none otherwise (a
    // group holds a thousand prepared files: each carries only what it uses).
    std::unique_ptr<BesideCopy> copy;
    bool for_journal = false;
    TimeOptions times;
    // A recorded fix waiting in a group keeps only what makes its two
    // headers again (see set_aside_headers): the header before's digest and
    // length, the cards the update changes, and the header after's length.
    struct ChangedCard {
        std::uint32_t index;
        unsigned char card[FITS_CARD_LENGTH];
    };
    bool set_aside = false;
    std::uint64_t before_fingerprint = 0;
    std::size_t before_length = 0;
    std::size_t after_length = 0;
    std::vector<ChangedCard> changed_cards;

    explicit PreparedFix(const char *name) : image(name) {}
};

void PreparedFixDeleter::operator()(PreparedFix *fix) const
{
    delete fix;
}

namespace {

// The card "NAXIS   =                    0", to stand in for NAXIS while the
// update is tried in memory.
std::string no_axes_card()
{
    std::string card = "NAXIS   =                    0";
    card.resize(80, ' ');
    return card;
}

// The same by the header's own bytes (fits_header's reading of the
// keywords; where they do not say, CFITSIO's reading says what is wrong).
bool data_unit_within_file(const Image &image, FileUpdate *update)
{
    long long data = fits_header_data_length(image.header(), image.header_length);
    return ends_within_file(
        image,
        data < 0 ? -1 : static_cast<long long>(image.header_length) + fits_header_whole_blocks(data),
        update);
}

// The plan and the header it leaves, in one CFITSIO session on a copy of
// the header in memory (each opening of a file costs CFITSIO more than the
// planning itself).  The copy says NAXIS = 0, so that CFITSIO does not
// fill out the data unit the header declares, and gets its own NAXIS card
// back afterwards: an update moves no card before the ones it writes.
// Returns true when there is something to write (fix.after then holds the
// header after, its CHECKSUM still to be made).
bool plan_in_memory(PreparedFix &fix, FileUpdate *update)
{
    Image &image = fix.image;
    note_repeated_keywords(image.header(), image.header_length, image.name, update);
    if (!data_unit_within_file(image, update))
        return false;
    std::size_t length = image.header_length;
    void *bytes = std::malloc(length);
    if (bytes == nullptr) {
        fail_system(update, MEMORY_ALLOCATION, Failure::read, ENOMEM);
        return false;
    }
    std::memcpy(bytes, image.header(), length);
    const std::size_t naxis_at = 2 * 80;  // FITS puts NAXIS third
    bool naxis_there = length >= naxis_at + 80 &&
                       std::memcmp(image.header() + naxis_at, "NAXIS   ", 8) == 0;
    if (naxis_there)
        std::memcpy(static_cast<char *>(bytes) + naxis_at, no_axes_card().data(), 80);
    fitsfile *file = nullptr;
    int status = 0;
    fits_open_memfile(&file, image.name, READWRITE, &bytes, &length, block_length, std::realloc,
                      &status);
    if (status != 0) {
        update->status = status;
        update->failure = Failure::open;
        fits_clear_errmsg();
        std::free(bytes);
        return false;
    }
    plan_update(file, update, fix.times);
    fix.needs_new_block = update_needs_new_block(file, *update);
    bool planned_failure = update->status != 0 && update->failure != Failure::frame_missing;
    bool writes = update->writes && !planned_failure;
    if (writes) {
        FileUpdate &trial = fix.applied;
        trial = *update;
        apply_update(file, &trial, &status);
        if (status == 0)
            fits_flush_file(file, &status);
        LONGLONG header_start = 0, data_start = 0, data_end = 0;
        if (status == 0)
            fits_get_hduaddrll(file, &header_start, &data_start, &data_end, &status);
        if (status == 0 && data_start > 0 && static_cast<std::size_t>(data_start) <= length)
            fix.after.assign(static_cast<unsigned char *>(bytes),
                             static_cast<unsigned char *>(bytes) + data_start);
        if (naxis_there && !fix.after.empty())
            std::memcpy(fix.after.data() + naxis_at, image.header() + naxis_at, 80);
    }
    int close_status = 0;
    fits_close_file(file, &close_status);
    fits_clear_errmsg();
    std::free(bytes);
    return writes;
}

// After a journaled write: the header on disk must be the one the record
// holds, or undo would take the file for one changed since.
void check_header_written(const PreparedFix &fix, FileUpdate *update)
{
    if (update->status != 0)
        return;
    int fd = open(fix.image.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    byte_source file{}, view{};
    byte_source_of_file(&file, fd);
    const byte_source *source = &file;
    if (fix.image.gzip()) {  // its plain header, read from its view
        gzip_view_request primary{0, 0, nullptr};
        gzip_view_facts facts;
        int viewed = gzip_view_open(&file, &primary, &facts, &view);
        close(fd);
        if (viewed != 0)
            return;
        source = &view;
        fd = -1;
    }
    std::vector<unsigned char> written(fix.after.size());
    std::size_t got = 0;
    bool same = byte_source_read_at(source, written.data(), written.size(), 0, &got) == 0 &&
                got == written.size() && written == fix.after;
    byte_source_free(&view);
    if (fd >= 0)
        close(fd);
    if (!same)
        add_note(update, fix.image.name,
                 "the header written differs from its journal record; an undo will not "
                 "restore this file");
}

} // namespace

PreparedFixPtr prepare_fix(const char *name, FileUpdate *update, const FixOptions &options,
                           const struct stat *journal_file, bool *busy)
{
    bool for_journal = journal_file != nullptr;
    PreparedFixPtr fix(new PreparedFix(name));
    fix->for_journal = for_journal;
    fix->times = options.times;
    Image &image = fix->image;
    if (busy != nullptr)
        *busy = false;
    if (!open_image(image, true, update, options.lock_wait, options.announce_wait, busy,
                    journal_file) ||
        !read_header(image, update))
        return nullptr;
    // The update is planned on the header in memory and written by this
    // module in one checked write: CFITSIO's own writes go through stdio,
    // whose failures (a full disk) may surface only at a close that does
    // not report them.  Without the whole header (its END not read) CFITSIO
    // reads the file and says what is wrong; a journal then refuses it.
    bool writes = image.header_whole ? plan_in_memory(*fix, update)
                                     : make_plan(image, update, &fix->needs_new_block, options.times);
    if (!writes)
        return nullptr;
    int planned = fits_checksum_prepare_header(image.bytes(), image.header(),
                                               image.header_length, &fix->checksum);
    if (planned != 0 && errno == ENODATA)  // a header larger than was read
        planned = fits_checksum_prepare(image.bytes(), &fix->checksum);
    if (planned != 0) {
        fail_system(update, READ_ERROR, Failure::read, errno);
        return nullptr;
    }
    if (fix->after.empty()) {
        // Without the header after, nothing is written: obsfix writes no
        // header it has not worked out in memory.
        update->status = update->status != 0 ? update->status : READ_ERROR;
        update->failure = for_journal ? Failure::journal : Failure::unplanned;
        return nullptr;
    }
    (void)fits_checksum_update_header(fix->after.data(), fix->after.size(), &fix->checksum);
    if (for_journal && fix->after.size() == image.header_length &&
        std::memcmp(fix->after.data(), image.header(), image.header_length) == 0) {
        // The header already says what the update would write: no change,
        // so nothing to record and nothing to write.
        adopt_applied(update, fix->applied);
        return nullptr;
    }
    // (a gzip image is always rewritten whole, through a copy)
    if (image.gzip())
        fix->needs_new_block = true;
    if (for_journal && fix->needs_new_block) {
        fix->copy = std::make_unique<BesideCopy>();
        if (!make_recorded_copy(image, *fix->copy, options, update))
            return nullptr;
    }
    return fix;
}

namespace {

// A 64-bit fingerprint of a header (whole blocks, so whole 8-byte words):
// enough to see a header changed by a writer that ignored the lock, at a
// tenth of a cryptographic digest's cost.  Each word is mixed in by a
// multiply and a rotation, so that a changed byte, or words moved, change
// the result but for a chance of one in 2^64.
std::uint64_t header_fingerprint(const unsigned char *header, std::size_t length)
{
    std::uint64_t hash = 0x9e3779b97f4a7c15u ^ length;
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, header + at, 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdu;
        hash = (hash << 31) | (hash >> 33);
    }
    return hash;
}

} // namespace

// A journaled group holds its files' fixes from their records to their
// writes; were each to keep both headers, a group of a thousand images
// would hold several times its records' bytes.  Once its record is made,
// a fix keeps the cards that change; the file stays locked meanwhile, so
// its header before is read again at the write, checked against a
// fingerprint taken now, and the header after made from it.
void set_aside_headers(PreparedFix &fix)
{
    Image &image = fix.image;
    if (fix.set_aside || !image.header_whole)
        return;
    const std::size_t cards_after = fix.after.size() / card_length;
    std::vector<PreparedFix::ChangedCard> changed;
    for (std::size_t index = 0; index < cards_after; ++index) {
        const unsigned char *card_after = fix.after.data() + index * card_length;
        bool within = (index + 1) * card_length <= image.header_length;
        bool same = within ? std::memcmp(card_after, image.header() + index * card_length,
                                         card_length) == 0
                           : std::all_of(card_after, card_after + card_length,
                                         [](unsigned char byte) { return byte == ' '; });
        if (same)
            continue;
        PreparedFix::ChangedCard &card = changed.emplace_back();
        card.index = static_cast<std::uint32_t>(index);
        std::memcpy(card.card, card_after, card_length);
    }
    fix.before_fingerprint = header_fingerprint(image.header(), image.header_length);
    fix.before_length = image.header_length;
    fix.after_length = fix.after.size();
    fix.changed_cards = std::move(changed);
    std::vector<unsigned char>().swap(fix.after);
    std::free(image.buffer);
    image.buffer = nullptr;
    image.capacity = 0;
    image.header_length = 0;
    fix.set_aside = true;
}

namespace {

// The headers set aside, back: the header before read again from the
// locked file and found the one recorded, the header after made from it.
bool take_back_headers(PreparedFix &fix, FileUpdate *update)
{
    if (!fix.set_aside)
        return true;
    Image &image = fix.image;
    if (!read_header(image, update))
        return false;
    if (!image.header_whole || image.header_length != fix.before_length ||
        header_fingerprint(image.header(), image.header_length) != fix.before_fingerprint) {
        // Only a writer that ignores the lock gets here: the record no
        // longer describes the file, so nothing is written.
        fail_system(update, READ_ERROR, Failure::journal, ESTALE);
        return false;
    }
    fix.after.assign(fix.after_length, ' ');
    std::memcpy(fix.after.data(), image.header(), std::min(fix.before_length, fix.after_length));
    for (const PreparedFix::ChangedCard &card : fix.changed_cards)
        std::memcpy(fix.after.data() + std::size_t{card.index} * card_length, card.card,
                    card_length);
    std::vector<PreparedFix::ChangedCard>().swap(fix.changed_cards);
    fix.set_aside = false;
    return true;
}

} // namespace

HeaderChange header_change(const PreparedFix &fix)
{
    const Image &image = fix.image;
    return HeaderChange{image.name,       &image.before,     image.header(),
                        image.header_length, fix.after.data(), fix.after.size(),
                        fix.copy != nullptr && fix.copy->copy.fd >= 0 ? &fix.copy->copy.status : nullptr};
}

// An update in place writes the planned header (the one a journal
// records) in one checked write: what undo finds is then exactly what the
// record says, and a write the disk refuses is reported, the old header
// put back.
bool write_recorded_header(PreparedFix &fix, FileUpdate *update)
{
    Image &image = fix.image;
    note_if_checksum_unverified(image.name, fix.checksum, update);
    if (fits_header_write_in_place(image.fd, 0, image.header(), fix.after.data(), fix.after.size(),
                                   fix.after.size()) != 0) {
        fail_system(update, WRITE_ERROR, Failure::write, errno);
        restore_header(image, update);
        return false;
    }
    adopt_applied(update, fix.applied);
    return true;
}

// Every change is the planned header, written by fits_header: in place in
// one checked pwrite when its blocks hold it, or through a copy beside the
// file (safe_replace) when it grows.  CFITSIO only ever plans, in memory.
bool apply_fix(PreparedFix &fix, const FixOptions &options, FileUpdate *update)
{
    if (!take_back_headers(fix, update))
        return false;
    bool journaled = fix.for_journal, written = false;
    if (fix.needs_new_block) {
        // (a growth that fails says so in the update's failure)
        Failure failure_before = update->failure;
        int status_before = update->status;
        grow_through_copy(fix.image, fix.checksum, options, update,
                          fix.copy != nullptr && fix.copy->copy.fd >= 0 ? fix.copy.get() : nullptr,
                          fix.after);
        written = update->status == status_before && update->failure == failure_before;
        if (update->status == 0)
            adopt_applied(update, fix.applied);
    } else {
        written = write_recorded_header(fix, update);
    }
    if (journaled && fix.needs_new_block)
        check_header_written(fix, update);
    return written;
}

FileUpdate fix_file(const char *name, const FixOptions &options)
{
    FileUpdate update;
    PreparedFixPtr fix = prepare_fix(name, &update, options, nullptr, nullptr);
    if (fix != nullptr)
        apply_fix(*fix, options, &update);
    return update;
}

// The dry run plans as the run does, on the header in memory (a header
// read without its END goes to CFITSIO from the file, as in the run).
FileUpdate inspect_file(const char *name, const TimeOptions &times)
{
    FileUpdate update;
    PreparedFix fix(name);
    fix.times = times;
    Image &image = fix.image;
    if (!open_image(image, false, &update) || !read_header(image, &update))
        return update;
    if (image.header_whole)
        plan_in_memory(fix, &update);
    else
        make_plan(image, &update, &fix.needs_new_block, times);
    return update;
}

} // namespace obsfix
