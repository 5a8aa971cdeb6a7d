// The parts of one image's fix that fix_file.cpp (opening, planning,
// writing in place) and fix_grow.cpp (growing the header, in place or
// through a copy) share: the image as a run holds it, and the steps that
// record a failure.
#pragma once

#include "fix_file.h"

#include "fits_checksum.h"
#include "fits_header.h"
#include "safe_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace obsfix {

inline constexpr long long block_length = FITS_BLOCK_LENGTH;
inline constexpr std::size_t card_length = FITS_CARD_LENGTH;
inline constexpr char copy_tag[] = "obsfix";

// The image, open under its name as given, for one run's read-modify-write.
struct Image {
    const char *name;
    int fd = -1;
    struct stat before {};
    // The primary header's bytes, through END's block, as fits_header
    // reads them, in a buffer of the image's own (images kept open
    // together, a journaled group, each have theirs).
    unsigned char *buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t header_length = 0;
    bool header_whole = false;  // header_length runs through the END card's block
    // What is read: the file, its first block read once (after its lock)
    // and held, which both tells a gzip file and gives a small header; or a
    // gzip file's plain view (gzip_view.h), which holds the primary HDU,
    // header and data.  `fd` stays the file itself, locked, which an update
    // writes in place or, for a gzip file, rewrites whole through a copy.
    // Nothing reads the source after a write.
    byte_source source{};
    bool gzip_view = false;
    const unsigned char *header() const { return buffer; }
    bool gzip() const { return gzip_view; }
    const byte_source *bytes() const { return &source; }
    // The plain file's size: the file's, or the view's through the primary.
    long long size() const { return gzip_view ? source.size : before.st_size; }

    explicit Image(const char *name_given) : name(name_given) {}
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image()
    {
        byte_source_free(&source);
        if (fd >= 0)
            close(fd);
        std::free(buffer);
    }
};

// The copy beside the file (safe_replace's), removed when it goes out of
// scope unless it has replaced the file.
struct BesideCopy {
    replace_copy copy{};

    BesideCopy() { copy.fd = -1; }
    BesideCopy(const BesideCopy &) = delete;
    BesideCopy &operator=(const BesideCopy &) = delete;
    ~BesideCopy() { replace_copy_discard(&copy); }
};

// Opens the image without blocking on whatever the name leads to; an
// editing run then holds the image's lock to the end (`busy`: never waits,
// says whether another run held it).  A file that is the journal's own
// (`journal_file`) is refused.  Then its source is taken (fix_open.cpp).
bool open_image(Image &image, bool for_edit, FileUpdate *update, double lock_wait = -1,
                void (*announce_wait)(const char *name) = nullptr, bool *busy = nullptr,
                const struct stat *journal_file = nullptr);

// Reads the primary header once, for the checksum plan and the scan for
// repeated keywords; a header without END is left to CFITSIO to name.
bool read_header(Image &image, FileUpdate *update);

// Records a failure of the system (errno `error`) as the update's outcome.
void fail_system(FileUpdate *update, int status, Failure failure, int error);

// Whether the file open as `fd` is `expected` bytes long; a size other
// than the one expected means a write went astray (WRITE_ERROR, with both
// sizes in the update).
bool has_size(int fd, long long expected, FileUpdate *update);

// Notes that CHECKSUM did not verify before the update (and is left so).
void note_if_checksum_unverified(const char *name, const fits_checksum_plan &plan,
                                 FileUpdate *update);

// Puts the header read before the update back, after a failed write in
// place: the file is then byte for byte as it was.
void restore_header(const Image &image, FileUpdate *update);

// Writes the planned header into a file whose header must grow: in place
// where the file system has room and the file is the run's alone, else
// through a copy beside it (`recorded`: the copy a journal has recorded
// already, then never grown in place).
void grow_through_copy(Image &image, const fits_checksum_plan &checksum,
                       const FixOptions &options, FileUpdate *update, BesideCopy *recorded,
                       const std::vector<unsigned char> &planned_header);

// Begins the copy that a journal records before the growth is written.
bool make_recorded_copy(const Image &image, BesideCopy &copy, const FixOptions &options,
                        FileUpdate *update);

} // namespace obsfix
